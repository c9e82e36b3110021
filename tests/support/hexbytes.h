// Test helper: "01 03 00 64" <-> bytes.
#pragma once

#include <QByteArray>
#include <QString>

inline QByteArray hex(const char *spaced) {
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

inline QString spacedHex(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

#include "protocol/crc16.h"

// `frame` with its CRC-16/MODBUS appended, low byte first.
inline QByteArray withCrc(QByteArray frame) {
    const std::uint16_t crc = qvd::Crc16(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}
