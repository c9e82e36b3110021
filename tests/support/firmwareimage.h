// Firmware for the upload tests: bytes that differ from block to block, and a
// firmware file ("qvx", the bytes, the check byte) written where a file
// chooser or qvdctl can find it.
#pragma once

#include "firmware/firmwareloader.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace qvd {

// `size` firmware bytes; below 64 KiB no two 128-byte blocks alike, so a block
// sent in the wrong place shows.
inline QByteArray firmwareBytes(qsizetype size) {
    QByteArray firmware(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        firmware[i] = static_cast<char>((i * 31 + i / 256 + 3) & 0xFF);
    return firmware;
}

// Writes `bytes` as the file at `path`; false when they cannot be written.
inline bool writeFileBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Writes the file of `firmware` to `path`; false when it cannot be written.
inline bool writeFirmwareFile(const QString &path, const QByteArray &firmware) {
    return writeFileBytes(path, makeFirmwareFile(firmware));
}

} // namespace qvd
