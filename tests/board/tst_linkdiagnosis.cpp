// Each fault a line can have, played by the simulated board in simulated time,
// gives its verdict.
#include "fakeclock.h"
#include "board/boardsession.h"
#include "goldenframes.h"
#include "hexbytes.h"
#include "fakeseriallink.h"
#include "simulatedline.h"

#include <QtTest>

using namespace qvd;

Q_DECLARE_METATYPE(qvd::SimSettings)

namespace {

enum class Fault { None, Echo, NoPermission, PortGone };

struct Run {
    LinkFigures figures;
    bool opened = false;
};

Run diagnose(const SimSettings &settings, Fault fault, int requests = 40) {
    BoardSimulator board(settings);
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session(port, clock);
    if (fault == Fault::NoPermission)
        port.failNextOpen(QStringLiteral("Permission denied"), SerialLink::OpenError::Permission);
    if (fault == Fault::PortGone)
        port.failNextOpen(QStringLiteral("No such file or directory"),
                          SerialLink::OpenError::NotFound);
    Run run;
    run.opened = session.open(QStringLiteral("ttySIM"));
    if (!run.opened) {
        run.figures = session.diagnosis();
        return run;
    }
    if (fault == Fault::Echo) {
        QObject::connect(&session.link(), &ModbusLink::requestSent,
                         [&port](const Request &, const QByteArray &frame) { port.inject(frame); });
    }
    SimulatedLine line(port, clock, board);
    int sent = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        line.exchange();
        if (sent < requests && session.isIdle()) {
            session.readVersion();
            ++sent;
            continue;
        }
        const std::int64_t next = earliestWake({line.nextEventMs(), session.link().nextWakeMs()});
        if (next < 0)
            break;
        clock.advance(std::max<std::int64_t>(1, next - clock.nowMs()));
        session.link().poll();
    }
    run.figures = session.diagnosis();
    return run;
}

SimSettings board(int delayMs = 0) {
    SimSettings s;
    s.answerDelayMs = delayMs;
    return s;
}

} // namespace

class TestLinkDiagnosis : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data();
    void verdicts();
    void otherAddressOnceFound();
    void verdictCodes();
};

void TestLinkDiagnosis::verdicts_data() {
    QTest::addColumn<SimSettings>("settings");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("verdict");
    SimSettings silent = board();
    silent.silent = true;
    SimSettings elsewhere = board();
    elsewhere.address = 5;
    SimSettings corrupt = board(5);
    corrupt.corruptCrcFraction = 0.1;
    SimSettings jittery = board(5);
    jittery.randomChunks = true;
    QTest::newRow("quick board") << board(12) << int(Fault::None) << "ok";
    QTest::newRow("answers in pieces") << jittery << int(Fault::None) << "ok";
    QTest::newRow("silent") << silent << int(Fault::None) << "no-answer";
    QTest::newRow("another address") << elsewhere << int(Fault::None) << "no-answer";
    QTest::newRow("answers 300 ms late") << board(300) << int(Fault::None) << "late-answers";
    QTest::newRow("a tenth corrupted") << corrupt << int(Fault::None) << "damaged-answers";
    QTest::newRow("adapter echoes") << board(5) << int(Fault::Echo) << "echo";
    QTest::newRow("no permission") << board() << int(Fault::NoPermission) << "permission";
    QTest::newRow("port gone") << board() << int(Fault::PortGone) << "port-missing";
}

void TestLinkDiagnosis::verdicts() {
    QFETCH(SimSettings, settings);
    QFETCH(int, fault);
    QFETCH(QString, verdict);
    const Run run = diagnose(settings, static_cast<Fault>(fault));
    QCOMPARE(QString::fromLatin1(verdictCode(run.figures.verdict)), verdict);
    const LinkFigures &f = run.figures;
    if (verdict == QLatin1String("ok")) {
        // Pieces of a split answer come a few milliseconds apart.
        QVERIFY2(f.medianAnswerMs >= settings.answerDelayMs &&
                     f.medianAnswerMs <=
                         settings.answerDelayMs + 3 * BoardSimulator::kChunkGapMaxMs,
                 qPrintable(QString::number(f.medianAnswerMs)));
    } else if (verdict == QLatin1String("late-answers")) {
        QCOMPARE(f.lateAnswerMs, 300);
        QVERIFY2(f.suggestedTimeoutMs > 300 && f.suggestedTimeoutMs <= 500,
                 qPrintable(QString::number(f.suggestedTimeoutMs)));
    } else if (verdict == QLatin1String("damaged-answers")) {
        QVERIFY(f.damagedShare() > 0 && f.damagedShare() < 0.5);
    }
}

void TestLinkDiagnosis::otherAddressOnceFound() {
    LinkDiagnosis diagnosis;
    for (int i = 0; i < 3; ++i) {
        diagnosis.requestSent();
        diagnosis.timedOut();
    }
    QCOMPARE(diagnosis.figures().verdict, LinkVerdict::NoAnswer);
    diagnosis.otherAddressFound(5);
    QCOMPARE(diagnosis.figures().verdict, LinkVerdict::OtherAddress);
    QCOMPARE(diagnosis.figures().otherAddress, 5);
}

void TestLinkDiagnosis::verdictCodes() {
    QCOMPARE(QString::fromLatin1(verdictCode(LinkVerdict::DamagedAnswers)),
             QStringLiteral("damaged-answers"));
    QCOMPARE(QString::fromLatin1(verdictCode(LinkVerdict::PortMissing)),
             QStringLiteral("port-missing"));
}

QTEST_GUILESS_MAIN(TestLinkDiagnosis)
#include "tst_linkdiagnosis.moc"
