// Decoding of the board's answers into what the device controls show. Every
// decoder takes the answer's data bytes (byte 0 is the byte count of a read)
// and gives nothing when they are too few for it.
#pragma once

#include "board/registers.h"
#include "board/requests.h"
#include "protocol/answerassembler.h"
#include "link/modbuslink.h"

#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <variant>

namespace qvd {

// Register 1: the digit modes (item indexes 0-3 of the mode boxes) and the
// text of EditCyfra.
struct DisplayView {
    DigitModes modes{};
    QString text;
};

// Register 4: PanelFAB and IN1-IN8 (inputs[0] is IN1).
struct InputsView {
    Indicator fab = Indicator::Lime;
    std::array<Indicator, kInputCount> inputs{};
};

// The seven registers of the status block. Apply in this order: display,
// P5-P8, P1-P4, PanelPK1, PanelPK2, PanelFAB, IN1-IN8, ACP, TKR, BIL.
struct StatusBlockView {
    DisplayView display;                     // with "-" and " " for dash and blank digits
    std::array<Indicator, kLedCount> leds{}; // leds[0] is P1; Unchanged for a field of 3
    Indicator pk1 = Indicator::Lime;
    Indicator pk2 = Indicator::Lime;
    InputsView inputs;           // FAB from bit 8 alone
    std::uint8_t acceptor = 0;   // ACP
    std::uint8_t keyPayment = 0; // TKR
    std::uint8_t billReader = 0; // BIL
};

// Register 8 (EditOdkurzacz) or 9 (EditDozownik).
struct PulseView {
    std::uint16_t reg = 0;
    std::uint8_t seconds = 0;
};

// Register 100: FirmwareVersion for Labelfirmware, and the item of ComboTryb
// (-1: no item, for a mode of 3 or more).
struct VersionView {
    QString version;
    int modeIndex = -1;
};

// Any answer to a write: the display group gets its normal colours back.
struct WriteAcknowledged {};

// An exception answer of the board; changes nothing on the controls.
struct ExceptionAnswer {
    std::uint8_t function = 0;
    std::uint8_t code = 0;
};

// std::monostate: nothing to do.
using DecodedAnswer = std::variant<std::monostate, DisplayView, StatusBlockView, InputsView,
                                   PulseView, VersionView, WriteAcknowledged, ExceptionAnswer>;

// Decodes `answer` by the request it answers: its function, register and
// whether it was the status-block read.
DecodedAnswer decodeAnswer(const Request &request, const Answer &answer);

// Data bytes 1 and 2. `statusBlock` shows a dash digit as "-" and a blank one as " ".
std::optional<DisplayView> decodeDisplay(QByteArrayView data, bool statusBlock);
// Data bytes 1-14.
std::optional<StatusBlockView> decodeStatusBlock(QByteArrayView data);
// Register 4 read alone: PanelFAB is red only when the whole high byte is 1.
std::optional<InputsView> decodeInputs(QByteArrayView data);
// The low byte of a one-register read (data byte 2).
std::optional<std::uint8_t> decodePulse(QByteArrayView data);
std::optional<VersionView> decodeVersion(QByteArrayView data);

// "V div 100" "." "(V mod 100) div 10" "V mod 10": 123 -> "1.23", 5 -> "0.05".
QString versionText(std::uint8_t version);
// A 2-bit LED field: 0 grey, 1 lime, 2 red, 3 unchanged.
Indicator ledIndicator(unsigned field);
// An input or output bit: red when set, lime when clear.
constexpr Indicator bitIndicator(bool set) { return set ? Indicator::Red : Indicator::Lime; }

} // namespace qvd
