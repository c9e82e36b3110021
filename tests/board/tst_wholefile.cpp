// Writing a file whole or not at all: a regular file replaced, a device
// written in place, anything else refused and left as it was, and a write
// that fails half-way leaving the old file as it was.
#include "board/wholefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace qvd;

// Registering the enum lets FileTarget be a column of test data.
Q_DECLARE_METATYPE(qvd::FileTarget)

namespace {

QByteArray readAll(const QString &path) {
    QFile file(path);
    // A marker instead of empty bytes, so a file that cannot be read never passes as one written
    // empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Everything in `dir`, hidden names included: no temporary file may stay.
QStringList entries(const QString &dir) {
    // Hidden and System also list dot names, FIFOs, sockets and devices, so no file of any kind
    // can stay unnoticed.
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

mode_t typeOf(const QString &path) {
    // lstat reports a symbolic link itself rather than what it points to; 0 means nothing is
    // there, and only the file type bits are kept.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & S_IFMT;
}

mode_t rightsOf(const QString &path) {
    // stat follows links, so this gives the rights of the file a link points to, including the
    // set-id and sticky bits.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

mode_t currentUmask() {
    // The umask can only be read by setting it, so it is set back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A file size limit for this process, as a full disk: writes past it fail
// with EFBIG instead of raising SIGXFSZ. Both put back when it goes.
class SizeLimit {
public:
    // Ignoring SIGXFSZ turns a write past the limit into an EFBIG error instead of ending the
    // process; only the soft limit changes, and set() tells whether setrlimit took it.
    explicit SizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit and the signal handler are restored in this order, as they were before.
    ~SizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }
    // Copying is barred so the old limit and handler are put back once only.
    SizeLimit(const SizeLimit &) = delete;
    SizeLimit &operator=(const SizeLimit &) = delete;
    bool set() const { return m_set; }

private:
    rlimit m_before{};
    void (*m_handler)(int) = SIG_DFL;
    bool m_set = false;
};

} // namespace

class TestWholeFile : public QObject {
    Q_OBJECT
private slots:
    void newFileGetsTheUmasksRights();
    void regularFileReplacedKeepingItsRights();
    void linkedFileReplacedLinkKept();
    void specialTargetRefusedAndLeft_data();
    void specialTargetRefusedAndLeft();
    void characterDeviceWrittenInPlace_data();
    void characterDeviceWrittenInPlace();
    void failureMidWriteKeepsTheOldFile();
    void missingFolderIsACreateFailure();
};

void TestWholeFile::newFileGetsTheUmasksRights() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.txt"));
    QCOMPARE(writeWhole(path, "first\n").has_value(), false);
    QCOMPARE(readAll(path), QByteArray("first\n"));
    // A new file gets 0666 less the umask, so an umask of 022 gives 0644; the folder must hold
    // only the report afterwards.
    QCOMPARE(rightsOf(path), mode_t(0666 & ~currentUmask()));
    QCOMPARE(entries(dir.path()), QStringList{"report.txt"});
}

void TestWholeFile::regularFileReplacedKeepingItsRights() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.txt"));
    QVERIFY(!writeWhole(path, "first\n"));
    // Rights changed after the first write must survive the replacement rather than be reset from
    // the umask.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0604), 0);
    QVERIFY(!writeWhole(path, "second, longer\n"));
    QCOMPARE(readAll(path), QByteArray("second, longer\n"));
    QCOMPARE(rightsOf(path), mode_t(0604));
    // After the replacement the name is still a regular file, and no other entry is left beside
    // it.
    QCOMPARE(typeOf(path), mode_t(S_IFREG));
    QCOMPARE(entries(dir.path()), QStringList{"report.txt"});
}

void TestWholeFile::linkedFileReplacedLinkKept() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString real = dir.filePath(QStringLiteral("real/report.txt"));
    const QString link = dir.filePath(QStringLiteral("report.txt"));
    QVERIFY(!writeWhole(real, "old\n"));
    QVERIFY(QFile::link(real, link));
    // Writing through the link must replace the file it points to while the link itself stays a
    // link.
    QVERIFY(!writeWhole(link, "new\n"));
    QCOMPARE(typeOf(link), mode_t(S_IFLNK));
    QCOMPARE(readAll(real), QByteArray("new\n"));
    QCOMPARE(entries(dir.filePath(QStringLiteral("real"))), QStringList{"report.txt"});
}

void TestWholeFile::specialTargetRefusedAndLeft_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<FileTarget>("target");
    QTest::addColumn<int>("type");
    // Each row makes one kind of target the writer must refuse and names the type it must keep.
    QTest::newRow("FIFO") << "fifo" << FileTarget::Fifo << int(S_IFIFO);
    QTest::newRow("directory") << "directory" << FileTarget::Directory << int(S_IFDIR);
    QTest::newRow("socket") << "socket" << FileTarget::Socket << int(S_IFSOCK);
}

void TestWholeFile::specialTargetRefusedAndLeft() {
    QFETCH(QString, kind);
    QFETCH(FileTarget, target);
    QFETCH(int, type);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("target"));
    const QByteArray name = QFile::encodeName(path);
    int socketFd = -1;
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("target")));
    } else {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socketFd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path has a fixed size; the path must fit with room left for the ending zero that the
        // zeroed address supplies.
        QVERIFY(size_t(name.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    }
    FileTarget seen = FileTarget::Missing;
    // examineTarget gives no failure and reports the kind it found through the pointer.
    QVERIFY(!examineTarget(path, &seen));
    QCOMPARE(seen, target);

    const std::optional<WriteFailure> failure = writeWhole(path, "report\n");
    // The socket is closed right after the write attempt, before any check can return early.
    if (socketFd >= 0)
        ::close(socketFd);
    QVERIFY(failure.has_value());
    QCOMPARE(failure->kind, WriteFailure::Kind::Refused);
    QCOMPARE(failure->target, target);
    // The refused target keeps its type, and nothing else appears beside it.
    QCOMPARE(int(typeOf(path)), type);
    QCOMPARE(entries(dir.path()), QStringList{"target"});
}

void TestWholeFile::characterDeviceWrittenInPlace_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("error"); // 0: written
    QTest::newRow("/dev/null takes everything") << "/dev/null" << 0;
    // /dev/null accepts every write, while /dev/full fails each one with ENOSPC.
    QTest::newRow("/dev/full takes nothing") << "/dev/full" << ENOSPC;
}

void TestWholeFile::characterDeviceWrittenInPlace() {
    QFETCH(QString, device);
    QFETCH(int, error);
    // The test is skipped where the path is missing or is not a character device.
    if (typeOf(device) != S_IFCHR)
        QSKIP("no such device here");
    FileTarget seen = FileTarget::Missing;
    QVERIFY(!examineTarget(device, &seen));
    QCOMPARE(seen, FileTarget::CharDevice);
    const std::optional<WriteFailure> failure = writeWhole(device, QByteArray(100000, 'x'));
    if (error == 0) {
        QVERIFY2(!failure, failure ? qPrintable(failure->systemText) : "");
    } else {
        QVERIFY(failure.has_value());
        QCOMPARE(failure->kind, WriteFailure::Kind::Write);
        QCOMPARE(failure->target, FileTarget::CharDevice);
        QCOMPARE(failure->code, error);
        // The failure's text is Qt's text for the same error number, and it is never empty.
        QCOMPARE(failure->systemText, qt_error_string(error));
        QVERIFY(!failure->systemText.isEmpty());
    }
    // Still the device: written in place, never replaced by a file.
    QCOMPARE(typeOf(device), mode_t(S_IFCHR));
}

void TestWholeFile::failureMidWriteKeepsTheOldFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.txt"));
    // The old report of 3000 bytes fits under the 4096-byte limit; the new one of 65,536 does not.
    const QByteArray old(3000, 'o');
    QVERIFY(!writeWhole(path, old));
    std::optional<WriteFailure> failure;
    {
        // Room for 4 KiB: the old report fits, the new one does not.
        const SizeLimit limit(4096);
        QVERIFY(limit.set());
        failure = writeWhole(path, QByteArray(64 * 1024, 'n'));
    }
    QVERIFY(failure.has_value());
    QCOMPARE(failure->kind, WriteFailure::Kind::Write);
    QCOMPARE(failure->target, FileTarget::Regular);
    QCOMPARE(failure->code, EFBIG);
    // The old content is intact and no leftover file remains beside it.
    QCOMPARE(readAll(path), old);
    QCOMPARE(entries(dir.path()), QStringList{"report.txt"});
    // The limit is gone again: the same write now succeeds.
    QVERIFY(!writeWhole(path, QByteArray(64 * 1024, 'n')));
    QCOMPARE(readAll(path).size(), 64 * 1024);
}

void TestWholeFile::missingFolderIsACreateFailure() {
    QTemporaryDir dir;
    const std::optional<WriteFailure> failure =
        writeWhole(dir.filePath(QStringLiteral("missing/report.txt")), "x");
    QVERIFY(failure.has_value());
    QCOMPARE(failure->kind, WriteFailure::Kind::Create);
    QCOMPARE(failure->target, FileTarget::Missing);
    // The folder does not exist, so creating fails with ENOENT and nothing appears in the parent
    // folder.
    QCOMPARE(failure->code, ENOENT);
    QCOMPARE(entries(dir.path()), QStringList{});
}

QTEST_GUILESS_MAIN(TestWholeFile)
#include "tst_wholefile.moc"
