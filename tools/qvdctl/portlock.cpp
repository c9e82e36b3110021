#include "portlock.h"

#include "portwords.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace qvd::ctl {

namespace {

#ifdef Q_OS_UNIX
// Where device locks go; the temporary directory when the system's lock
// directory is not open to this user.
QString lockDirectory() {
    const QStringList candidates{QStringLiteral("/run/lock"), QStringLiteral("/var/lock"),
                                 QDir::tempPath()};
    for (const QString &dir : candidates) {
        if (::access(QFile::encodeName(dir).constData(), W_OK | X_OK) == 0)
            return dir;
    }
    return {};
}
#endif

} // namespace

QString portPath(const QString &port) {
#ifdef Q_OS_UNIX
    if (!port.isEmpty() && !port.contains(QLatin1Char('/')))
        return QStringLiteral("/dev/") + port;
#endif
    return port;
}

QString portPathProblem(const QString &port) {
#ifdef Q_OS_UNIX
    const QString path = portPath(port);
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return {}; // opening it says what is wrong
        const QFileInfo link(path);
        if (link.isSymLink())
            return QStringLiteral("it leads to %1, which does not exist (the adapter is "
                                  "unplugged, or the program that made the link has ended); "
                                  "check the adapter, or qvdctl ports for the port's name now")
                .arg(link.symLinkTarget());
        // A bare name means a device under /dev: say which was looked for.
        if (!port.contains(QLatin1Char('/')) && path != port)
            return QStringLiteral("there is no port %1 (a bare name means a device under /dev; "
                                  "give the path); qvdctl ports lists the serial ports")
                .arg(path);
        return QStringLiteral("it does not exist; ") +
               portAdviceText(portAdvice(PortCause::Missing));
    }
    const QString checkName =
        QStringLiteral("check the name (qvdctl ports lists the serial ports)");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("it is a directory, not a serial port; ") + checkName;
    if (S_ISREG(st.st_mode))
        return QStringLiteral("it is a regular file, not a serial port; ") + checkName;
    if (!S_ISCHR(st.st_mode))
        return QStringLiteral("it is not a serial port (no device); ") + checkName;
    // The system's class of the device, where it lists it (pseudo-terminals it does not).
    const QFileInfo subsystem(QStringLiteral("/sys/dev/char/%1:%2/subsystem")
                                  .arg(major(st.st_rdev))
                                  .arg(minor(st.st_rdev)));
    const QString deviceClass = QFileInfo(subsystem.symLinkTarget()).fileName();
    if (subsystem.isSymLink() && !deviceClass.isEmpty() && deviceClass != QLatin1String("tty"))
        return QStringLiteral("it is a device, but not a serial port (a '%1' device); ")
                   .arg(deviceClass) +
               checkName;
#else
    Q_UNUSED(port);
#endif
    return {};
}

PortLock::~PortLock() { release(); }

QString PortLock::lockFilePath(const QString &port) {
#ifdef Q_OS_UNIX
    struct stat st {};
    if (port.isEmpty() || ::stat(QFile::encodeName(portPath(port)).constData(), &st) != 0)
        return {};
    const QString dir = lockDirectory();
    if (dir.isEmpty())
        return {};
    // A serial port is a character device: its number is the same under every
    // name. Anything else (which no port is) goes by its inode.
    const QString key =
        S_ISCHR(st.st_mode)
            ? QStringLiteral("c%1-%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev))
            : QStringLiteral("i%1-%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
    return dir + QStringLiteral("/qvdctl-") + key + QStringLiteral(".lock");
#else
    Q_UNUSED(port);
    return {};
#endif
}

PortLock::Result PortLock::acquire(const QString &port) {
    release();
    m_holderPid = -1;
    m_holderPort.clear();
#ifdef Q_OS_UNIX
    const QString path = lockFilePath(port);
    if (path.isEmpty())
        return Result::Unlocked;
    const QByteArray file = QFile::encodeName(path);
    // A few rounds at most: each one lost only to a run that removed the file
    // as it ended.
    for (int round = 0; round < 8; ++round) {
        int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno == EACCES) // another user's file: flock needs no writing
            fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return Result::Unlocked;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool taken = errno == EWOULDBLOCK;
            if (taken) {
                char text[512] = {};
                const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
                const QString holder = QString::fromUtf8(text, n > 0 ? qsizetype(n) : 0).trimmed();
                bool ok = false;
                const qint64 pid = holder.section(QLatin1Char(' '), 0, 0).toLongLong(&ok);
                if (ok) {
                    m_holderPid = pid;
                    m_holderPort = holder.section(QLatin1Char(' '), 1);
                }
            }
            ::close(fd);
            return taken ? Result::InUse : Result::Unlocked;
        }
        // The lock counts only on the file that is there now, not on one that
        // its last holder removed after we opened it.
        struct stat held {
        }, now{};
        if (::fstat(fd, &held) != 0 || ::stat(file.constData(), &now) != 0 ||
            held.st_dev != now.st_dev || held.st_ino != now.st_ino) {
            ::close(fd);
            continue;
        }
        // Who holds it, for the message of a run that finds it taken.
        const QByteArray holder =
            QByteArray::number(qint64(::getpid())) + ' ' + port.toUtf8() + '\n';
        if (::ftruncate(fd, 0) == 0) {
            [[maybe_unused]] const ssize_t written =
                ::pwrite(fd, holder.constData(), std::size_t(holder.size()), 0);
        }
        m_fd = fd;
        m_path = path;
        return Result::Locked;
    }
#else
    Q_UNUSED(port);
#endif
    return Result::Unlocked;
}

void PortLock::release() {
#ifdef Q_OS_UNIX
    if (m_fd < 0)
        return;
    // Removed while still held: a run that opened it meanwhile finds it gone
    // and makes a new one.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
#endif
    m_fd = -1;
    m_path.clear();
}

} // namespace qvd::ctl
