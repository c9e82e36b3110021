// The numbers the board and the tool agree on: Modbus function and exception
// codes, the board's registers and commands, and the bootloader's frame bytes.
#pragma once

#include <cstdint>

namespace qvd {

namespace Function {
constexpr std::uint8_t ReadHolding = 3;
constexpr std::uint8_t WriteMultiple = 16;
constexpr std::uint8_t ExceptionFlag = 0x80; // set in the function byte of an exception answer
} // namespace Function

// Modbus exception codes.
namespace ExceptionCode {
constexpr std::uint8_t IllegalFunction = 1;
constexpr std::uint8_t IllegalDataAddress = 2;
constexpr std::uint8_t IllegalDataValue = 3;
constexpr std::uint8_t DeviceFailure = 4;
} // namespace ExceptionCode

namespace Register {
constexpr std::uint16_t Display = 1;        // number and the three digit modes
constexpr std::uint16_t Leds = 2;           // eight button LEDs, two bits each
constexpr std::uint16_t Outputs = 3;        // bit 0 PK1, bit 1 PK2
constexpr std::uint16_t Inputs = 4;         // low byte IN1-IN8, high byte FAB
constexpr std::uint16_t Acceptor = 5;       // impulse count, low byte
constexpr std::uint16_t KeyPayment = 6;     // impulse count of "Tokarin", low byte
constexpr std::uint16_t BillReader = 7;     // impulse count, low byte
constexpr std::uint16_t VacuumPulse = 8;    // seconds per impulse, low byte
constexpr std::uint16_t DispenserPulse = 9; // seconds per impulse, low byte
constexpr std::uint16_t Command = 100;      // read: version and mode; written: a command
} // namespace Register

// The status block: registers 1 to 7 read at once.
constexpr int kStatusBlockRegisters = 7;

// Values written to register 100.
namespace Command {
constexpr std::uint16_t Reset = 1;
constexpr std::uint8_t SetAddress = 2; // low byte; the new address goes in the high byte
} // namespace Command

// The bootloader: "M" frames carrying a command, answered by "!".
namespace BootCommand {
constexpr std::uint8_t DataBlock = 101;
constexpr std::uint8_t Finish = 102;
} // namespace BootCommand

constexpr std::uint8_t kBootAck = '!';
constexpr std::uint8_t kBootFrameStart = 'M';
// Bytes of firmware in one data block.
constexpr int kBootBlockSize = 128;

} // namespace qvd
