// Request frames (Modbus RTU) and bootloader "M" frames, as they go on the wire.
#pragma once

#include "protocol/codes.h"
#include "protocol/error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

namespace qvd {

// The checksum counts its summed bytes (n + 3) in one byte, so a frame is summed
// whole only up to a payload of 252 bytes.
constexpr int kMaxBootPayload = 252;

// Payload of a read of `quantity` registers: quantity high, low.
QByteArray readPayload(std::uint16_t quantity);
// Payload of a write of one register: quantity 1, byte count 2, value high, low.
QByteArray writePayload(std::uint16_t value);

// address, function, register high, register low, payload, CRC low, CRC high.
QByteArray buildRequest(std::uint8_t address, std::uint8_t function, std::uint16_t reg,
                        QByteArrayView payload);

// "M", command, payload length, payload, 8-bit additive checksum of the bytes before it.
// A payload longer than kMaxBootPayload is Error::Kind::BootFrame: such a frame is never sent.
Result<QByteArray> buildBootFrame(std::uint8_t command, QByteArrayView payload);

// The 8-bit sum the bootloader expects over the first (payload length + 3) bytes.
std::uint8_t bootChecksum(QByteArrayView frameWithoutChecksum);

// The always-identical finish frame 4D 66 01 4B FF.
QByteArray bootFinishFrame();

} // namespace qvd
