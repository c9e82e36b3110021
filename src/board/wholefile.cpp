#include "board/wholefile.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX)

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvd {

namespace {

WriteFailure failure(WriteFailure::Kind kind, FileTarget target, int code) {
    return WriteFailure{kind, target, code, qt_error_string(code)};
}

FileTarget targetOf(mode_t mode) {
    if (S_ISREG(mode))
        return FileTarget::Regular;
    if (S_ISCHR(mode))
        return FileTarget::CharDevice;
    if (S_ISFIFO(mode))
        return FileTarget::Fifo;
    if (S_ISSOCK(mode))
        return FileTarget::Socket;
    if (S_ISDIR(mode))
        return FileTarget::Directory;
    if (S_ISBLK(mode))
        return FileTarget::BlockDevice;
    return FileTarget::Other;
}

// Every byte to `fd`, through interrupted and partial writes: 0, or the error number.
int writeAll(int fd, const QByteArray &bytes) {
    const char *at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC; // nothing taken and no reason given: the room has run out
        at += n;
        left -= n;
    }
    return 0;
}

// Linux closes the descriptor even when close() is interrupted; what was
// written has been synced or gone to a device by then.
int closeChecked(int fd) {
    if (::close(fd) != 0 && errno != EINTR)
        return errno;
    return 0;
}

std::optional<WriteFailure> writeInPlace(const QByteArray &name, const QByteArray &bytes) {
    // Not blocking in the open (a serial line waiting for its carrier), not
    // made, not emptied: a device is written as it is.
    const int fd = ::open(name.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failure(WriteFailure::Kind::Create, FileTarget::CharDevice, errno);
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(WriteFailure::Kind::Examine, FileTarget::CharDevice, error);
    }
    // Something else took the name between the look and the open.
    if (!S_ISCHR(now.st_mode)) {
        ::close(fd);
        return WriteFailure{WriteFailure::Kind::Refused, targetOf(now.st_mode), 0, {}};
    }
    // A terminal takes its time: the writes wait for it.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (const int error = writeAll(fd, bytes)) {
        ::close(fd);
        return failure(WriteFailure::Kind::Write, FileTarget::CharDevice, error);
    }
    if (const int error = closeChecked(fd))
        return failure(WriteFailure::Kind::Close, FileTarget::CharDevice, error);
    return std::nullopt;
}

QByteArray randomSuffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix(8, '0');
    for (char &c : suffix)
        c = kLetters[QRandomGenerator::global()->bounded(int(sizeof(kLetters) - 1))];
    return suffix;
}

// `name` is the file itself, links resolved; `old` is its state when it exists.
std::optional<WriteFailure> replaceWhole(const QByteArray &name, const QByteArray &bytes,
                                         const struct stat *old) {
    const FileTarget target = old ? FileTarget::Regular : FileTarget::Missing;
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : name.left(slash == 0 ? 1 : slash);
    const QByteArray base = slash < 0 ? name : name.mid(slash + 1);

    // A hidden name beside the target, made here and by no one else (O_EXCL),
    // with the umask's rights as any new file of this user.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = folder + (folder.endsWith('/') ? "." : "/.") + base + '.' + randomSuffix();
        fd =
            ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            return failure(WriteFailure::Kind::Create, target, errno);
    }
    const auto fail = [&](WriteFailure::Kind kind, int error, bool open) {
        if (open)
            ::close(fd);
        ::unlink(temporary.constData());
        return failure(kind, target, error);
    };
    if (old && ::fchmod(fd, old->st_mode & 0777) != 0)
        return fail(WriteFailure::Kind::Create, errno, true);
    if (const int error = writeAll(fd, bytes))
        return fail(WriteFailure::Kind::Write, error, true);
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return fail(WriteFailure::Kind::Sync, errno, true);
    }
    if (const int error = closeChecked(fd))
        return fail(WriteFailure::Kind::Close, error, false);
    if (::rename(temporary.constData(), name.constData()) != 0)
        return fail(WriteFailure::Kind::Replace, errno, false);
    // The new name itself to the disk, as far as the folder allows; the file is in place already.
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

} // namespace

std::optional<WriteFailure> examineTarget(const QString &path, FileTarget *target) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // Missing, or a folder on the way is a file: there is nothing there.
        if (errno == ENOENT || errno == ENOTDIR) {
            *target = FileTarget::Missing;
            return std::nullopt;
        }
        return failure(WriteFailure::Kind::Examine, FileTarget::Missing, errno);
    }
    *target = targetOf(st.st_mode);
    return std::nullopt;
}

std::optional<WriteFailure> writeWhole(const QString &path, const QByteArray &bytes) {
    if (path.isEmpty())
        return failure(WriteFailure::Kind::Examine, FileTarget::Missing, ENOENT);
    QByteArray name = QFile::encodeName(path);
    struct stat st {};
    FileTarget target = FileTarget::Missing;
    if (::stat(name.constData(), &st) == 0)
        target = targetOf(st.st_mode);
    else if (errno != ENOENT && errno != ENOTDIR)
        return failure(WriteFailure::Kind::Examine, FileTarget::Missing, errno);

    switch (target) {
    case FileTarget::CharDevice: return writeInPlace(name, bytes);
    case FileTarget::Regular: {
        // A link is followed: the file it names is replaced, the link stays.
        struct stat own {};
        if (::lstat(name.constData(), &own) == 0 && S_ISLNK(own.st_mode)) {
            char resolved[PATH_MAX];
            if (!::realpath(name.constData(), resolved))
                return failure(WriteFailure::Kind::Examine, target, errno);
            name = resolved;
        }
        return replaceWhole(name, bytes, &st);
    }
    case FileTarget::Missing: return replaceWhole(name, bytes, nullptr);
    default: return WriteFailure{WriteFailure::Kind::Refused, target, 0, {}};
    }
}

} // namespace qvd

#else // no POSIX calls: Qt's own whole-file writer, which refuses what is not a file

#include <QFileInfo>
#include <QSaveFile>

namespace qvd {

std::optional<WriteFailure> examineTarget(const QString &path, FileTarget *target) {
    const QFileInfo info(path);
    if (!info.exists())
        *target = FileTarget::Missing;
    else if (info.isDir())
        *target = FileTarget::Directory;
    else if (info.isFile())
        *target = FileTarget::Regular;
    else
        *target = FileTarget::Other;
    return std::nullopt;
}

std::optional<WriteFailure> writeWhole(const QString &path, const QByteArray &bytes) {
    FileTarget target = FileTarget::Missing;
    if (std::optional<WriteFailure> problem = examineTarget(path, &target))
        return problem;
    if (target != FileTarget::Missing && target != FileTarget::Regular)
        return WriteFailure{WriteFailure::Kind::Refused, target, 0, {}};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return WriteFailure{WriteFailure::Kind::Create, target, 0, file.errorString()};
    if (file.write(bytes) != bytes.size())
        return WriteFailure{WriteFailure::Kind::Write, target, 0, file.errorString()};
    if (!file.commit())
        return WriteFailure{WriteFailure::Kind::Replace, target, 0, file.errorString()};
    return std::nullopt;
}

} // namespace qvd

#endif
