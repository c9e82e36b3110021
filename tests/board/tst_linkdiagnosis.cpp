// Each fault a line can have, played by the simulated board in simulated time,
// gives its verdict.
#include "fakeclock.h"
#include "link/modbuslink.h"
#include "board/boardsession.h"
#include "goldenframes.h"
#include "hexbytes.h"
#include "fakeseriallink.h"
#include "simulatedline.h"

#include <QtTest>

using namespace qvd;

// Lets SimSettings travel in QTest data columns.
Q_DECLARE_METATYPE(qvd::SimSettings)

namespace {

// Echo feeds each request frame back into the port. The other three make the fake port refuse the
// open with the given message and error kind.
enum class Fault { None, Echo, NoPermission, PortGone, PortBusy };

struct Run {
    LinkFigures figures;
    bool opened = false;
};

// Opens the session and sends readVersion each time the session is idle, until requests of them
// (40 by default) are out. It polls the link in simulated time and returns the session's
// diagnosis.
Run diagnose(const SimSettings &settings, Fault fault, int requests = 40) {
    BoardSimulator board(settings);
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session(port, clock);
    if (fault == Fault::NoPermission)
        port.failNextOpen(QStringLiteral("Permission denied"), SerialLink::OpenError::Permission);
    if (fault == Fault::PortBusy)
        port.failNextOpen(QStringLiteral("Permission error while locking the device"),
                          SerialLink::OpenError::Busy);
    if (fault == Fault::PortGone)
        port.failNextOpen(QStringLiteral("No such file or directory"),
                          SerialLink::OpenError::NotFound);
    Run run;
    run.opened = session.open(QStringLiteral("ttySIM"));
    // When the open fails no request is sent, and the diagnosis comes from the failed open alone.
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
        // A request goes out only when the session is idle, so requests never overlap. The
        // continue puts it on the line at the next pass, before any clock advance.
        if (sent < requests && session.isIdle()) {
            session.readVersion();
            ++sent;
            continue;
        }
        // Only the line and the link are woken here. The loop ends once neither has a wake left,
        // or after 100000 passes.
        const std::int64_t next = earliestWake({line.nextEventMs(), session.link().nextWakeMs()});
        if (next < 0)
            break;
        clock.advance(std::max<std::int64_t>(1, next - clock.nowMs()));
        session.link().poll();
    }
    run.figures = session.diagnosis();
    return run;
}

// Default settings with only the answer delay set.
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
    void okOnlyWhenNearlyAllAnswered_data();
    void okOnlyWhenNearlyAllAnswered();
    void verdictCodes();
    void answerTimes();
    void addressChange_data();
    void addressChange();
};

// Each row pairs a board and fault with the verdict code the diagnosis must reach. Unlike the line
// check, a board at address 5 is expected to give no-answer here; the other address is named only
// after otherAddressFound, as otherAddressOnceFound shows.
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
    QTest::newRow("port held by another program") << board() << int(Fault::PortBusy) << "port-busy";
    SimSettings lossy = board(5);
    lossy.silentFraction = 0.3;
    QTest::newRow("30 % of answers withheld") << lossy << int(Fault::None) << "answers-lost";
    SimSettings mostlyLost = board(5);
    mostlyLost.silentFraction = 0.73;
    QTest::newRow("73 % of answers withheld") << mostlyLost << int(Fault::None) << "answers-lost";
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
        // No jitter, so the late answer is exactly 300 ms. The suggestion must lie above 300 and
        // at most 500.
        QCOMPARE(f.lateAnswerMs, 300);
        QVERIFY2(f.suggestedTimeoutMs > 300 && f.suggestedTimeoutMs <= 500,
                 qPrintable(QString::number(f.suggestedTimeoutMs)));
    } else if (verdict == QLatin1String("damaged-answers")) {
        // With a tenth of answers corrupted, the damaged share must be above 0 and below half.
        QVERIFY(f.damagedShare() > 0 && f.damagedShare() < 0.5);
    } else if (verdict == QLatin1String("answers-lost")) {
        // The fraction answered is in the figures: some, and short of the rule for ok.
        QVERIFY2(f.answered > 0 && f.answeredShare() < LinkDiagnosis::kOkShare,
                 qPrintable(QString::number(f.answeredShare())));
        // Withheld answers must not be counted as damaged.
        QCOMPARE(f.damaged, 0);
    }
}

// Three silent requests give NoAnswer. A later otherAddressFound(5) turns it into OtherAddress,
// and names address 5, without any further request.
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

// 19 of 20 (95 %) is ok while 18 of 20 and 9 of 10 (90 %) are not, so kOkShare lies above 0.9 and
// at most 0.95. One damaged answer outweighs a full answer count.
void TestLinkDiagnosis::okOnlyWhenNearlyAllAnswered_data() {
    QTest::addColumn<int>("answered");
    QTest::addColumn<int>("lost");
    QTest::addColumn<bool>("damagedOne");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("all answered") << 20 << 0 << false << "ok";
    QTest::newRow("19 of 20 (95 %)") << 19 << 1 << false << "ok";
    QTest::newRow("18 of 20") << 18 << 2 << false << "answers-lost";
    QTest::newRow("1 of 20") << 1 << 19 << false << "answers-lost";
    QTest::newRow("9 of 10") << 9 << 1 << false << "answers-lost";
    QTest::newRow("none") << 0 << 10 << false << "no-answer";
    QTest::newRow("all answered, one damaged") << 20 << 0 << true << "damaged-answers";
}

void TestLinkDiagnosis::okOnlyWhenNearlyAllAnswered() {
    QFETCH(int, answered);
    QFETCH(int, lost);
    QFETCH(bool, damagedOne);
    QFETCH(QString, verdict);
    LinkDiagnosis diagnosis;
    // The lost ones spread evenly among the answered ones.
    const int total = answered + lost;
    for (int i = 0; i < total; ++i) {
        diagnosis.requestSent();
        // The damage is reported on the fourth request, before that same request is answered.
        if (damagedOne && i == 3)
            diagnosis.damagedBytes();
        // A request times out where the running quota lost·(i+1)/total steps up. Example: lost 2
        // of 20 steps at i = 9 (20/20 = 1 against 18/20 = 0) and at i = 19, so the two losses fall
        // halfway and at the end.
        if ((i + 1) * lost / total != i * lost / total)
            diagnosis.timedOut();
        else
            diagnosis.answered(10);
    }
    QCOMPARE(QString::fromLatin1(verdictCode(diagnosis.figures().verdict)), verdict);
}

void TestLinkDiagnosis::verdictCodes() {
    QCOMPARE(QString::fromLatin1(verdictCode(LinkVerdict::AnswersLost)),
             QStringLiteral("answers-lost"));
    QCOMPARE(QString::fromLatin1(verdictCode(LinkVerdict::PortBusy)), QStringLiteral("port-busy"));
    QCOMPARE(QString::fromLatin1(verdictCode(LinkVerdict::DamagedAnswers)),
             QStringLiteral("damaged-answers"));
    QCOMPARE(QString::fromLatin1(verdictCode(LinkVerdict::PortMissing)),
             QStringLiteral("port-missing"));
}

// Sorted, the five answers in time are 30, 40, 50, 60, 80, giving median 50 and slowest 80. The
// 450 ms answer after a time-out goes only to lateAnswerMs.
void TestLinkDiagnosis::answerTimes() {
    // The median and the slowest of the answers in time; a late one is apart.
    LinkDiagnosis d;
    for (const int ms : {30, 80, 50, 40, 60}) {
        d.requestSent();
        d.answered(ms);
    }
    d.requestSent();
    d.timedOut();
    d.lateAnswer(450);
    const LinkFigures f = d.figures();
    QCOMPARE(f.medianAnswerMs, 50);
    QCOMPARE(f.slowestAnswerMs, 80);
    QCOMPARE(f.lateAnswerMs, 450);
    // An empty diagnosis reports -1 as its slowest answer.
    QCOMPARE(LinkDiagnosis().figures().slowestAnswerMs, -1);
}

// Each row holds a script of events by request id, whether the change from 1 to 9 is still
// reported at the end, and the verdict.
void TestLinkDiagnosis::addressChange_data() {
    QTest::addColumn<QString>("script"); // send N, change N (1 -> 9 by request N), answer N, ...
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("verdict");

    QTest::newRow("answered command, then silence")
        << "send 1; change 1; answer 1; send 2; timeout 2; send 3; timeout 3" << true
        << "no-answer";
    QTest::newRow("unanswered command, then silence")
        << "send 1; change 1; timeout 1; send 2; timeout 2" << true << "no-answer";
    QTest::newRow("before any silence the verdict is the line's")
        << "send 1; change 1; answer 1" << true << "ok";
    QTest::newRow("an answer after it: the board is reached")
        << "send 1; change 1; answer 1; send 2; answer 2" << false << "ok";
    QTest::newRow("silence after the board was reached is no longer the change's")
        << "send 1; change 1; answer 1; send 2; answer 2; send 3; timeout 3; send 4; timeout 4"
        << false << "answers-lost";
    QTest::newRow("a late answer after it")
        << "send 1; change 1; answer 1; send 2; timeout 2; late 2" << false << "late-answers";
    // Request 1 was sent before the change at request 2, so its answer does not show the board
    // reached at its new address.
    QTest::newRow("an answer to a request sent before it")
        << "send 1; send 2; change 2; answer 1; send 3; timeout 3" << true << "no-answer";
    // clear keeps the change; only forgetAddressChange drops it, as the next row shows.
    QTest::newRow("kept when the port opens again")
        << "send 1; change 1; answer 1; clear; send 2; timeout 2" << true << "no-answer";
    QTest::newRow("forgotten on another line")
        << "send 1; change 1; answer 1; clear; forget; send 2; timeout 2" << false << "no-answer";
    QTest::newRow("an echo is still an echo")
        << "send 1; change 1; answer 1; send 2; echo 2; timeout 2" << true << "echo";
}

// After "Zmiana adresu" the board answers at its new address only: silence at
// the old one is that change's until a request after it is answered.
void TestLinkDiagnosis::addressChange() {
    QFETCH(QString, script);
    QFETCH(bool, kept);
    QFETCH(QString, verdict);
    LinkDiagnosis diagnosis;
    // Steps are split on ';', each into a verb and an optional id. For clear and forget, value(1)
    // yields an empty string, which toULongLong turns into 0. An unknown verb fails the test with
    // the step's text.
    for (const QString &step : script.split(u';')) {
        const QStringList words = step.trimmed().split(u' ');
        const QString &verb = words[0];
        const std::uint64_t id = words.value(1).toULongLong();
        if (verb == u"send")
            diagnosis.requestSent(id);
        else if (verb == u"change")
            diagnosis.addressChanged(1, 9, id);
        else if (verb == u"answer")
            diagnosis.answered(12, id);
        else if (verb == u"timeout")
            diagnosis.timedOut(id);
        else if (verb == u"late")
            diagnosis.lateAnswer(300, id);
        else if (verb == u"echo")
            diagnosis.echoed(id);
        else if (verb == u"clear")
            diagnosis.clear();
        else if (verb == u"forget")
            diagnosis.forgetAddressChange();
        else
            QFAIL(qPrintable(step));
    }
    const LinkFigures f = diagnosis.figures();
    // Both addresses read -1 once the change is no longer reported.
    QCOMPARE(f.changedFromAddress, kept ? 1 : -1);
    QCOMPARE(f.changedToAddress, kept ? 9 : -1);
    QCOMPARE(QString::fromLatin1(verdictCode(f.verdict)), verdict);
}

QTEST_GUILESS_MAIN(TestLinkDiagnosis)
#include "tst_linkdiagnosis.moc"
