// The register values the board's writes carry, made from board values.
#pragma once

#include "board/boardvalues.h"
#include "board/registers.h"

#include <array>
#include <cstdint>

namespace qvd {

// Register 1: the number (0-1023) in bits 0-9, the digit modes in bits 10-11,
// 12-13, 14-15.
std::uint16_t displayRegister(const DisplayValue &display);

// Register 2: P1 in bits 0-1 ... P8 in bits 14-15.
std::uint16_t ledsRegister(const std::array<LedLight, kLedCount> &leds);

// Register 3: bit 0 PK1, bit 1 PK2, each set when on.
std::uint16_t outputsRegister(const std::array<bool, kOutputCount> &outputs);

// Registers 8 and 9: the seconds in the low byte.
constexpr std::uint16_t pulseRegister(std::uint8_t seconds) { return seconds; }

// Register 100: the command that sets `mode`, one of kOperatingModes: the mode
// x 4 in the low byte.
constexpr std::uint16_t modeCommand(OperatingMode mode) {
    return static_cast<std::uint16_t>(static_cast<unsigned>(mode) * 4 & 0xFFU);
}

// Register 100: the new address in the high byte, command 2 in the low byte.
constexpr std::uint16_t addressCommand(std::uint8_t newAddress) {
    return static_cast<std::uint16_t>(newAddress * 256 + Command::SetAddress);
}

} // namespace qvd
