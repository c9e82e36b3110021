// The board's register map (the numbers are the protocol's) and its counts.
#pragma once

#include "protocol/codes.h"

#include <cstdint>

namespace qvd {

constexpr int kDigitCount = 3;
constexpr int kLedCount = 8;
constexpr int kInputCount = 8;
constexpr int kDisplayMaximum = 1023; // ten number bits
constexpr int kPulseMaximum = 255;    // seconds, the low byte of registers 8 and 9

// Modes of a digit (2 bits): digit, dash, blank, 0-9.
constexpr int kDigitModeCount = 4;
// Operating modes the board reports in register 100: Modbus, vacuum, dispenser.
constexpr int kModeCount = 3;

} // namespace qvd
