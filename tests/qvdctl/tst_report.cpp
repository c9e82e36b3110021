// qvdctl report: the file it writes of a run against the simulated board, when
// the board answers and when it does not, and what happens when the file
// cannot be written.
#include "commandline.h"
#include "jobs.h"
#include "session.h"

#include "hexbytes.h"
#include "fakeseriallink.h"
#include "qvdctlrun.h"
#include "sim/simulatorhost.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <utility>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace qvd;
using namespace qvd::ctl;

Q_DECLARE_METATYPE(qvd::SimSettings)

namespace {

// "01,03,00,64,00,01,C5,D5,", as the trace writes a frame.
QString traceBytes(const QByteArray &frame) {
    return QString::fromLatin1(frame.toHex(',').toUpper()) + QLatin1Char(',');
}

// The report's "key: value" lines before the trace.
QString field(const QStringList &lines, const QString &key) {
    const QString prefix = key + QStringLiteral(": ");
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("trace (")))
            break;
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QStringLiteral("<no %1 line>").arg(key);
}

// The simulated board answers each request of `session` from the event loop,
// one at a time; the request numbered `lostAt` (from 1; 0: none) finds the port gone.
// `report PATH` with a short time-out on a fake port, parsed and made into its
// job, as main does.
struct ReportCommand {
    Result<ParsedCommandLine> parsed;
    Result<std::unique_ptr<Job>> job = usageError(QStringLiteral("not parsed"));
};

ReportCommand reportCommand(const QString &path) {
    ReportCommand command{
        parseCommandLine({"qvdctl", "--port", "fake", "--timeout", "100", "report", path})};
    if (command.parsed.ok())
        command.job = makeJob(command.parsed.value().invocation);
    return command;
}

void serve(Session &session, FakeSerialLink &port, BoardSimulator &board, int lostAt = 0) {
    QObject::connect(&session.board(), &BoardSession::frameSent, &port,
                     [&port, &board, lostAt, sent = 0](const QByteArray &frame) mutable {
                         if (++sent == lostAt) {
                             QTimer::singleShot(
                                 0, &port, [&port] { port.vanish(QStringLiteral("unplugged")); });
                             return;
                         }
                         QTimer::singleShot(0, &port, [&port, &board, frame] {
                             board.receive(frame, 0);
                             for (const TimedChunk &chunk : board.takeOutput())
                                 port.inject(chunk.bytes);
                         });
                     });
}

} // namespace

class TestReport : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void reportHoldsTheRun_data();
    void reportHoldsTheRun();
    void unwritablePathIsRefused_data();
    void unwritablePathIsRefused();
    void failedWriteLeavesNoFile();
    void specialAndFullTargets_data();
    void specialAndFullTargets();
    void reportWhenThePortFails_data();
    void reportWhenThePortFails();

private:
    void startBoard(const SimSettings &settings);
    // `sizeLimit` > 0: qvdctl may write files of at most that many bytes, as on a full disk.
    QvdctlRun run(const QStringList &args, long sizeLimit = 0);

    std::unique_ptr<SimulatorHost> m_board;
    QList<QByteArray> m_frames;
    QTemporaryDir m_dir;
};

void TestReport::cleanup() {
    m_board.reset();
    m_frames.clear();
}

void TestReport::startBoard(const SimSettings &settings) {
    m_board = std::make_unique<SimulatorHost>(settings);
    // Behind a link, as a technician's /dev/serial/by-id name is: the report names the device.
    const QString link = m_dir.filePath(QStringLiteral("qvd-link"));
    QFile::remove(link);
    QVERIFY2(m_board->startPty(link), qPrintable(m_board->errorString()));
    connect(m_board.get(), &SimulatorHost::frameReceived, this,
            [this](const QByteArray &frame) { m_frames.append(frame); });
    BoardSimulator &b = m_board->board();
    b.setReg(1, 41 * 256 + 200); // 456, hundreds and tens blank
    b.setReg(5, 3);
    b.setReg(7, 12);
}

QvdctlRun TestReport::run(const QStringList &args, long sizeLimit) {
    QvdctlOptions options;
    if (sizeLimit > 0) {
        options.setup = [sizeLimit](QProcess &process) {
            process.setChildProcessModifier([sizeLimit] {
                ::signal(SIGXFSZ, SIG_IGN);
                rlimit limit{};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = rlim_t(sizeLimit);
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        };
    }
    return runQvdctl(QStringList{"--port", m_board->portPath()} + args, options);
}

void TestReport::reportHoldsTheRun_data() {
    QTest::addColumn<SimSettings>("board");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("firmware"); // the report's firmware version line
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("statusRead");

    SimSettings newer;
    newer.firmwareVersion = 123;
    SimSettings silent;
    silent.silent = true;
    SimSettings elsewhere;
    elsewhere.address = 3;
    QTest::newRow("answering board") << newer << false << "ok" << 0 << "1.23"
                                     << "modbus (0)" << true;
    QTest::newRow("answering board, json") << SimSettings{} << true << "ok" << 0 << "0.04"
                                           << "modbus (0)" << true;
    // Written all the same, with what is known, and the exit status of a silent board.
    QTest::newRow("silent board") << silent << false << "no-answer" << 1 << "-"
                                  << "-" << false;
    QTest::newRow("silent board, json") << silent << true << "no-answer" << 1 << "-"
                                        << "-" << false;
    QTest::newRow("board at another address") << elsewhere << false << "other-address" << 1 << "-"
                                              << "-" << false;
}

void TestReport::reportHoldsTheRun() {
    QFETCH(SimSettings, board);
    QFETCH(bool, json);
    QFETCH(QString, verdict);
    QFETCH(int, code);
    QFETCH(QString, firmware);
    QFETCH(QString, mode);
    QFETCH(bool, statusRead);
    startBoard(board);
    const QString path = m_dir.filePath(QStringLiteral("report.txt"));
    QFile::remove(path);

    const QvdctlRun r =
        run(json ? QStringList{"--json", "report", path} : QStringList{"report", path});
    QVERIFY2(r.code == code, qPrintable(r.err));
    if (json) {
        const QJsonObject result = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(result.value("path").toString(), path);
        QCOMPARE(result.value("verdict").toString(), verdict);
        QVERIFY(!result.value("sentence").toString().isEmpty());
    } else {
        QVERIFY2(r.out.startsWith(QStringLiteral("report written to %1\n%2: ").arg(path, verdict)),
                 qPrintable(r.out));
    }

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.endsWith(QLatin1Char('\n')));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QVERIFY2(field(lines, "tool version").startsWith(QLatin1String("qvdctl ")), qPrintable(text));
    QCOMPARE(field(lines, "port"), m_board->portPath());
    QCOMPARE(field(lines, "port device"), m_board->slavePath());
    QCOMPARE(field(lines, "board address"), QStringLiteral("1"));
    QCOMPARE(field(lines, "firmware version"), firmware);
    QCOMPARE(field(lines, "mode"), mode);
    QCOMPARE(field(lines, "verdict"), verdict);
    if (statusRead) {
        QVERIFY2(text.contains(QLatin1String("\n  display: 456 (shows \"  6\")\n")),
                 qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("\n  acceptor: 3\n")), qPrintable(text));
    } else {
        QVERIFY2(field(lines, "status").startsWith(QLatin1String("not read")), qPrintable(text));
    }
    // The counters and the trace are this run's: every frame the board got, in order.
    QCOMPARE(field(lines, "requests"), QString::number(m_frames.size()));
    // So are the answer times: every answer and time-out of the run, and a
    // line for each of the ten minutes, the run in the last.
    QCOMPARE(
        field(lines, "answer times of the last 10 min"),
        QStringLiteral("%1 answered in time, %2 timed out (%3 of them answered late), 0 damaged")
            .arg(field(lines, "answers"), field(lines, "time-outs"), field(lines, "late answers")));
    QCOMPARE(field(lines, "answer time median").endsWith(QLatin1String(" ms")), !board.silent);
    QCOMPARE(field(lines, "answer time 95th percentile").endsWith(QLatin1String(" ms")),
             !board.silent);
    const qsizetype minutesAt = lines.indexOf(
        QStringLiteral("per minute (answered in time, median, time-outs, late, damaged):"));
    QVERIFY2(minutesAt >= 0, qPrintable(text));
    QVERIFY2(lines[minutesAt + 1].startsWith(QLatin1String("  10-9 min ago: 0, -, 0, 0, 0")),
             qPrintable(lines[minutesAt + 1]));
    QVERIFY2(lines[minutesAt + 10].startsWith(
                 QStringLiteral("   1-0 min ago: %1, ").arg(field(lines, "answers"))),
             qPrintable(lines[minutesAt + 10]));
    const qsizetype traceAt =
        lines.indexOf(QRegularExpression(QStringLiteral(R"(^trace \(last \d+ lines\):$)")));
    QVERIFY2(traceAt >= 0, qPrintable(text));
    const QStringList trace = lines.mid(traceAt + 1, lines.size() - traceAt - 2);
    QCOMPARE(lines[traceAt], QStringLiteral("trace (last %1 lines):").arg(trace.size()));
    static const QRegularExpression stamped(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (TX|RX): ((?:[0-9A-F]{2},)+)$)"));
    QStringList sent;
    qsizetype received = 0;
    for (const QString &line : trace) {
        const QRegularExpressionMatch m = stamped.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        if (m.captured(1) == QLatin1String("TX"))
            sent << m.captured(2);
        else
            ++received;
    }
    QStringList frames;
    for (const QByteArray &frame : std::as_const(m_frames))
        frames << traceBytes(frame);
    QCOMPARE(sent, frames);
    QCOMPARE(received > 0, !board.silent);
    QVERIFY2(trace.first().contains(QLatin1String("TX: 01,03,00,64,00,01,C5,D5,")),
             qPrintable(trace.first()));
}

void TestReport::unwritablePathIsRefused_data() {
    QTest::addColumn<QString>("path"); // under the test's directory
    QTest::addColumn<QString>("why");
    QTest::newRow("directory missing") << "missing/report.txt"
                                       << "does not exist";
    QTest::newRow("a directory") << "reports"
                                 << "it is a directory";
    QTest::newRow("under a regular file") << "plain/report.txt"
                                          << "is not a directory";
}

void TestReport::unwritablePathIsRefused() {
    QFETCH(QString, path);
    QFETCH(QString, why);
    startBoard({});
    QDir dir(m_dir.path());
    QVERIFY(dir.mkpath(QStringLiteral("reports")));
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QStringList before =
        dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    const QString target = dir.filePath(path);
    const QvdctlRun r = run({"report", target});
    QCOMPARE(r.code, 7);
    QVERIFY2(r.err.contains(QStringLiteral("cannot write the report to %1").arg(target)),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(why), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    // Found before the checks: nothing was sent, and nothing was left behind.
    QVERIFY(m_frames.isEmpty());
    QVERIFY(!QFileInfo(target).isFile());
    QCOMPARE(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    QVERIFY(QDir(dir.filePath(QStringLiteral("reports"))).isEmpty());
}

void TestReport::failedWriteLeavesNoFile() {
    // The path was fine when the run began; by the end a directory has taken
    // its place. The write fails whole: no file, no temporary left behind.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.txt"));
    ReportCommand command = reportCommand(path);
    QVERIFY(command.parsed.ok());
    QVERIFY(command.job.ok());
    const ParsedCommandLine &parsed = command.parsed.value();
    const std::unique_ptr<Job> job = std::move(command.job.value());
    auto port = std::make_unique<FakeSerialLink>();
    FakeSerialLink &fake = *port;
    BoardSimulator board;
    Console console;
    Session session(parsed.invocation.global, console, std::move(port));
    serve(session, fake, board);
    QSignalSpy ended(&session, &Session::ended);
    job->run(session);
    QVERIFY(QDir().mkdir(path));
    QVERIFY(ended.wait(10000));

    QCOMPARE(ended.first().first().toInt(), 7);
    QVERIFY2(session.endMessage().startsWith(QStringLiteral("cannot write the report to %1: ")
                                                 .arg(QFileInfo(path).absoluteFilePath())),
             qPrintable(session.endMessage()));
    QVERIFY(board.framesReceived() > 0); // the checks ran
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"report.txt"});
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(QDir(path).isEmpty());
}

void TestReport::specialAndFullTargets_data() {
    QTest::addColumn<QString>("target"); // a device, or a name under the test's directory
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("why"); // in the error output; empty: none
    QTest::addColumn<bool>("sent");   // the checks ran before the write
    // Refused before anything is sent, and left a FIFO: a reader-less FIFO
    // would block the open, a replaced one is gone.
    QTest::newRow("FIFO") << "fifo" << 7
                          << "it is a FIFO (named pipe), not a file; it was left as it is" << false;
    // A device is written in place, every write checked.
    QTest::newRow("/dev/full") << "/dev/full" << 7 << "writing failed: " + qt_error_string(ENOSPC)
                               << true;
    QTest::newRow("/dev/null") << "/dev/null" << 0 << QString() << true;
    // A full disk: the write fails half-way, the old report stays.
    QTest::newRow("full disk") << "report.txt" << 7
                               << "writing failed: " + qt_error_string(EFBIG) +
                                      "; the file there before is left as it was"
                               << true;
}

void TestReport::specialAndFullTargets() {
    QFETCH(QString, target);
    QFETCH(int, code);
    QFETCH(QString, why);
    QFETCH(bool, sent);
    startBoard({});
    QTemporaryDir dir;
    const bool device = target.startsWith(QLatin1String("/dev/"));
    const QString path = device ? target : dir.filePath(target);
    const QByteArray name = QFile::encodeName(path);
    const QByteArray oldReport = "the report of an earlier visit\n";
    long sizeLimit = 0;
    if (target == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    } else if (target == QLatin1String("report.txt")) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(oldReport);
        old.close();
        sizeLimit = 256;
    }
    struct stat before {};
    QCOMPARE(::lstat(name.constData(), &before), 0);

    const QvdctlRun r = run({"report", path}, sizeLimit);
    QCOMPARE(r.code, code);
    if (code == 0) {
        QVERIFY2(r.out.startsWith(QStringLiteral("report written to %1\n").arg(path)),
                 qPrintable(r.out));
    } else {
        QVERIFY2(r.err.contains(QStringLiteral("cannot write the report to %1: %2").arg(path, why)),
                 qPrintable(r.err));
        // Never said to be written when it was not.
        QVERIFY2(!r.out.contains(QLatin1String("written")), qPrintable(r.out));
    }
    QCOMPARE(!m_frames.isEmpty(), sent);
    // The same kind of thing as before, in the same place.
    struct stat after {};
    QCOMPARE(::lstat(name.constData(), &after), 0);
    QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    QCOMPARE(after.st_ino, before.st_ino);
    if (!device) {
        QCOMPARE(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList{target});
    }
    if (sizeLimit > 0) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), oldReport);
    }
}

void TestReport::reportWhenThePortFails_data() {
    QTest::addColumn<int>(
        "failure"); // SerialLink::OpenError at open; None: lost at the 3rd request
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("requests");
    QTest::newRow("port missing") << int(SerialLink::OpenError::NotFound) << "port-missing"
                                  << "not read (the port could not be opened)" << 0;
    QTest::newRow("port not permitted") << int(SerialLink::OpenError::Permission) << "permission"
                                        << "not read (the port could not be opened)" << 0;
    QTest::newRow("port lost during the checks")
        << int(SerialLink::OpenError::None) << "port-missing"
        << "not read (the port failed)" << 3;
}

void TestReport::reportWhenThePortFails() {
    // The run ends with the port's exit status and message, and the report is
    // written all the same: then it is most useful.
    QFETCH(int, failure);
    QFETCH(QString, verdict);
    QFETCH(QString, status);
    QFETCH(int, requests);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.txt"));
    ReportCommand command = reportCommand(path);
    QVERIFY(command.parsed.ok());
    QVERIFY(command.job.ok());
    const ParsedCommandLine &parsed = command.parsed.value();
    const std::unique_ptr<Job> job = std::move(command.job.value());
    auto port = std::make_unique<FakeSerialLink>();
    FakeSerialLink &fake = *port;
    const auto openError = static_cast<SerialLink::OpenError>(failure);
    if (openError != SerialLink::OpenError::None)
        fake.failNextOpen(QStringLiteral("cannot be opened"), openError);
    BoardSimulator board;
    Console console;
    Session session(parsed.invocation.global, console, std::move(port));
    serve(session, fake, board, openError == SerialLink::OpenError::None ? 3 : 0);
    QSignalSpy ended(&session, &Session::ended);
    job->run(session);
    QVERIFY(ended.wait(10000));

    QCOMPARE(ended.first().first().toInt(), 3);
    QVERIFY2(session.endMessage().contains(QLatin1String("port fake")),
             qPrintable(session.endMessage()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(field(lines, "verdict"), verdict);
    QCOMPARE(field(lines, "status"), status);
    QCOMPARE(field(lines, "requests"), QString::number(requests));
    QCOMPARE(field(lines, "port"), QStringLiteral("fake"));
    QVERIFY(lines.contains(
        QStringLiteral("trace (last %1 lines):").arg(requests * 2 - (requests > 0 ? 1 : 0))));
}

QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
