// Frames of the line written out byte by byte, once for every test: what the
// tool sends to the board at address 1 and what the board answers. The CRCs
// were worked out apart from the code under test, so a test comparing against
// these catches a wrong CRC as well as a wrong frame. (QByteArray::fromHex skips
// the spaces.)
#pragma once

#include <QByteArray>
#include <QList>
#include <utility>

namespace golden {

// --- requests ---
// Register 100: firmware version and operating mode (what START reads).
inline const QByteArray kReadVersion = QByteArray::fromHex("01 03 00 64 00 01 C5 D5");
// Registers 1 to 7: the status block of the automatic reading.
inline const QByteArray kReadStatus = QByteArray::fromHex("01 03 00 01 00 07 55 C8");
// Register 4: the inputs.
inline const QByteArray kReadInputs = QByteArray::fromHex("01 03 00 04 00 01 C5 CB");
// Register 8: the vacuum cleaner's pulse count.
inline const QByteArray kReadVacuumPulse = QByteArray::fromHex("01 03 00 08 00 01 05 C8");
// 1 into register 100: the board restarts into its bootloader.
inline const QByteArray kRestart = QByteArray::fromHex("01 10 00 64 00 01 02 00 01 6F B4");
// 0x49C8 into register 1: the display.
inline const QByteArray kWriteDisplay = QByteArray::fromHex("01 10 00 01 00 01 02 49 C8 91 87");
// 0x8009 into register 2: the LEDs.
inline const QByteArray kWriteLeds = QByteArray::fromHex("01 10 00 02 00 01 02 80 09 06 74");
// 3 into register 3: the outputs.
inline const QByteArray kWriteOutputs = QByteArray::fromHex("01 10 00 03 00 01 02 00 03 E6 62");

// --- answers ---
// A one-register read answered with 5.
inline const QByteArray kHolds5 = QByteArray::fromHex("01 03 02 00 05 78 47");
// Register 100 read: version 0.04, mode 0 (the simulated board as it starts).
inline const QByteArray kVersion004Mode0 = QByteArray::fromHex("01 03 02 04 00 BA 84");
// Register 100 read: version 0.04, mode 1.
inline const QByteArray kVersion004Mode1 = QByteArray::fromHex("01 03 02 04 01 7B 44");
// Register 4 read: FAB, IN1 and IN8 set (0x0181).
inline const QByteArray kInputs0181 = QByteArray::fromHex("01 03 02 01 81 79 B4");
// A write of one register at 100 acknowledged.
inline const QByteArray kWrote100 = QByteArray::fromHex("01 10 00 64 00 01 40 16");
// A read refused: exception 2, illegal data address.
inline const QByteArray kIllegalAddress = QByteArray::fromHex("01 83 02 C0 F1");

// Every Modbus frame above, named, for tests that go through them all.
inline const QList<std::pair<const char *, QByteArray>> kModbusFrames{
    {"read version", kReadVersion},
    {"read status", kReadStatus},
    {"read inputs", kReadInputs},
    {"read vacuum pulse", kReadVacuumPulse},
    {"restart", kRestart},
    {"write display", kWriteDisplay},
    {"write LEDs", kWriteLeds},
    {"write outputs", kWriteOutputs},
    {"holds 5", kHolds5},
    {"version 0.04, mode 0", kVersion004Mode0},
    {"version 0.04, mode 1", kVersion004Mode1},
    {"inputs 0x0181", kInputs0181},
    {"wrote register 100", kWrote100},
    {"illegal address", kIllegalAddress},
};

// --- bootloader ---
// The finish frame that ends an upload.
inline const QByteArray kFinishFrame = QByteArray::fromHex("4D 66 01 4B FF");

// --- firmware files ---
// The smallest useful file: the "qvx" mark, four firmware bytes 01 02 03 04,
// the check byte.
inline const QByteArray kFourByteFirmware = QByteArray::fromHex("71 76 78 01 02 03 04 7B");

} // namespace golden
