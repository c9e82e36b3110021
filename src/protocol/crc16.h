// CRC-16/MODBUS, used to build requests and to check answers.
#pragma once

#include <QByteArrayView>
#include <cstdint>

namespace qvd {

// Polynomial 0xA001 (0x8005 reflected), initial value 0xFFFF, no final XOR.
std::uint16_t Crc16(QByteArrayView data) noexcept;

} // namespace qvd
