// The tests' simulated time: the clock jumps from one moment waited for to the
// next, every party sees each of them, runFor ends exactly where it says and
// runUntil stops at its limit; the simulated line carries the board's answer
// at its due time, and a cut line loses what was on its way either way.
#include "goldenframes.h"
#include "simulatedtime.h"

#include <QSignalSpy>
#include <QtTest>
#include <deque>

using namespace qvd;

namespace {

// Waits for the moments given; records when it was polled at or past each.
struct Party {
    explicit Party(const FakeClock &c, std::initializer_list<std::int64_t> wakes)
        : clock(c), due(wakes) {}
    void poll() {
        while (!due.empty() && clock.nowMs() >= due.front()) {
            seen.append(clock.nowMs());
            due.pop_front();
        }
    }
    std::int64_t nextWakeMs() const { return due.empty() ? -1 : due.front(); }

    const FakeClock &clock;
    std::deque<std::int64_t> due;
    QList<std::int64_t> seen;
};

} // namespace

class TestSimulatedTime : public QObject {
    Q_OBJECT
private slots:
    void runForSeesEveryWakeAndEndsExactly();
    void runUntil_data();
    void runUntil();
    void lineCarriesTheAnswerAtItsTime();
    void cutLineLosesWhatWasOnItsWay_data();
    void cutLineLosesWhatWasOnItsWay();
};

void TestSimulatedTime::runForSeesEveryWakeAndEndsExactly() {
    FakeClock clock;
    Party first(clock, {5, 12, 30});
    Party second(clock, {12, 19});
    SimulatedTime time(clock);
    time.add(first);
    time.add(second);
    QCOMPARE(time.nextWakeMs(), 5);

    time.runFor(20);
    QCOMPARE(clock.nowMs(), 20);
    QCOMPARE(first.seen, (QList<std::int64_t>{5, 12}));
    QCOMPARE(second.seen, (QList<std::int64_t>{12, 19}));

    time.runFor(15); // past the last wake, to the end with nothing waiting
    QCOMPARE(clock.nowMs(), 35);
    QCOMPARE(first.seen, (QList<std::int64_t>{5, 12, 30}));
    QCOMPARE(time.nextWakeMs(), -1);
}

void TestSimulatedTime::runUntil_data() {
    QTest::addColumn<int>("doneAfter"); // polls at wake-ups until done; -1: never
    QTest::addColumn<bool>("done");
    QTest::addColumn<int>("endsAt");
    QTest::newRow("done at the second wake") << 2 << true << 40;
    QTest::newRow("never done: stops at the limit") << -1 << false << 100;
}

void TestSimulatedTime::runUntil() {
    QFETCH(int, doneAfter);
    QFETCH(bool, done);
    QFETCH(int, endsAt);
    FakeClock clock;
    Party party(clock, {25, 40, 70});
    SimulatedTime time(clock);
    time.add(party);
    const bool finished =
        time.runUntil([&] { return doneAfter >= 0 && party.seen.size() >= doneAfter; }, 100);
    QCOMPARE(finished, done);
    QCOMPARE(clock.nowMs(), endsAt);
}

void TestSimulatedTime::lineCarriesTheAnswerAtItsTime() {
    SimSettings settings;
    settings.answerDelayMs = 7;
    BoardSimulator board(settings);
    FakeSerialLink port;
    QVERIFY(port.open(QStringLiteral("ttySIM")));
    FakeClock clock;
    SimulatedLine line(port, clock, board);
    SimulatedTime time(clock, &line);
    QSignalSpy received(&port, &SerialLink::received);

    QVERIFY(port.write(golden::kReadVersion));
    time.runFor(6);
    QCOMPARE(received.size(), 0);
    QVERIFY(time.runUntil([&received] { return !received.isEmpty(); }, 1000));
    QCOMPARE(clock.nowMs(), 7);
    QCOMPARE(received.first().first().toByteArray(), golden::kVersion004Mode0);
}

void TestSimulatedTime::cutLineLosesWhatWasOnItsWay_data() {
    QTest::addColumn<int>("msBeforeCut");
    QTest::addColumn<int>("framesAtBoard");
    // Written, the line not yet brought up to the clock: the board never sees it.
    QTest::newRow("request not yet at the board") << -1 << 0;
    // At the board, its answer on the way back: the tool never hears it.
    QTest::newRow("answer on its way") << 3 << 1;
}

void TestSimulatedTime::cutLineLosesWhatWasOnItsWay() {
    QFETCH(int, msBeforeCut);
    QFETCH(int, framesAtBoard);
    SimSettings settings;
    settings.answerDelayMs = 7;
    BoardSimulator board(settings);
    FakeSerialLink port;
    QVERIFY(port.open(QStringLiteral("ttySIM")));
    FakeClock clock;
    SimulatedLine line(port, clock, board);
    SimulatedTime time(clock, &line);
    QSignalSpy received(&port, &SerialLink::received);

    QVERIFY(port.write(golden::kReadVersion));
    if (msBeforeCut >= 0)
        time.runFor(msBeforeCut);
    line.cut();
    // The port comes back at once: nothing of the old exchange reaches it.
    port.close();
    QVERIFY(port.open(QStringLiteral("ttySIM")));
    QVERIFY(!time.runUntil([&received] { return !received.isEmpty(); }, 1000));
    QCOMPARE(board.framesReceived(), framesAtBoard);
}

QTEST_GUILESS_MAIN(TestSimulatedTime)
#include "tst_simulatedtime.moc"
