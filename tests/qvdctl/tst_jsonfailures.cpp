// Every qvdctl command's failure paths with --json: what goes to stdout is
// JSON, one object a line, and a failure is told there (an error object, or
// the verdict of diagnose and report) with its reason; and a reader that goes
// away ends the run quietly.
#include "firmwareimage.h"
#include "qvdctlrun.h"
#include "sim/simulatorhost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

using namespace qvd;

// Fixture for the failure rows: init gives each row a fresh simulated board on a pty, and cleanup
// drops it. m_dir lives as long as the test object, so every row shares one temporary directory.
class TestJsonFailures : public QObject {
    Q_OBJECT
private slots:
    void init();
    // Resetting here means the next row's init never finds the previous board still alive.
    void cleanup() { m_board.reset(); }
    void everyCommandFails_data();
    void everyCommandFails();
    void monitorIntoAClosedPipe();

private:
    std::unique_ptr<SimulatorHost> m_board;
    QTemporaryDir m_dir;
};

void TestJsonFailures::init() {
    m_board = std::make_unique<SimulatorHost>(SimSettings{});
    // If the pty cannot be opened, the row stops before qvdctl runs, and the simulator's own error
    // string becomes the failure message.
    QVERIFY2(m_board->startPty(), qPrintable(m_board->errorString()));
}

// Exit codes the rows expect, by kind: usage 2, no-answer 1, port 3, bad-firmware 4, output-lost
// 7. PORT and DIR in the arguments are placeholders, filled in by everyCommandFails.
void TestJsonFailures::everyCommandFails_data() {
    QTest::addColumn<QStringList>("args"); // PORT: the simulator's; DIR: a directory of the test's
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("kind");   // the error's kind, or "verdict:" and the verdict
    QTest::addColumn<QString>("reason"); // a part of the message or sentence

    // Rows built on `silent` talk to address 9 with a 50 ms timeout and expect a no-answer error
    // whose message names that address.
    const QStringList silent{"--port", "PORT", "--address", "9", "--timeout", "50"};
    // Rows built on `missing` expect exit code 3, and the message names the path as given.
    const QStringList missing{"--port", "/dev/ttyQVD-not-there"};
    QTest::newRow("ports: too many arguments") << QStringList{"ports", "x"} << 2 << "usage"
                                               << "too many arguments";
    QTest::newRow("help: unknown command") << QStringList{"help", "frob"} << 2 << "usage"
                                           << "unknown command 'frob'";
    QTest::newRow("info: no port") << QStringList{"info"} << 2 << "usage"
                                   << "no port given";
    QTest::newRow("info: missing port") << missing + QStringList{"info"} << 3 << "port"
                                        << "/dev/ttyQVD-not-there";
    // A bare name is a device under /dev, and the message says which.
    QTest::newRow("info: a bare name")
        << QStringList{"--port", "ttyQVD-bare", "info"} << 3 << "port"
        << "no port /dev/ttyQVD-bare (a bare name means a device "
           "under /dev";
    QTest::newRow("info: silent") << silent + QStringList{"info"} << 1 << "no-answer"
                                  << "no answer from address 9";
    QTest::newRow("status: silent") << silent + QStringList{"status"} << 1 << "no-answer"
                                    << "status block read";
    QTest::newRow("read: bad register")
        << QStringList{"--port", "PORT", "read", "12345"} << 2 << "usage"
        << "register 12345";
    QTest::newRow("read: silent") << silent + QStringList{"read", "1"} << 1 << "no-answer"
                                  << "read of register 1";
    QTest::newRow("write: silent") << silent + QStringList{"write", "1", "7"} << 1 << "no-answer"
                                   << "write of 7 to register 1";
    QTest::newRow("display: bad modes")
        << QStringList{"--port", "PORT", "display", "5", "--modes", "x,y,z"} << 2 << "usage"
        << "'x'";
    QTest::newRow("display: silent") << silent + QStringList{"display", "5"} << 1 << "no-answer"
                                     << "address 9";
    QTest::newRow("leds: bad value")
        << QStringList{"--port", "PORT", "leds", "0", "0", "0", "0", "0", "0", "0", "9"} << 2
        << "usage"
        << "'9'";
    QTest::newRow("outputs: silent")
        << silent + QStringList{"outputs", "1", "0"} << 1 << "no-answer"
        << "address 9";
    QTest::newRow("pulse: silent") << silent + QStringList{"pulse", "vacuum"} << 1 << "no-answer"
                                   << "address 9";
    QTest::newRow("mode: bad mode")
        << QStringList{"--port", "PORT", "mode", "turbo"} << 2 << "usage"
        << "'turbo'";
    QTest::newRow("mode: silent") << silent + QStringList{"mode"} << 1 << "no-answer"
                                  << "address 9";
    QTest::newRow("reset: silent") << silent + QStringList{"reset"} << 1 << "no-answer"
                                   << "address 9";
    QTest::newRow("set-address: silent")
        << silent + QStringList{"set-address", "5"} << 1 << "no-answer"
        << "address 9";
    // Neither address 7 nor 8 answers. The message is only required to contain the range's first
    // address.
    QTest::newRow("scan: nothing answers")
        << QStringList{"--port", "PORT", "scan", "--from", "7", "--to", "8"} << 1 << "no-answer"
        << "7";
    QTest::newRow("monitor: missing port") << missing + QStringList{"monitor"} << 3 << "port"
                                           << "/dev/ttyQVD-not-there";
    // Diagnose and report do not print an error object. The "verdict:" prefix sends these rows to
    // the verdict branch of everyCommandFails, where the reason is looked for in "sentence".
    QTest::newRow("diagnose: missing port")
        << missing + QStringList{"diagnose"} << 3 << "verdict:port-missing"
        << "/dev/ttyQVD-not-there";
    // After DIR is replaced, the path runs through a subdirectory "none" that is never created.
    // This is the only row expecting code 7.
    QTest::newRow("report: no such directory")
        << QStringList{"--port", "PORT", "report", "DIR/none/r.txt"} << 7 << "output-lost"
        << "does not exist";
    QTest::newRow("report: missing port")
        << missing + QStringList{"report", "DIR/r.txt"} << 3 << "verdict:port-missing"
        << "/dev/ttyQVD-not-there";
    QTest::newRow("flash: missing file")
        << QStringList{"--port", "PORT", "flash", "--yes", "DIR/none.qvx"} << 4 << "bad-firmware"
        << "No such file";
    // one.qvx is written with the single byte "q" before every row's run, which gives the "1 byte
    // long" message.
    QTest::newRow("flash: a file of one byte")
        << QStringList{"--port", "PORT", "flash", "--yes", "DIR/one.qvx"} << 4 << "bad-firmware"
        << "is not a firmware file: it is 1 byte long";
    // good.qvx holds a firmware image built by firmwareBytes(1), so the failure comes from the
    // silent address and not from the file.
    QTest::newRow("flash: no board")
        << silent + QStringList{"flash", "--yes", "DIR/good.qvx"} << 1 << "no-answer"
        << "nothing was sent";
}

void TestJsonFailures::everyCommandFails() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // Later rows write into m_dir, so an invalid directory would otherwise surface as misleading
    // file errors.
    QVERIFY(m_dir.isValid());
    {
        QFile one(m_dir.filePath(QStringLiteral("one.qvx")));
        QVERIFY(one.open(QIODevice::WriteOnly) && one.write("q") == 1);
        QVERIFY(writeFirmwareFile(m_dir.filePath(QStringLiteral("good.qvx")), firmwareBytes(1)));
    }
    // replaceInStrings replaces substrings, so "DIR/none/r.txt" becomes the temporary path
    // followed by "/none/r.txt".
    args.replaceInStrings(QStringLiteral("PORT"), m_board->portPath());
    args.replaceInStrings(QStringLiteral("DIR"), m_dir.path());
    // --json goes first, ahead of every global option the row gives.
    const QvdctlRun r = runQvdctl(QStringList{"--json"} + args);
    QCOMPARE(r.code, code);
    // Every line of stdout is one JSON object.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // An empty stdout fails here, with stderr as the message to show why.
    QVERIFY2(!lines.isEmpty(), qPrintable(r.err));
    for (const QString &line : lines) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(line));
    }
    const QJsonObject last = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    // mid(8) strips the eight characters of "verdict:", leaving e.g. "port-missing". Only the last
    // line is checked, so verdict commands may print earlier lines.
    if (kind.startsWith(QLatin1String("verdict:"))) {
        QCOMPARE(last.value("verdict").toString(), kind.mid(8));
        QVERIFY2(last.value("sentence").toString().contains(reason), qPrintable(lines.last()));
        return;
    }
    // An error object must be the only thing on stdout, with no progress lines before it.
    QCOMPARE(lines.size(), 1);
    // The default of -1 makes a missing or non-numeric exit_code fail, since no row expects -1.
    QCOMPARE(last.value("exit_code").toInt(-1), code);
    const QJsonObject error = last.value("error").toObject();
    QCOMPARE(error.value("kind").toString(), kind);
    const QString message = error.value("message").toString();
    QVERIFY2(message.contains(reason), qPrintable(message));
    // The same message on stderr, as without --json.
    QVERIFY2(r.err.contains(QStringLiteral("qvdctl: ") + message), qPrintable(r.err));
}

// head exits after the first line monitor prints. Any later write from monitor then goes into a
// pipe with no reader.
void TestJsonFailures::monitorIntoAClosedPipe() {
    // qvdctl monitor | head -n 1
    QProcess head;
    QProcess monitor;
    // The pipe has to be set before either process starts. Starting head first gives it the read
    // end before monitor can write.
    monitor.setStandardOutputProcess(&head);
    head.start(QStringLiteral("head"), {"-n", "1"});
    // This run uses no --json, only the 20 ms polling interval against the live simulated board.
    monitor.start(QStringLiteral(QVDCTL_PATH),
                  {"--port", m_board->portPath(), "monitor", "--interval", "20"});
    // A timeout here means monitor never printed a first line for head to take.
    QVERIFY(head.waitForFinished(20000));
    QCOMPARE(head.readAllStandardOutput().count('\n'), 1);
    // The next line has no reader.
    m_board->board().setReg(5, 4);
    const QvdctlRun r = finishQvdctl(monitor, 20000);
    // Ended as SIGPIPE ends a program, as the exit statuses say, with no message.
    QCOMPARE(monitor.exitStatus(), QProcess::CrashExit);
    QCOMPARE(monitor.exitCode(), SIGPIPE);
    // An empty stderr shows the broken pipe ends the run without any qvdctl message.
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
}

// No GUI application object is made, since neither process needs one.
QTEST_GUILESS_MAIN(TestJsonFailures)
#include "tst_jsonfailures.moc"
