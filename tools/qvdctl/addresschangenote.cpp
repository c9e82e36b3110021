/*
 * Keeps a one-line note file beside a port's lock file that records a board's address change, so
 * that a later run can read it back. The note's path is the lock file path with its ".lock" suffix
 * replaced by ".address". noteAddressChange writes the note through QSaveFile. addressChangeNote
 * rejects a malformed line, an address outside 0–255, a time later than now or more than
 * kAddressChangeNoteHours old, and a device stamp that differs from the port's current one.
 * dropAddressChangeNote removes the file.
 */
#include "addresschangenote.h"

#include "portlock.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace qvd::ctl {

namespace {

// For a pseudo-terminal, when its device appeared (the change time of its
// node, in ns); 0 for any other port, whose device number stays its own.
qint64 deviceStamp(const QString &port) {
#ifdef Q_OS_UNIX
    struct stat st {};
    // If stat fails or the node is not a character device, the stamp is 0, and the writer and the
    // reader then both compare against 0.
    if (::stat(QFile::encodeName(portPath(port)).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    // The majors of Unix98 pseudo-terminal ends on Linux.
    const unsigned int m = major(st.st_rdev);
    if (m < 136 || m > 143)
        return 0;
    // The change time is folded into one nanosecond count; for example, 1000 s and 5 ns give
    // 1000000000005.
    return qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#else
    Q_UNUSED(port);
    return 0;
#endif
}

} // namespace

QString addressChangeNotePath(const QString &port) {
    QString path = PortLock::lockFilePath(port);
    if (!path.endsWith(QLatin1String(".lock")))
        return {};
    // Removes the five characters of ".lock", so "ttyUSB0.lock" becomes "ttyUSB0.address".
    path.chop(5);
    return path + QStringLiteral(".address");
}

// One line: from, to, the time in ms since the epoch, the device's stamp.
void noteAddressChange(const QString &port, int from, int to, const QDateTime &at) {
    const QString path = addressChangeNotePath(port);
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the note only on commit, so a reader never
    // sees a half-written line; if the write fails, any earlier note is left unchanged.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QStringLiteral("%1 %2 %3 %4\n")
                   .arg(from)
                   .arg(to)
                   .arg(at.toMSecsSinceEpoch())
                   .arg(deviceStamp(port))
                   .toLatin1());
    file.commit();
}

std::optional<AddressChangeNote> addressChangeNote(const QString &port, const QDateTime &now) {
    const QString path = addressChangeNotePath(port);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QStringList fields =
        QString::fromLatin1(file.readLine(200)).simplified().split(QLatin1Char(' '));
    if (fields.size() != 4)
        return std::nullopt;
    bool ok[4] = {};
    AddressChangeNote note;
    note.from = fields[0].toInt(&ok[0]);
    note.to = fields[1].toInt(&ok[1]);
    note.at = QDateTime::fromMSecsSinceEpoch(fields[2].toLongLong(&ok[2]));
    const qint64 stamp = fields[3].toLongLong(&ok[3]);
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || note.from < 0 || note.from > 255 || note.to < 0 ||
        note.to > 255)
        return std::nullopt;
    // A different stamp means the same pseudo-terminal number now belongs to another device. With
    // 12 hours the limit is 43200 s, so a note that is 43201 s old is ignored.
    if (stamp != deviceStamp(port) || note.at > now ||
        note.at.secsTo(now) > qint64(kAddressChangeNoteHours) * 3600)
        return std::nullopt;
    return note;
}

void dropAddressChangeNote(const QString &port) {
    if (const QString path = addressChangeNotePath(port); !path.isEmpty())
        QFile::remove(path);
}

} // namespace qvd::ctl
