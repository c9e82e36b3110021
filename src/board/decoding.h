// Decoding of the board's answers into board values. Every decoder takes the
// answer's data bytes (byte 0 is the byte count of a read) and gives nothing
// when they are too few for it.
#pragma once

#include "board/boardvalues.h"
#include "board/registers.h"
#include "board/requests.h"
#include "protocol/answerassembler.h"
#include "protocol/exchange.h"

#include <QByteArrayView>
#include <cstdint>
#include <optional>
#include <variant>

namespace qvd {

// Any answer to a write: the display group gets its normal colours back.
struct WriteAcknowledged {};

// An exception answer of the board; changes nothing on the controls.
struct ExceptionAnswer {
    std::uint8_t function = 0;
    std::uint8_t code = 0;
};

// What an answer says, by the request it answers: register 1 read alone
// (DisplayValue), the status block, register 4 read alone (InputsValue), a
// pulse length, register 100 (FirmwareInfo). std::monostate: nothing to do.
using DecodedAnswer = std::variant<std::monostate, DisplayValue, StatusBlock, InputsValue,
                                   PulseLength, FirmwareInfo, WriteAcknowledged, ExceptionAnswer>;

// Decodes `answer` by the request it answers: its function, register and
// whether it was the status-block read.
DecodedAnswer decodeAnswer(const Request &request, const Answer &answer);

// Data bytes 1 and 2.
std::optional<DisplayValue> decodeDisplay(QByteArrayView data);
// Data bytes 1-14.
std::optional<StatusBlock> decodeStatusBlock(QByteArrayView data);
// Register 4 read alone: FAB is active only when the whole high byte is 1.
std::optional<InputsValue> decodeInputs(QByteArrayView data);
// The low byte of a one-register read (data byte 2).
std::optional<std::uint8_t> decodePulse(QByteArrayView data);
// Register 100: version byte (data byte 1) and mode byte (data byte 2).
std::optional<FirmwareInfo> decodeFirmwareInfo(QByteArrayView data);

// The same fields from a register's 16-bit value, as a write gives it.
DisplayValue displayOfRegister(std::uint16_t value);                   // register 1
std::array<LedLight, kLedCount> ledsOfRegister(std::uint16_t value);   // register 2
std::array<bool, kOutputCount> outputsOfRegister(std::uint16_t value); // register 3

} // namespace qvd
