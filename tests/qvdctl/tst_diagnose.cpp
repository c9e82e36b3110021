// qvdctl diagnose against the simulated board with its faults: each gives its
// verdict, sentence and exit status.
#include "diagnosejob.h"
#include "qvdctlrun.h"
#include "sim/simulatorhost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QtTest>

using namespace qvd;

Q_DECLARE_METATYPE(qvd::SimSettings)

class TestDiagnose : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data();
    void verdicts();
    void missingPort();
    void portHeldByAnotherProgram();
    void adapterLatency_data();
    void adapterLatency();
};

namespace {
struct Run {
    int code = -1;
    QJsonObject json;
    QString err;
};

Run diagnose(const QStringList &args) {
    const QvdctlRun run = runQvdctl(args + QStringList{"--json", "diagnose"});
    return Run{run.code, QJsonDocument::fromJson(run.out.toUtf8()).object(), run.err};
}
} // namespace

Q_DECLARE_METATYPE(qvd::LineTiming)

void TestDiagnose::adapterLatency_data() {
    QTest::addColumn<LineTiming>("line");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("advice");
    using K = LineTiming::Kind;
    const QString timer = QStringLiteral("/sys/bus/usb-serial/devices/ttyUSB0/latency_timer");
    QTest::newRow("FTDI default 16 ms")
        << LineTiming{K::UsbAdapter, 16, timer} << "usb-adapter" << true;
    QTest::newRow("set to 1 ms") << LineTiming{K::UsbAdapter, 1, timer} << "usb-adapter" << false;
    QTest::newRow("timer unknown") << LineTiming{K::UsbAdapter, -1, {}} << "usb-adapter" << false;
    QTest::newRow("UART") << LineTiming{K::BuiltInUart, -1, {}} << "uart" << false;
    QTest::newRow("network") << LineTiming{K::Network, -1, {}} << "network" << false;
}

void TestDiagnose::adapterLatency() {
    QFETCH(LineTiming, line);
    QFETCH(QString, kind);
    QFETCH(bool, advice);
    QCOMPARE(ctl::lineKindCode(line), kind);
    const QString text = ctl::adapterLatencyAdvice(line);
    QCOMPARE(!text.isEmpty(), advice);
    if (advice)
        QVERIFY(text.contains(QStringLiteral("16 ms")) &&
                text.contains(QStringLiteral("echo 1 | sudo tee ") + line.latencyTimerPath));
}

void TestDiagnose::verdicts_data() {
    QTest::addColumn<SimSettings>("board");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("sentence"); // a part of it
    SimSettings quick;
    SimSettings late;
    late.answerDelayMs = 300;
    SimSettings elsewhere;
    elsewhere.address = 3;
    QTest::newRow("quick board") << quick << QStringList{} << "ok" << 0 << "answers";
    // Judged by the time-out every other command waits, 1000 ms unless given.
    SimSettings slower;
    slower.answerDelayMs = 400;
    QTest::newRow("answers in 400 ms, the default time-out")
        << slower << QStringList{} << "ok" << 0 << "answers";
    // The suggestion follows the late answers as the run measured them: on a busy
    // machine they come later than the board's 300 ms (checked below).
    QTest::newRow("answers 300 ms, a 200 ms time-out")
        << late << QStringList{"--timeout", "200"} << "late-answers" << 1 << "--timeout";
    QTest::newRow("board at another address")
        << elsewhere << QStringList{} << "other-address" << 1 << "Use --address 3";
    // Its answers come after the scan's time-out, while the next address is asked.
    SimSettings elsewhereLate = elsewhere;
    elsewhereLate.answerDelayMs = 300;
    QTest::newRow("board at another address, answering late")
        << elsewhereLate << QStringList{} << "other-address" << 1 << "Use --address 3";
    // Slower than a 200 ms time-out's late window: its answers come while later
    // requests wait.
    SimSettings slow;
    slow.answerDelayMs = 1300;
    QTest::newRow("answers in 1300 ms, a 200 ms time-out")
        << slow << QStringList{"--timeout", "200"} << "late-answers" << 1 << "--timeout";
    SimSettings lossy;
    lossy.silentFraction = 0.3;
    QTest::newRow("30 % of answers withheld")
        << lossy << QStringList{} << "answers-lost" << 1 << "termination";
}

void TestDiagnose::verdicts() {
    QFETCH(SimSettings, board);
    QFETCH(QStringList, options);
    QFETCH(QString, verdict);
    QFETCH(int, code);
    QFETCH(QString, sentence);
    SimulatorHost host(board);
    QVERIFY2(host.startPty(), qPrintable(host.errorString()));
    const Run r = diagnose(QStringList{"--port", host.portPath()} + options);
    QCOMPARE(r.json.value("verdict").toString(), verdict);
    QVERIFY2(r.json.value("sentence").toString().contains(sentence),
             qPrintable(r.json.value("sentence").toString()));
    QCOMPARE(r.json.value("address").toInt(), 1);
    // The simulator's port is a pseudo-terminal, and says so.
    QCOMPARE(r.json.value("line").toString(), QStringLiteral("pseudo-terminal"));
    QVERIFY(!r.json.contains("latency_timer_ms"));
    QVERIFY(r.json.value("counters").toObject().value("requests").toInt() > 0);
    QCOMPARE(r.code, code);
    if (verdict == QLatin1String("late-answers")) {
        // Half as long again as the late answers, which take the board's delay at
        // least, and what the sentence suggests; a wide upper bound, as the answer
        // times are measured on the wall clock of a machine that may be busy.
        const int suggested = r.json.value("suggested_timeout_ms").toInt();
        QVERIFY2(suggested >= board.answerDelayMs * 3 / 2 && suggested <= board.answerDelayMs * 4,
                 qPrintable(QString::number(suggested)));
        QVERIFY2(r.json.value("sentence")
                     .toString()
                     .contains(QStringLiteral("--timeout %1").arg(suggested)),
                 qPrintable(r.json.value("sentence").toString()));
    }
    if (verdict == QLatin1String("ok"))
        QVERIFY(r.json.contains(QStringLiteral("answer_ms")));
}

void TestDiagnose::missingPort() {
    const Run r = diagnose({"--port", "/dev/ttyQVD-not-there"});
    QCOMPARE(r.json.value("verdict").toString(), QStringLiteral("port-missing"));
    QCOMPARE(r.code, 3);
}

void TestDiagnose::portHeldByAnotherProgram() {
    SimulatorHost host(SimSettings{});
    QVERIFY2(host.startPty(), qPrintable(host.errorString()));
    // Another program has the port open (its lock, and the device opened exclusively).
    QSerialPort holder(host.portPath());
    QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    const Run r = diagnose({"--port", host.portPath()});
    QCOMPARE(r.json.value("verdict").toString(), QStringLiteral("port-busy"));
    const QString sentence = r.json.value("sentence").toString();
    QVERIFY2(sentence.contains(QStringLiteral("another program")), qPrintable(sentence));
    // Its lock file names this process.
    QVERIFY2(sentence.contains(QString::number(QCoreApplication::applicationPid())),
             qPrintable(sentence));
    // Never the advice about rights.
    QVERIFY2(!sentence.contains(QStringLiteral("dialout")) && !r.err.contains("dialout"),
             qPrintable(sentence + r.err));
    QCOMPARE(r.code, 3);
}

QTEST_GUILESS_MAIN(TestDiagnose)
#include "tst_diagnose.moc"
