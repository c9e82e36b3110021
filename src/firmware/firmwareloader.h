// The ".qvx" firmware file: "qvx", the firmware bytes, and the XOR of all bytes
// before it as the last byte. Loading, checking, and the image it leaves.
#pragma once

#include "firmware/firmwaremessage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstdint>

namespace qvd {

inline constexpr QByteArrayView kFirmwareMagic{"qvx"};
// Magic, at least one firmware byte, check byte; the size is kept in 16 bits.
constexpr qint64 kMinFirmwareFileSize = 5;
constexpr qint64 kMaxFirmwareFileSize = 65535;
constexpr qsizetype kFirmwareImageSize = 65536;

// XOR of all bytes: a valid file's last byte is this over the bytes before it.
std::uint8_t firmwareCheckByte(QByteArrayView bytes);

// A well-formed file around `firmware`: magic, the bytes, the check byte.
QByteArray makeFirmwareFile(QByteArrayView firmware, QByteArrayView magic = kFirmwareMagic);

class FirmwareLoader {
public:
    FirmwareLoader();

    // Reads the file at `path` (read only) into FirmwareImage and checks it.
    // A name that is no regular file (a directory, FIFO, terminal or device:
    // never opened, so never waited on), a file that cannot be opened or read,
    // or whose size lies outside 5 to 65,535 bytes, is refused with one
    // message naming the cause (CannotOpen, NotRegularFile, CannotRead,
    // WrongSize), and the image and size keep the previous file. A file that
    // was read replaces them, then has WrongFormat when its magic differs and
    // WrongCheckByte when its check byte does not match, in that order.
    // Returns true when the file passed both checks; messages() tells why not.
    bool LoadFirmwareFile(const QString &path, QByteArrayView magic = kFirmwareMagic);

    // The file chosen last, as read: file offset i at index i. Bytes past its
    // end keep what an earlier file left there.
    const QByteArray &FirmwareImage() const { return m_image; }
    std::uint16_t FirmwareSize() const { return m_size; }
    // The last load passed its checks: only then may the image be uploaded.
    bool passed() const { return m_passed; }
    // What the last load has to tell the user, in order; empty when it passed.
    const QList<FirmwareMessage> &messages() const { return m_messages; }

private:
    void refuse(const FirmwareMessage &message);

    QList<FirmwareMessage> m_messages;
    QByteArray m_image;
    std::uint16_t m_size = 0;
    bool m_passed = false;
};

} // namespace qvd
