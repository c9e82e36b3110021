// Register values the device controls write, and the counters behind the LED
// panels.
#pragma once

#include "board/registers.h"
#include "protocol/error.h"

#include <QString>
#include <array>
#include <cstdint>

namespace qvd {

// LedState[0] is P1 ... LedState[7] is P8; each 0 (grey), 1 (lime) or 2 (red).
using LedState = std::array<std::uint8_t, kLedCount>;
// The item indexes of Combo1cyfra, Combo2cyfra, Combo3cyfra; -1 is no item.
using DigitModes = std::array<int, kDigitCount>;

// Register 1: number in bits 0-9, digit modes in bits 10-11, 12-13, 14-15.
// The text (leading blanks allowed) must be a number 0-1023 and every digit must
// have a mode (Error::Kind::DisplayNumber, DigitMode otherwise). A text that is no
// number, a trailing blank included, is Error::Kind::Conversion.
Result<std::uint16_t> displayValue(const QString &text, const DigitModes &modes);

// Register 2: P1 in bits 0-1 ... P8 in bits 14-15.
std::uint16_t ledValue(const LedState &leds);

// Register 3: bit 0 PK1, bit 1 PK2 (each set when its value is 1).
std::uint16_t outputsValue(std::uint8_t outputPK1, std::uint8_t outputPK2);

// Registers 8 and 9: the low 8 bits of the box's number, or the conversion's
// error (a negative number included).
Result<std::uint16_t> pulseValue(const QString &text);

// Register 100: operating mode as item index x 4; no item selected is
// Error::Kind::OperatingMode.
Result<std::uint16_t> modeCommand(int itemIndex);

// Register 100: the new address in the high byte, command 2 in the low byte.
constexpr std::uint16_t addressCommand(std::uint8_t newAddress) {
    return static_cast<std::uint16_t>(newAddress * 256 + Command::SetAddress);
}

// An address box's number cut to its low 8 bits, or the conversion's error (a
// negative number included).
Result<std::uint8_t> addressFromText(const QString &text);

// LED panel click: the counter runs 0, 1, 2, 0, ...
std::uint8_t nextLedCount(std::uint8_t count);
} // namespace qvd
