/*
 * Builds the bytes sent to the board. Modbus requests come from readPayload() or writePayload()
 * and buildRequest(), which appends the CRC through withCrc(). Bootloader frames end in the 8-bit
 * sum from bootChecksum(). buildBootFrame() refuses payloads above kMaxBootPayload, which lets
 * bootFinishFrame() take its value directly.
 */
#include "protocol/frames.h"

#include "protocol/crc16.h"

#include <utility>

namespace qvd {

QByteArray readPayload(std::uint16_t quantity) {
    QByteArray p;
    p.append(static_cast<char>(quantity >> 8));
    p.append(static_cast<char>(quantity & 0xFF));
    return p;
}

QByteArray writePayload(std::uint16_t value) {
    QByteArray p;
    // Value 0x0102 gives 00 01 02 01 02: quantity 1, byte count 2, value high, value low.
    p.append('\0');
    p.append('\1');
    p.append('\2');
    p.append(static_cast<char>(value >> 8));
    p.append(static_cast<char>(value & 0xFF));
    return p;
}

QByteArray buildRequest(std::uint8_t address, std::uint8_t function, std::uint16_t reg,
                        QByteArrayView payload) {
    QByteArray frame;
    // This room covers the four header bytes and the two CRC bytes.
    frame.reserve(6 + payload.size());
    frame.append(static_cast<char>(address));
    frame.append(static_cast<char>(function));
    frame.append(static_cast<char>(reg >> 8));
    frame.append(static_cast<char>(reg & 0xFF));
    frame.append(payload);
    return withCrc(std::move(frame));
}

std::uint8_t bootChecksum(QByteArrayView frame) {
    if (frame.size() < 3)
        return 0;
    // The count of summed bytes lives in one byte; for n <= 252 it covers the frame.
    const auto count = static_cast<std::uint8_t>(static_cast<std::uint8_t>(frame[2]) + 3);
    std::uint8_t sum = 0;
    // The sum also stops at the end of the frame, so a shorter frame is summed as far as it goes.
    for (qsizetype i = 0; i < count && i < frame.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(frame[i]));
    return sum;
}

Result<QByteArray> buildBootFrame(std::uint8_t command, QByteArrayView payload) {
    if (payload.size() > kMaxBootPayload)
        return Error{
            Error::Kind::BootFrame,
            QStringLiteral("bootloader payload of %1 bytes exceeds the frame limit of 252 bytes")
                .arg(payload.size())};
    QByteArray frame;
    frame.reserve(4 + payload.size());
    frame.append(static_cast<char>(kBootFrameStart));
    frame.append(static_cast<char>(command));
    // The length fits in one byte because of the check above.
    frame.append(static_cast<char>(payload.size()));
    frame.append(payload);
    frame.append(static_cast<char>(bootChecksum(frame)));
    return frame;
}

// The one-byte payload "K" is within the limit, so value() always holds a frame. Its sum is 0x4D +
// 0x66 + 0x01 + 0x4B = 0xFF.
QByteArray bootFinishFrame() { return buildBootFrame(BootCommand::Finish, "K").value(); }

} // namespace qvd
