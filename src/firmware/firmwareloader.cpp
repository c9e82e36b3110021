/*
 * Reads a firmware file into a fixed 65,536-byte image and checks it. LoadFirmwareFile clears the
 * messages, opens the name only when it is a regular file, and reads at most one byte past the
 * size limit. An open, read or size failure goes through refuse() and leaves the image and size as
 * they were. Otherwise the bytes overwrite the start of the image, then the magic and the XOR
 * check byte are checked, each failure adding its own message, and passed() reflects both checks.
 */
#include "firmware/firmwareloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtGlobal>
#include <optional>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qvd {

Q_LOGGING_CATEGORY(lcFirmwareFile, "qvd.firmware.file", QtWarningMsg)

std::uint8_t firmwareCheckByte(QByteArrayView bytes) {
    // XOR of every byte, 0 for an empty view; for example the bytes 01 03 give 02.
    std::uint8_t x = 0;
    for (const char b : bytes)
        x ^= static_cast<std::uint8_t>(b);
    return x;
}

QByteArray makeFirmwareFile(QByteArrayView firmware, QByteArrayView magic) {
    QByteArray file = magic.toByteArray() + firmware.toByteArray();
    // The check byte covers the magic and the firmware together, matching the loader's check over
    // every byte but the last.
    file.append(static_cast<char>(firmwareCheckByte(file)));
    return file;
}

// Always the full 65,536 bytes, zero-filled at first, so any accepted size up to 65,535 fits the
// copy.
FirmwareLoader::FirmwareLoader() : m_image(kFirmwareImageSize, '\0') {}

namespace {

using Code = FirmwareMessage::Code;
using FileType = FirmwareMessage::FileType;

FirmwareMessage cannotOpen(const QString &shown, const QString &reason) {
    return FirmwareMessage{Code::CannotOpen, shown, reason, FileType::Other, 0};
}

FirmwareMessage notRegularFile(const QString &shown, FileType type) {
    return FirmwareMessage{Code::NotRegularFile, shown, {}, type, 0};
}

#if defined(Q_OS_UNIX)
// What a name that is no regular file stands for.
FileType fileTypeOf(mode_t mode) {
    if (S_ISDIR(mode))
        return FileType::Directory;
    if (S_ISFIFO(mode))
        return FileType::Fifo;
    if (S_ISCHR(mode))
        return FileType::CharacterDevice;
    if (S_ISBLK(mode))
        return FileType::BlockDevice;
    if (S_ISSOCK(mode))
        return FileType::Socket;
    return FileType::Other;
}
#endif

// Opens `path` for reading when it is a regular file, and only then: a FIFO,
// a terminal or a device is never opened (an open may wait for a writer, or
// stir a port's lines). A name swapped for one between the look and the open
// is opened without waiting and found out. Returns why it was refused, or
// nothing.
std::optional<FirmwareMessage> openRegularFile(const QString &path, const QString &shown,
                                               QFile &file) {
#if defined(Q_OS_UNIX)
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // A look by name without opening, so a FIFO or device is refused before any open could wait on
    // it.
    if (::stat(name.constData(), &st) != 0)
        return cannotOpen(shown, qt_error_string(errno));
    if (!S_ISREG(st.st_mode))
        return notRegularFile(shown, fileTypeOf(st.st_mode));
    int fd = -1;
    do {
        // O_NONBLOCK keeps the open from waiting if the name became a FIFO since the stat; an
        // interrupted open is retried.
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return cannotOpen(shown, qt_error_string(errno));
    // Checked again on the open descriptor: a failed fstat leaves the earlier regular mode in st
    // and gives CannotOpen, a swapped name gives NotRegularFile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const FirmwareMessage refused = S_ISREG(st.st_mode)
                                            ? cannotOpen(shown, qt_error_string(errno))
                                            : notRegularFile(shown, fileTypeOf(st.st_mode));
        ::close(fd);
        return refused;
    }
    // Blocking reads again for the regular file; if F_GETFL fails the descriptor just stays
    // non-blocking.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // With AutoCloseHandle the QFile owns the descriptor once open succeeds and closes it itself.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return cannotOpen(shown, file.errorString());
    }
    return std::nullopt;
#else
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return notRegularFile(shown, info.isDir() ? FileType::Directory : FileType::Device);
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return cannotOpen(shown, file.errorString());
    return std::nullopt;
#endif
}

} // namespace

void FirmwareLoader::refuse(const FirmwareMessage &message) {
    qCDebug(lcFirmwareFile) << "refused:" << static_cast<int>(message.code) << message.file
                            << message.reason;
    // A refusal clears passed even when the previous file had passed, while the image and size
    // still hold that file.
    m_passed = false;
    m_messages.append(message);
}

bool FirmwareLoader::LoadFirmwareFile(const QString &path, QByteArrayView magic) {
    m_messages.clear();
    const QString shown = QDir::toNativeSeparators(path);
    QFile file;
    if (const std::optional<FirmwareMessage> problem = openRegularFile(path, shown, file)) {
        refuse(*problem);
        return false;
    }
    // One byte more than a firmware file may hold tells a longer file apart
    // without reading it (or anything past the image) whole.
    const QByteArray bytes = file.read(kMaxFirmwareFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        refuse(FirmwareMessage{Code::CannotRead, shown, file.errorString(), FileType::Other, 0});
        return false;
    }
    // A read that filled the limit means the file is longer, so its real size goes into the
    // message when QFile knows a larger one; a 70,000-byte file reads 65,536 bytes and reports
    // 70,000.
    const qint64 size = bytes.size() > kMaxFirmwareFileSize && file.size() > bytes.size()
                            ? file.size()
                            : bytes.size();
    if (size < kMinFirmwareFileSize || size > kMaxFirmwareFileSize) {
        refuse(FirmwareMessage{Code::WrongSize, shown, {}, FileType::Other, size});
        return false;
    }

    // Only the bytes read are copied; the image past them keeps what an earlier file left.
    std::copy(bytes.cbegin(), bytes.cend(), m_image.begin());
    m_size = static_cast<std::uint16_t>(size);
    const QByteArrayView view(m_image.constData(), size);

    bool ok = true;
    // Both checks run even when the first fails, so each fault gets its own message.
    if (view.first(magic.size()) != magic) {
        ok = false;
        m_messages.append(FirmwareMessage{Code::WrongFormat, shown, {}, FileType::Other, size});
    }
    // The last byte against the XOR of all bytes before it, magic included; size is at least 5
    // here, so the view is never empty.
    if (firmwareCheckByte(view.first(size - 1)) != static_cast<std::uint8_t>(view.back())) {
        ok = false;
        m_messages.append(FirmwareMessage{Code::WrongCheckByte, shown, {}, FileType::Other, size});
    }
    qCDebug(lcFirmwareFile) << shown << size << "bytes, passed:" << ok;
    m_passed = ok;
    return ok;
}

} // namespace qvd
