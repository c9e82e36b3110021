// The line check against the simulated board in simulated time: slow boards
// are told from damaged ones, answers are paired with the request they answer
// however late, lost answers never make the verdict ok. Fixed cases first, then
// hundreds of random boards with the invariants that must hold for each.
#include "fakeclock.h"
#include "link/modbuslink.h"
#include "board/boardsession.h"
#include "board/linecheck.h"
#include "fakeseriallink.h"
#include "simulatedline.h"

#include <QtTest>
#include <random>

using namespace qvd;

// Registers SimSettings with Qt's metatype system, so QTest data columns can carry it by value.
Q_DECLARE_METATYPE(qvd::SimSettings)

namespace {

// One simulated board: its fixed behaviour plus the delay scheme that runCheck draws from anew for
// each request.
struct Board {
    SimSettings settings;
    int latencyMs = 0; // each answer leaves this long after its request ...
    int jitterMs = 0;  // ... plus a random 0 to this many ms
};

// What one check leaves behind. The check's own result sits beside counts taken from the simulator
// and the frameSent handler, so a test can compare the verdict with what the board was really told
// to do.
struct CheckRun {
    LineCheckResult result;
    // Set by the finished signal. runCheck clears it again if the session is not restored, so
    // false covers both a check that never ended and one that left the session changed.
    bool finished = false;
    std::int64_t tookMs = 0;
    int maxDelayMs = 0; // the slowest answer the board was told to give
    int answersDropped = 0;
    int answersCorrupted = 0;
    int requests = 0;
};

// Runs one LineCheck to its end in simulated time. The seed drives only the per-request jitter,
// while the board's own randomness comes from its settings. With echo set, every request frame is
// pushed back into the port as it is sent.
CheckRun runCheck(const Board &b, int userTimeoutMs, quint32 seed, bool echo = false) {
    BoardSimulator board(b.settings);
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session(port, clock);
    session.open(QStringLiteral("ttySIM"));
    // The user's time-out is set before the check starts, so that the test after the loop can tell
    // whether it was put back.
    session.setResponseTimeout(std::chrono::milliseconds(userTimeoutMs));
    SimulatedLine line(port, clock, board);
    CheckRun run;
    std::mt19937 rng(seed);
    // A distribution over 0 to 0 is valid and always yields 0, so a board without jitter answers
    // after exactly latencyMs.
    std::uniform_int_distribution<int> jitter(0, b.jitterMs);
    // Each request gets its own delay, set as it goes on the line.
    QObject::connect(&session, &BoardSession::frameSent, [&] {
        // Copy, change and set back, so only answerDelayMs changes. Example: latency 1300 and
        // jitter 100 with a draw of 40 give this request 1340 ms, and maxDelayMs becomes 1340 if
        // nothing before was slower.
        SimSettings s = board.settings();
        s.answerDelayMs = b.latencyMs + jitter(rng);
        board.setSettings(s);
        run.maxDelayMs = std::max(run.maxDelayMs, s.answerDelayMs);
        ++run.requests;
    });
    // The adapter hands each frame straight back, as it leaves.
    if (echo)
        QObject::connect(&session.link(), &ModbusLink::requestSent,
                         [&port](const Request &, const QByteArray &frame) { port.inject(frame); });
    LineCheck check(session, userTimeoutMs);
    QObject::connect(&check, &LineCheck::finished, [&] { run.finished = true; });
    // start() may emit finished before it returns, as closedPortEndsAtOnce shows, so the loop
    // tests run.finished before its first pass.
    check.start();
    // Each pass delivers pending bytes, lets session and check act, then jumps the clock to the
    // earliest wake any of the three asks for. The guard caps the passes at 200000, so a check
    // that never finishes still returns, with finished false.
    for (int guard = 0; guard < 200000 && !run.finished; ++guard) {
        line.exchange();
        session.poll();
        check.poll();
        line.exchange(); // what the check sent just now reaches the board at once
        if (run.finished)
            break;
        const std::int64_t next =
            earliestWake({line.nextEventMs(), session.nextWakeMs(), check.nextWakeMs()});
        // A negative earliest wake ends the loop at once, leaving finished as it stands.
        if (next < 0)
            break;
        // Advancing by at least 1 ms keeps the clock moving when a wake time is already due, so
        // the loop cannot spin at one instant.
        clock.advance(std::max<std::int64_t>(1, next - clock.nowMs()));
    }
    run.result = check.result();
    run.tookMs = clock.nowMs();
    run.answersDropped = board.answersDropped();
    run.answersCorrupted = board.answersCorrupted();
    // The session is left as it was found.
    if (session.responseTimeout().count() != userTimeoutMs || session.address() != 1)
        run.finished = false;
    return run;
}

// A board with default settings and only a delay scheme; callers add faults to its settings
// afterwards.
Board clean(int latencyMs, int jitterMs = 0) {
    Board b;
    b.latencyMs = latencyMs;
    b.jitterMs = jitterMs;
    return b;
}

// One-line summary for failure messages. The last figure is what the board was told, so it can be
// set against the suggestion.
QString describe(const CheckRun &run) {
    const LinkFigures &f = run.result.figures;
    return QStringLiteral("%1: %2 exchanges, %3 answered, %4 timed out, %5 late (slowest %6 ms), "
                          "%7 damaged, suggestion %8 ms, board's slowest %9 ms")
        .arg(QLatin1String(verdictCode(f.verdict)))
        .arg(f.exchanges)
        .arg(f.answered)
        .arg(f.timedOut)
        .arg(f.late)
        .arg(f.lateAnswerMs)
        .arg(f.damaged)
        .arg(f.suggestedTimeoutMs)
        .arg(run.maxDelayMs);
}

} // namespace

class TestLineCheck : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data();
    void verdicts();
    void versionIsTheBoards();
    void closedPortEndsAtOnce();
    void cleanBoardsOfAnySpeed();
    void lostAnswersNeverMakeItOk();
    void damagedAnswersNeverMakeItOk();
};

// Fixed boards, each checked against a 200 ms user time-out with no jitter. Every board from 700
// to 2500 ms is slower than 200 ms, so each must be found late rather than lost, also when its
// answers come in pieces.
void TestLineCheck::verdicts_data() {
    QTest::addColumn<SimSettings>("settings");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<QString>("verdict");
    SimSettings plain;
    SimSettings silent;
    silent.silent = true;
    SimSettings elsewhere;
    elsewhere.address = 3;
    SimSettings pieces;
    pieces.randomChunks = true;
    SimSettings lossy;
    lossy.silentFraction = 0.3;
    QTest::newRow("quick board") << plain << 10 << false << "ok";
    QTest::newRow("answers in pieces") << pieces << 10 << false << "ok";
    QTest::newRow("700 ms board") << plain << 700 << false << "late-answers";
    QTest::newRow("900 ms board") << plain << 900 << false << "late-answers";
    QTest::newRow("1300 ms board") << plain << 1300 << false << "late-answers";
    QTest::newRow("2500 ms board") << plain << 2500 << false << "late-answers";
    QTest::newRow("1300 ms board in pieces") << pieces << 1300 << false << "late-answers";
    QTest::newRow("silent") << silent << 0 << false << "no-answer";
    QTest::newRow("another address") << elsewhere << 0 << false << "other-address";
    QTest::newRow("another address, 300 ms") << elsewhere << 300 << false << "other-address";
    QTest::newRow("30 % withheld") << lossy << 10 << false << "answers-lost";
    QTest::newRow("adapter echoes") << plain << 10 << true << "echo";
}

void TestLineCheck::verdicts() {
    QFETCH(SimSettings, settings);
    QFETCH(int, latencyMs);
    QFETCH(bool, echo);
    QFETCH(QString, verdict);
    Board b;
    b.settings = settings;
    b.latencyMs = latencyMs;
    // Board's jitterMs stays 0 here, so seed 1 changes nothing for these rows.
    const CheckRun run = runCheck(b, 200, 1, echo);
    QVERIFY(run.finished);
    QCOMPARE(QString::fromLatin1(verdictCode(run.result.figures.verdict)), verdict);
    const LinkFigures &f = run.result.figures;
    // A late board needs both the suggestion and the late answer seen to reach its delay; the 1300
    // ms row, for example, needs a suggestion of at least 1300.
    if (verdict == QLatin1String("late-answers")) {
        QVERIFY2(f.suggestedTimeoutMs >= latencyMs, qPrintable(describe(run)));
        QVERIFY2(f.lateAnswerMs >= latencyMs, qPrintable(describe(run)));
    }
    // The board set to address 3 must be reported at 3.
    if (verdict == QLatin1String("other-address"))
        QCOMPARE(f.otherAddress, 3);
    // A minute of the line at most, even when nothing answers.
    QVERIFY2(run.tookMs < 60000, qPrintable(QString::number(run.tookMs)));
}

void TestLineCheck::versionIsTheBoards() {
    // Version 1.23 in mode 2, read from a board too slow for the user's time-out.
    Board b = clean(1300);
    b.settings.firmwareVersion = 123;
    // The version byte must come through although every answer takes 1300 ms against a 200 ms
    // time-out. Seed 7 is unused, since jitter is 0.
    const CheckRun run = runCheck(b, 200, 7);
    QVERIFY(run.result.firmware.has_value());
    QCOMPARE(run.result.firmware->version(), QStringLiteral("1.23"));
    QCOMPARE(run.result.firmware->versionByte, 123);
}

// The session is never opened, so no line or clock is needed. start() must emit finished exactly
// once before returning, with portLost set and verdict PortMissing.
void TestLineCheck::closedPortEndsAtOnce() {
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session(port, clock);
    LineCheck check(session, 200);
    QSignalSpy finished(&check, &LineCheck::finished);
    check.start();
    QCOMPARE(finished.size(), 1);
    QVERIFY(check.result().portLost);
    QCOMPARE(check.result().figures.verdict, LinkVerdict::PortMissing);
}

void TestLineCheck::cleanBoardsOfAnySpeed() {
    // Boards from quick to 2.5 s, each answer with its own jitter, against the
    // time-outs a user may work with.
    constexpr int kBoards = 300;
    const int timeouts[] = {200, 500, 1000};
    std::mt19937 rng(20);
    std::uniform_int_distribution<int> latency(0, 2500);
    std::uniform_int_distribution<int> jitter(0, 100);
    std::uniform_int_distribution<int> pickTimeout(0, 2);
    std::uniform_int_distribution<int> coin(0, 1);
    int late = 0;
    int ok = 0;
    for (int i = 0; i < kBoards; ++i) {
        // Each board draws latency from 0 to 2500 ms and jitter from 0 to 100 ms, and is chunked
        // half the time. Board seed i + 1 and check seed i keep the chunking draws apart from the
        // jitter draws.
        Board b = clean(latency(rng), jitter(rng));
        b.settings.randomChunks = coin(rng) == 1;
        b.settings.seed = static_cast<quint32>(i + 1);
        const int timeout = timeouts[pickTimeout(rng)];
        const CheckRun run = runCheck(b, timeout, static_cast<quint32>(i));
        const LinkFigures &f = run.result.figures;
        const QString what = QStringLiteral("board %1 (%2 + %3 ms, time-out %4): %5")
                                 .arg(i)
                                 .arg(b.latencyMs)
                                 .arg(b.jitterMs)
                                 .arg(timeout)
                                 .arg(describe(run));
        QVERIFY2(run.finished, qPrintable(what));
        // Slow is never damaged nor lost.
        QVERIFY2(f.verdict == LinkVerdict::Ok || f.verdict == LinkVerdict::LateAnswers,
                 qPrintable(what));
        // Answers always in time (the pieces of a split answer add a few ms): ok.
        if (b.latencyMs + b.jitterMs + 3 * BoardSimulator::kChunkGapMaxMs < timeout)
            QVERIFY2(f.verdict == LinkVerdict::Ok, qPrintable(what));
        // Always too slow: late answers, and a suggestion they all fit in.
        if (b.latencyMs > timeout)
            QVERIFY2(f.verdict == LinkVerdict::LateAnswers, qPrintable(what));
        if (f.verdict == LinkVerdict::LateAnswers) {
            // The suggestion must cover the slowest delay actually drawn, for example at least
            // 2540 after a draw of 2540. It must also exceed the user's time-out.
            QVERIFY2(f.suggestedTimeoutMs >= run.maxDelayMs, qPrintable(what));
            QVERIFY2(f.suggestedTimeoutMs > timeout, qPrintable(what));
            ++late;
        } else {
            ++ok;
        }
        QVERIFY2(run.result.firmware.has_value(), qPrintable(what));
        QVERIFY2(run.tookMs < 60000, qPrintable(what));
    }
    // Both kinds of board came up, or the run proves little.
    QVERIFY(late > kBoards / 4);
    QVERIFY(ok > kBoards / 10);
}

void TestLineCheck::lostAnswersNeverMakeItOk() {
    constexpr int kBoards = 200;
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> latency(0, 2500);
    std::uniform_real_distribution<double> loss(0.02, 0.8);
    std::uniform_int_distribution<int> coin(0, 1);
    int lost = 0;
    for (int i = 0; i < kBoards; ++i) {
        // Half of them quick, so that the loss alone decides.
        Board b = clean(coin(rng) == 1 ? 10 : latency(rng), 20);
        b.settings.silentFraction = loss(rng);
        b.settings.seed = static_cast<quint32>(1000 + i);
        const CheckRun run = runCheck(b, 200, static_cast<quint32>(i));
        const LinkFigures &f = run.result.figures;
        const QString what = QStringLiteral("board %1 (%2 ms, %3 % withheld, %4 of %5): %6")
                                 .arg(i)
                                 .arg(b.latencyMs)
                                 .arg(qRound(b.settings.silentFraction * 100))
                                 .arg(run.answersDropped)
                                 .arg(run.requests)
                                 .arg(describe(run));
        QVERIFY2(run.finished, qPrintable(what));
        // Only a board that really dropped an answer must not be ok; at a low fraction a board may
        // drop none.
        if (run.answersDropped > 0) {
            ++lost;
            QVERIFY2(f.verdict != LinkVerdict::Ok, qPrintable(what));
        }
        // Lost is not damaged.
        QVERIFY2(f.verdict != LinkVerdict::DamagedAnswers, qPrintable(what));
        // A quick board that answered some requests must be AnswersLost exactly. One that answered
        // none is left free, since it may read as no answer.
        if (b.latencyMs == 10 && run.answersDropped > 0 && f.answered > 0)
            QVERIFY2(f.verdict == LinkVerdict::AnswersLost, qPrintable(what));
    }
    // More than 100 of the 200 boards must have dropped at least one answer.
    QVERIFY(lost > kBoards / 2);
}

void TestLineCheck::damagedAnswersNeverMakeItOk() {
    constexpr int kBoards = 200;
    std::mt19937 rng(22);
    std::uniform_int_distribution<int> latency(0, 2500);
    std::uniform_real_distribution<double> damage(0.02, 0.5);
    int damaged = 0;
    for (int i = 0; i < kBoards; ++i) {
        Board b = clean(latency(rng), 50);
        b.settings.corruptCrcFraction = damage(rng);
        b.settings.seed = static_cast<quint32>(2000 + i);
        const CheckRun run = runCheck(b, 200, static_cast<quint32>(i));
        const LinkFigures &f = run.result.figures;
        const QString what = QStringLiteral("board %1 (%2 ms, %3 of %4 damaged): %5")
                                 .arg(i)
                                 .arg(b.latencyMs)
                                 .arg(run.answersCorrupted)
                                 .arg(run.requests)
                                 .arg(describe(run));
        QVERIFY2(run.finished, qPrintable(what));
        // Damage must show whatever the board's latency: a slow board that also corrupts answers
        // is neither ok nor free of damaged counts.
        if (run.answersCorrupted > 0) {
            ++damaged;
            QVERIFY2(f.verdict != LinkVerdict::Ok, qPrintable(what));
            QVERIFY2(f.damaged > 0, qPrintable(what));
        }
    }
    // More than 100 of the 200 boards must really have corrupted an answer.
    QVERIFY(damaged > kBoards / 2);
}

QTEST_GUILESS_MAIN(TestLineCheck)
#include "tst_linecheck.moc"
