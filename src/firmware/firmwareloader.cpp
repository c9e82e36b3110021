#include "firmware/firmwareloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qvd {

Q_LOGGING_CATEGORY(lcFirmwareFile, "qvd.firmware.file", QtWarningMsg)

std::uint8_t firmwareCheckByte(QByteArrayView bytes) {
    std::uint8_t x = 0;
    for (const char b : bytes)
        x ^= static_cast<std::uint8_t>(b);
    return x;
}

QByteArray makeFirmwareFile(QByteArrayView firmware, QByteArrayView magic) {
    QByteArray file = magic.toByteArray() + firmware.toByteArray();
    file.append(static_cast<char>(firmwareCheckByte(file)));
    return file;
}

FirmwareLoader::FirmwareLoader(MessageSink &messages)
    : m_messages(messages), m_image(kFirmwareImageSize, '\0') {}

namespace {

#if defined(Q_OS_UNIX)
// What a name that is no regular file stands for.
QString whatItIs(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO (named pipe)");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a file");
}
#endif

// Opens `path` for reading when it is a regular file, and only then: a FIFO,
// a terminal or a device is never opened (an open may wait for a writer, or
// stir a port's lines). A name swapped for one between the look and the open
// is opened without waiting and found out. Returns the error text, or empty.
QString openRegularFile(const QString &path, const QString &shown, QFile &file) {
#if defined(Q_OS_UNIX)
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return QStringLiteral("Cannot open %1: %2").arg(shown, qt_error_string(errno));
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("Cannot open %1: it is %2, not a regular file")
            .arg(shown, whatItIs(st.st_mode));
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return QStringLiteral("Cannot open %1: %2").arg(shown, qt_error_string(errno));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const QString what =
            S_ISREG(st.st_mode)
                ? qt_error_string(errno)
                : QStringLiteral("it is %1, not a regular file").arg(whatItIs(st.st_mode));
        ::close(fd);
        return QStringLiteral("Cannot open %1: %2").arg(shown, what);
    }
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("Cannot open %1: %2").arg(shown, file.errorString());
    }
    return {};
#else
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return QStringLiteral("Cannot open %1: it is %2, not a regular file")
            .arg(shown, info.isDir() ? QStringLiteral("a directory") : QStringLiteral("a device"));
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot open %1: %2").arg(shown, file.errorString());
    return {};
#endif
}

} // namespace

void FirmwareLoader::refuse(const QString &text) {
    qCDebug(lcFirmwareFile) << "refused:" << text;
    m_passed = false;
    m_messages.show(MessageSink::Kind::Error, text);
}

bool FirmwareLoader::LoadFirmwareFile(const QString &path, QByteArrayView magic) {
    const QString shown = QDir::toNativeSeparators(path);
    QFile file;
    if (const QString problem = openRegularFile(path, shown, file); !problem.isEmpty()) {
        refuse(problem);
        return false;
    }
    // One byte more than a firmware file may hold tells a longer file apart
    // without reading it (or anything past the image) whole.
    const QByteArray bytes = file.read(kMaxFirmwareFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        refuse(QStringLiteral("Cannot read %1: %2").arg(shown, file.errorString()));
        return false;
    }
    const qint64 size = bytes.size() > kMaxFirmwareFileSize && file.size() > bytes.size()
                            ? file.size()
                            : bytes.size();
    if (size < kMinFirmwareFileSize || size > kMaxFirmwareFileSize) {
        refuse(QStringLiteral("%1 is not a firmware file: it is %2 bytes long, a firmware file "
                              "has %3 to %4 bytes")
                   .arg(shown)
                   .arg(size)
                   .arg(kMinFirmwareFileSize)
                   .arg(kMaxFirmwareFileSize));
        return false;
    }

    std::copy(bytes.cbegin(), bytes.cend(), m_image.begin());
    m_size = static_cast<std::uint16_t>(size);
    const QByteArrayView view(m_image.constData(), size);

    bool ok = true;
    if (view.first(magic.size()) != magic) {
        ok = false;
        m_messages.show(MessageSink::Kind::Error, kWrongFormatText);
    }
    if (firmwareCheckByte(view.first(size - 1)) != static_cast<std::uint8_t>(view.back())) {
        ok = false;
        m_messages.beep();
        m_messages.show(MessageSink::Kind::Error, kWrongCheckByteText);
    }
    qCDebug(lcFirmwareFile) << shown << size << "bytes, passed:" << ok;
    m_passed = ok;
    return ok;
}

} // namespace qvd
