/*
 * Computes CRC-16/MODBUS one byte at a time with a 256-entry table built at compile time, and
 * appends it to a frame low byte first.
 */
#include "protocol/crc16.h"

#include <array>

namespace qvd {

namespace {
constexpr std::array<std::uint16_t, 256> makeTable() {
    std::array<std::uint16_t, 256> table{};
    // Each entry is its index shifted right eight times, XORed with 0xA001 whenever a 1 bit falls
    // out.
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1U) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001U)
                             : static_cast<std::uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}
constexpr auto kTable = makeTable();
} // namespace

std::uint16_t Crc16(QByteArrayView data) noexcept {
    std::uint16_t crc = 0xFFFF;
    for (char c : data) {
        const auto byte = static_cast<std::uint8_t>(c);
        // The low byte of crc XOR the input byte picks the entry; the high byte shifts down.
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ byte) & 0xFFU]);
    }
    return crc;
}

QByteArray withCrc(QByteArray frame) {
    const std::uint16_t crc = Crc16(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

} // namespace qvd
