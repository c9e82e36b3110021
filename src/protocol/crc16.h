// CRC-16/MODBUS, used to build requests and to check answers.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

namespace qvd {

// Polynomial 0xA001 (0x8005 reflected), initial value 0xFFFF, no final XOR.
std::uint16_t Crc16(QByteArrayView data) noexcept;

// `frame` with its CRC appended, low byte first, as it goes on the line.
QByteArray withCrc(QByteArray frame);

} // namespace qvd
