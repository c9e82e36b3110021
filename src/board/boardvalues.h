// What the board's registers hold, as values: the display, LEDs, outputs,
// inputs and counts of the status block, the firmware's version and operating
// mode, and the pulse lengths. Colours, labels and words for them belong to
// the front ends, which map these values.
#pragma once

#include "board/registers.h"

#include <QString>
#include <array>
#include <cstdint>

namespace qvd {

// The 2-bit mode of one display digit (register 1).
enum class DigitMode : std::uint8_t {
    Figure = 0, // the digit shows its figure
    Dash = 1,   // a dash
    Blank = 2,  // nothing
    Raw = 3,    // passed to the board as it is; the tool shows the figure
};

// A 2-bit LED field (register 2).
enum class LedLight : std::uint8_t {
    Off = 0,
    Green = 1,
    Red = 2,
    Unchanged = 3, // never written; read, the LED is left as it was shown
};

// The operating mode in the low byte of register 100.
enum class OperatingMode : std::uint8_t {
    Modbus = 0,
    Vacuum = 1,
    Dispenser = 2,
    Unknown = 0xFF, // a mode byte of 3 or more; FirmwareInfo keeps the byte
};

constexpr int kOutputCount = 2; // PK1, PK2

// Register 1: the number in bits 0-9, the digit modes in bits 10-15.
struct DisplayValue {
    std::uint16_t number = 0;                   // 0-1023
    std::array<DigitMode, kDigitCount> modes{}; // hundreds, tens, units

    // Hundreds, tens and units in decimal, each without leading zeros of its
    // own: 5 -> "005", 1023 -> "1023".
    QString digits() const;
    // As the board shows it: a dash digit as "-", a blank one as " ", the
    // others as in digits(): 456 with modes blank, blank, figure -> "  6".
    QString shown() const;

    bool operator==(const DisplayValue &) const = default;
};

// Register 4: the FAB input and IN1-IN8, each true when active (its bit set).
struct InputsValue {
    bool fab = false;
    std::array<bool, kInputCount> inputs{}; // inputs[0] is IN1

    bool operator==(const InputsValue &) const = default;
};

// The seven registers of the status block.
struct StatusBlock {
    DisplayValue display;
    std::array<LedLight, kLedCount> leds{};   // leds[0] is P1
    std::array<bool, kOutputCount> outputs{}; // PK1, PK2; true when on
    InputsValue inputs;                       // FAB from bit 8 alone
    std::uint8_t acceptor = 0;                // register 5, low byte
    std::uint8_t keyPayment = 0;              // register 6 (Tokarin), low byte
    std::uint8_t billReader = 0;              // register 7, low byte

    bool operator==(const StatusBlock &) const = default;
};

// Register 8 (vacuum) or 9 (dispenser): seconds per impulse.
struct PulseLength {
    std::uint16_t reg = 0;
    std::uint8_t seconds = 0;

    bool operator==(const PulseLength &) const = default;
};

// Register 100 read: the firmware version byte (high) and the mode byte (low).
struct FirmwareInfo {
    std::uint8_t versionByte = 0;
    std::uint8_t modeByte = 0;

    // Unknown for a mode byte of 3 or more.
    OperatingMode mode() const;
    // "V div 100" "." "(V mod 100) div 10" "V mod 10": 123 -> "1.23", 5 -> "0.05".
    QString version() const;

    bool operator==(const FirmwareInfo &) const = default;
};

// The operating modes the board knows, in the order of their values.
inline constexpr std::array kOperatingModes{OperatingMode::Modbus, OperatingMode::Vacuum,
                                            OperatingMode::Dispenser};

// The mode byte's meaning: Unknown for 3 and above.
constexpr OperatingMode operatingMode(std::uint8_t modeByte) {
    return modeByte < kOperatingModes.size() ? kOperatingModes[modeByte] : OperatingMode::Unknown;
}

// The digit mode of a 2-bit field, and the LED state of one.
constexpr DigitMode digitMode(unsigned field) { return static_cast<DigitMode>(field & 3U); }
constexpr LedLight ledLight(unsigned field) { return static_cast<LedLight>(field & 3U); }

} // namespace qvd
