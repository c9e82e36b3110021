// Test helper: "01 03 00 64" <-> bytes.
#pragma once

#include <QByteArray>
#include <QString>

// Spaces are removed first, so "01 03" decodes to two bytes.
inline QByteArray hex(const char *spaced) {
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

// Gives upper-case pairs, like "01 C5".
inline QString spacedHex(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

#include "protocol/crc16.h"

using qvd::withCrc;
