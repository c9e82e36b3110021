// The text and JSON forms of what the board answered, made from the board's
// values.
#pragma once

#include "board/boardsession.h"
#include "board/boardvalues.h"
#include "board/decoding.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace qvd::ctl {

struct Report {
    QString text;
    QJsonObject json;
};

// Register 100: "firmware: 1.23\nmode: vacuum (1)\n" and {"address", "firmware",
// "version_byte", "mode", "mode_byte"}.
Report firmwareReport(std::uint8_t address, const FirmwareInfo &info);
// Only the mode: "mode: vacuum (1)\n" and {"address", "mode", "mode_byte"}.
Report modeReport(std::uint8_t address, const FirmwareInfo &info);

// The status block: the text of status and {"address", "display", "leds",
// "outputs", "inputs", "fab", "acceptor", "tokarin", "bill_reader"}.
Report statusReport(std::uint8_t address, const StatusBlock &status);
// One line of monitor output (without the time).
QString statusLine(const StatusBlock &status);

// {"number", "shows", "modes"}: the number, what the board shows, the digit
// modes as words.
QJsonObject displayJson(const DisplayValue &display, bool withShown = true);
// The LED states as words, P1 first.
QJsonArray ledsJson(const std::array<LedLight, kLedCount> &leds);
// {"pk1", "pk2"}, true when on.
QJsonObject outputsJson(const std::array<bool, kOutputCount> &outputs);

// The status block of a status read that the board answered; nothing when
// the answer is not one.
std::optional<StatusBlock> statusBlockOf(const BoardReply &reply);

} // namespace qvd::ctl
