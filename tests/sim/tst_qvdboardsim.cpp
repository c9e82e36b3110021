// The qvd-board-sim program end to end: started with --link, talked to by the
// wire core through the link, stopped by a signal; and its refusals.
#include "hexbytes.h"
#include "protocol/clock.h"
#include "protocol/frames.h"
#include "link/modbuslink.h"
#include "link/qtseriallink.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

constexpr int kWaitMs = 15000;
const QString kProgram = QStringLiteral(QVD_BOARD_SIM_PATH);

} // namespace

class TestQvdBoardSim : public QObject {
    Q_OBJECT

private slots:
    void servesTheWireCoreBehindItsLink_data();
    void servesTheWireCoreBehindItsLink();
    void refusals_data();
    void refusals();
    void conventions_data();
    void conventions();
};

void TestQvdBoardSim::conventions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // the start of stdout
    QTest::addColumn<QString>("err"); // contained in stderr

    QTest::newRow("--version") << QStringList{"--version"} << 0 << "qvd-board-sim " QVD_VERSION
                               << "";
    QTest::newRow("-V") << QStringList{"-V"} << 0 << "qvd-board-sim " QVD_VERSION << "";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: "
                            << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "Usage: "
                        << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "qvd-board-sim: Unknown option 'bogus'";
    QTest::newRow("-v is no option") << QStringList{"-v"} << 2 << ""
                                     << "qvd-board-sim: Unknown option 'v'";
    QTest::newRow("value missing") << QStringList{"--address"} << 2 << ""
                                   << "qvd-board-sim: Missing value after '--address'";
}

void TestQvdBoardSim::conventions() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcess sim;
    sim.start(kProgram, arguments);
    QVERIFY(sim.waitForFinished(kWaitMs));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), exitCode);
    const QString stdOut = QString::fromLocal8Bit(sim.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(sim.readAllStandardError());
    QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), qPrintable(stdOut));
    QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), qPrintable(stdErr));
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        for (const char *option : {"-V, --version", "-h, --help", "--verbose"})
            QVERIFY2(stdOut.contains(QLatin1String(option)), option);
        QVERIFY(!stdOut.contains(QLatin1String("-v,")));
    }
}

void TestQvdBoardSim::servesTheWireCoreBehindItsLink_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("stopped by SIGTERM") << int(SIGTERM);
    QTest::newRow("stopped by SIGINT") << int(SIGINT);
}

void TestQvdBoardSim::servesTheWireCoreBehindItsLink() {
    QFETCH(int, signal);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qvd"));
    QProcess sim;
    QByteArray out;
    connect(&sim, &QProcess::readyReadStandardOutput, this,
            [&] { out += sim.readAllStandardOutput(); });
    sim.start(kProgram, {QStringLiteral("--link"), path, QStringLiteral("--address"),
                         QStringLiteral("7"), QStringLiteral("--version-byte"),
                         QStringLiteral("123"), QStringLiteral("--verbose")});
    QVERIFY2(sim.waitForStarted(kWaitMs), qPrintable(sim.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(out.contains("board at address 7"), kWaitMs);
    QVERIFY(QFileInfo(path).isSymLink());

    {
        qvd::SteadyClock clock;
        qvd::QtSerialLink port;
        qvd::ModbusLink link(port, clock);
        QList<QByteArray> answers;
        connect(&link, &qvd::ModbusLink::answerReceived, this,
                [&](const qvd::Request &, const qvd::Answer &a) { answers.append(a.data); });
        QVERIFY2(port.open(path), qPrintable(port.errorString()));

        QVERIFY(link.SendRequest(7, qvd::Function::ReadHolding, 100, qvd::readPayload(1)).ok());
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, kWaitMs);
        QCOMPARE(spacedHex(answers[0]), spacedHex(hex("02 7B 00"))); // version 1.23, mode "Mod Bus"
        QVERIFY(
            link.SendRequest(7, qvd::Function::WriteMultiple, 1, qvd::writePayload(0x0123)).ok());
        QVERIFY(link.SendRequest(7, qvd::Function::ReadHolding, 1, qvd::readPayload(1)).ok());
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, kWaitMs);
        QCOMPARE(spacedHex(answers[2]), spacedHex(hex("02 01 23")));
    }
    // -v shows the frames both ways.
    QTRY_VERIFY_WITH_TIMEOUT(out.contains("out 07 03 02 01 23"), kWaitMs);
    QVERIFY2(out.contains("in  07 03 00 64 00 01"), out.constData());
    QVERIFY2(out.contains("out 07 03 02 7B 00"), out.constData());

    QCOMPARE(::kill(pid_t(sim.processId()), signal), 0);
    QVERIFY(sim.waitForFinished(kWaitMs));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(path).isSymLink());
}

void TestQvdBoardSim::refusals_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("link path is a file")
        << QStringLiteral("file") << QStringList{QStringLiteral("--link")}
        << QStringLiteral("already exists");
    // A link that leads somewhere: another simulator's, running.
    QTest::newRow("link of a running simulator")
        << QStringLiteral("live link") << QStringList{QStringLiteral("--link")}
        << QStringLiteral("another simulator is running on it");
    QTest::newRow("missing device")
        << QString() << QStringList{QStringLiteral("--device"), QStringLiteral("/dev/qvd-none")}
        << QStringLiteral("no such serial device");
    QTest::newRow("address 0") << QString()
                               << QStringList{QStringLiteral("--address"), QStringLiteral("0")}
                               << QStringLiteral("--address");
    QTest::newRow("fraction above 1")
        << QString() << QStringList{QStringLiteral("--corrupt-fraction"), QStringLiteral("1.5")}
        << QStringLiteral("--corrupt-fraction");
}

void TestQvdBoardSim::refusals() {
    QFETCH(QString, what);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("someone-elses"));
    if (what == QLatin1String("file")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
        f.close();
        arguments.append(file);
    }
    if (what == QLatin1String("live link")) {
        const QString target = dir.filePath(QStringLiteral("pty"));
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(QFile::link(target, file));
        arguments.append(file);
    }
    QProcess sim;
    sim.start(kProgram, arguments);
    QVERIFY(sim.waitForFinished(kWaitMs));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QVERIFY(sim.exitCode() != 0);
    const QString error = QString::fromLocal8Bit(sim.readAllStandardError());
    QVERIFY2(error.contains(message), qPrintable(error));
    if (what == QLatin1String("file")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me"));
    }
}

QTEST_GUILESS_MAIN(TestQvdBoardSim)
#include "tst_qvdboardsim.moc"
