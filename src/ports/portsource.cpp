/*
 * Builds the port list from QSerialPortInfo, sorted so that digit runs compare as numbers. Entries
 * can be renamed to symbolic links found in a stable-name directory. The file also answers
 * questions about one port: whether two names are the same device, what the file rights allow,
 * which group to join, and which process holds a lock file. Names and devices travel as two
 * parallel lists in PortListing, and the functions here append to or change both at the same
 * index. PrependedPortSource puts hand-given ports first and skips system entries that resolve to
 * the same device. On Windows the POSIX parts are compiled out and those helpers return empty
 * results.
 */
#include "ports/portsource.h"

#include <QFile>
#include <QHash>
#include <QSerialPortInfo>
#include <algorithm>

#ifndef Q_OS_WIN
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace qvd {

namespace {

// The path with every link followed, or nothing when it leads nowhere.
QString canonicalPath([[maybe_unused]] const QString &path) {
#ifndef Q_OS_WIN
    char resolved[PATH_MAX];
    // realpath() follows every link and makes the path absolute. It fails, giving an empty result,
    // when any part is missing, so a dangling link yields nothing.
    if (::realpath(QFile::encodeName(path).constData(), resolved))
        return QFile::decodeName(resolved);
#endif
    return {};
}

// The names of the symbolic links in `dir`, sorted.
QStringList linksIn([[maybe_unused]] const QString &dir) {
    QStringList links;
#ifndef Q_OS_WIN
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    // A directory that cannot be opened, such as one that does not exist, gives an empty list.
    if (!d)
        return links;
    while (const dirent *entry = ::readdir(d)) {
        const QString path = dir + QLatin1Char('/') + QFile::decodeName(entry->d_name);
        struct stat st {};
        // lstat() examines the entry itself, not its target, so only links are kept; "." and ".."
        // are directories and drop out here.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
            links.append(path);
    }
    ::closedir(d);
    // readdir() returns entries in no set order; sorting makes "the first link by name" in
    // useStableNames() the same on every run.
    links.sort();
#endif
    return links;
}

} // namespace

// Walks both strings together: equal characters advance both indices, digit runs compare as
// numbers, and the first difference decides. For example, with "ttyUSB2" against "ttyUSB10", after
// "ttyUSB" the runs "2" and "10" have lengths 1 and 2, so "ttyUSB2" sorts first.
bool portNameLess(const QString &a, const QString &b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype startA = i;
            const qsizetype startB = j;
            while (i < a.size() && a[i].isDigit())
                ++i;
            while (j < b.size() && b[j].isDigit())
                ++j;
            // Compare the runs as numbers: without leading zeros, the longer is larger.
            QStringView runA = QStringView(a).mid(startA, i - startA);
            QStringView runB = QStringView(b).mid(startB, j - startB);
            // Leading zeros are stripped but one digit is always kept, so "007" and "7" compare
            // equal and "0" stays "0".
            while (runA.size() > 1 && runA.front() == u'0')
                runA = runA.mid(1);
            while (runB.size() > 1 && runB.front() == u'0')
                runB = runB.mid(1);
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            // At equal length, comparing the digit characters gives the numeric order.
            if (const int c = runA.compare(runB); c != 0)
                return c < 0;
            // Equal numbers: the walk carries on after both runs, which may have ended at
            // different indices.
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // If one string ran out, the shorter remainder sorts first. The final plain comparison breaks
    // ties such as "ttyS01" against "ttyS1", which otherwise compare equal, so the order stays
    // strict.
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    return a < b;
}

std::optional<PortListing> SerialPortInfoSource::list() {
    auto ports = QSerialPortInfo::availablePorts();
    std::sort(ports.begin(), ports.end(), [](const QSerialPortInfo &x, const QSerialPortInfo &y) {
        return portNameLess(x.systemLocation(), y.systemLocation());
    });
    PortListing listing;
    for (const QSerialPortInfo &port : ports) {
        QStringList parts;
        // Description, manufacturer and serial number each appear once: an empty part, or one
        // equal to an earlier part, is skipped. When none remain, the port's short name is used as
        // the device.
        for (const QString &part : {port.description(), port.manufacturer(), port.serialNumber()}) {
            if (!part.isEmpty() && !parts.contains(part))
                parts.append(part);
        }
        listing.names.append(port.systemLocation());
        listing.devices.append(parts.isEmpty() ? port.portName()
                                               : parts.join(QStringLiteral(", ")));
    }
    // An empty directory keeps the device paths.
    if (!m_stableNameDir.isEmpty())
        useStableNames(listing, m_stableNameDir);
    return listing;
}

// Works in two passes. The first maps each link's resolved target to the first link, by sorted
// name, that reaches it. The second replaces each listed name whose resolved path is in that map.
// Comparing resolved paths also matches a listed name that is itself a link.
void useStableNames(PortListing &listing, const QString &dir) {
    // The device each link leads to, and the first link by name that does.
    QHash<QString, QString> linkTo;
    for (const QString &link : linksIn(dir)) {
        const QString target = canonicalPath(link);
        if (!target.isEmpty() && !linkTo.contains(target))
            linkTo.insert(target, link);
    }
    if (linkTo.isEmpty())
        return;
    for (qsizetype i = 0; i < listing.names.size(); ++i) {
        const QString target = canonicalPath(listing.names[i]);
        const auto link = linkTo.constFind(target);
        // Names that do not resolve, or that no link reaches, keep their entry unchanged.
        if (target.isEmpty() || link == linkTo.constEnd())
            continue;
        const QString path = listing.names[i];
        const QString device = listing.devices.value(i);
        listing.names[i] = *link;
        // When devices is shorter than names, the device at i is left alone. An empty device
        // becomes just the old path.
        if (i < listing.devices.size())
            listing.devices[i] =
                device.isEmpty() ? path : QStringLiteral("%1 (%2)").arg(device, path);
    }
}

bool sameDevice(const QString &a, const QString &b) {
    // Equal strings match without touching the file system. Otherwise both names must resolve, so
    // two names that both fail to resolve never match.
    if (a == b)
        return true;
    const QString targetA = canonicalPath(a);
    return !targetA.isEmpty() && targetA == canonicalPath(b);
}

PortRights portRights([[maybe_unused]] const QString &path) {
    PortRights rights;
#ifndef Q_OS_WIN
    const QByteArray file = QFile::encodeName(path);
    struct stat st {};
    // stat() follows links, so these are the rights of the device file itself, not of a by-id
    // link.
    if (::stat(file.constData(), &st) != 0)
        return rights;
    rights.exists = true;
    rights.readWrite = ::access(file.constData(), R_OK | W_OK) == 0;
    rights.groupReadWrite = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group *found = nullptr;
    // On failure, including an unknown group id or a buffer too small for the record, group stays
    // empty.
    if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        rights.group = QString::fromLocal8Bit(found->gr_name);
    rights.inGroup = ::getegid() == st.st_gid;
    // Called with 0 to get the number of supplementary groups; the second call fills them, and
    // only the first `got` entries are searched.
    const int count = ::getgroups(0, nullptr);
    if (!rights.inGroup && count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, groups.data());
        rights.inGroup = got > 0 && std::find(groups.begin(), groups.begin() + got, st.st_gid) !=
                                        groups.begin() + got;
    }
#endif
    return rights;
}

std::optional<QString> groupToJoin(const PortRights &rights) {
    if (!rights.exists || rights.readWrite)
        return std::nullopt;
    // Joining the owning group helps only when the group is named, is not root, grants both read
    // and write, and this process is not already in it. Otherwise "dialout" is suggested. For
    // example, a uucp device with mode rw-rw---- and a user outside uucp yields "uucp".
    const bool joiningHelps = !rights.group.isEmpty() && rights.group != QLatin1String("root") &&
                              rights.groupReadWrite && !rights.inGroup;
    return joiningHelps ? rights.group : QStringLiteral("dialout");
}

std::optional<QString> groupToJoin(const QString &path) { return groupToJoin(portRights(path)); }

qint64 portHolderPid(const QString &port) {
#ifndef Q_OS_WIN
    // A bare name such as "ttyUSB0" is taken as being under /dev. Both the given path and its
    // resolved target are tried, since a lock file may carry either name.
    const QString path = port.contains(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
    QStringList names;
    for (const QString &device : {path, canonicalPath(path)}) {
        if (device.isEmpty())
            continue;
        // "/dev/ttyUSB0" gives "LCK..ttyUSB0", and "/dev/serial/by-id/x" gives
        // "LCK..serial_by-id_x".
        QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        name.prepend(QLatin1String("LCK.."));
        if (!names.contains(name))
            names.append(name);
    }
    static const char *const kLockDirs[] = {"/var/lock",        "/run/lock",        "/etc/locks",
                                            "/var/spool/locks", "/var/spool/uucp",  "/tmp",
                                            "/var/tmp",         "/var/lock/lockdev"};
    // Every candidate name is tried in each directory in turn; the first readable file that names
    // a live process wins.
    for (const char *dir : kLockDirs) {
        for (const QString &name : std::as_const(names)) {
            QFile file(QLatin1String(dir) + QLatin1Char('/') + name);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // Only the first line, up to 64 bytes, is read. trimmed() removes surrounding blanks
            // and the newline so that toLongLong() accepts the number.
            const QByteArray first = file.readLine(64).trimmed();
            bool ok = false;
            // kill() with signal 0 only tests whether the process exists. EPERM means it exists
            // under another user, which still counts as holding the port.
            const qint64 pid = first.toLongLong(&ok);
            // A stale file names a process that has ended.
            if (ok && pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
                return pid;
        }
    }
#else
    Q_UNUSED(port);
#endif
    return -1;
}

QString noPortPermissionTextEn(const QString &port, const QString &group) {
    // %2 occurs twice, and both occurrences receive the group.
    return QStringLiteral("cannot open port %1: permission denied: you are not in the %2 group; "
                          "add yourself with 'sudo usermod -aG %2 $USER', then log out and in "
                          "again")
        .arg(port, group);
}

void PrependedPortSource::prepend(const QString &name, const QString &device) {
    // Appending to both lists together keeps the names and devices at the same index.
    m_first.names.append(name);
    m_first.devices.append(device);
}

std::optional<PortListing> PrependedPortSource::list() {
    std::optional<PortListing> rest = m_rest.list();
    // The result is nothing only when the other listing failed and no port was given by hand. With
    // hand-given ports, a failed listing still returns those.
    if (!rest && m_first.names.isEmpty())
        return std::nullopt;
    PortListing listing = m_first;
    if (rest) {
        for (qsizetype i = 0; i < rest->names.size(); ++i) {
            // A port given by hand may be one the system lists as well, by
            // the same name or by another one for the same device.
            const QString &name = rest->names[i];
            // Each system entry is checked against the hand-given ports and the system entries
            // kept so far, and sameDevice() resolves links on each comparison.
            if (std::any_of(listing.names.cbegin(), listing.names.cend(),
                            [&name](const QString &given) { return sameDevice(given, name); }))
                continue;
            listing.names.append(rest->names[i]);
            // value(i) gives an empty device when the other source's lists differ in length, so
            // both lists here stay in step.
            listing.devices.append(rest->devices.value(i));
        }
    }
    return listing;
}

#ifndef Q_OS_WIN
std::unique_ptr<PortSource> makeSystemPortSource() {
    // Outside Windows, the system list comes from QSerialPortInfo with the by-id directory as its
    // stable names.
    return std::make_unique<SerialPortInfoSource>();
}
#endif

} // namespace qvd
