// The answer times of the last ten minutes: what is kept, the figures drawn
// from them, and how the session feeds them.
#include "fakeclock.h"
#include "link/modbuslink.h"
#include "board/answertimes.h"
#include "board/boardsession.h"
#include "fakeseriallink.h"
#include "hexbytes.h"
#include "protocol/frames.h"

#include <QtTest>

using namespace qvd;

Q_DECLARE_METATYPE(std::vector<std::int64_t>)

namespace {
constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kSpanMs = 10 * kMinuteMs;

QByteArray readAnswer(std::uint16_t value) {
    return withCrc(hex("01 03 02") + QByteArray(1, char(value >> 8)) + QByteArray(1, char(value)));
}
} // namespace

class TestAnswerTimes : public QObject {
    Q_OBJECT
private slots:
    void keepsTenMinutes();
    void memoryStaysBoundedAtAutomaticReading();
    void figuresOfKnownSets_data();
    void figuresOfKnownSets();
    void minutesOfTheSpan();
    void lateAndDamagedAreMarked();
    void lateAnswerWithoutItsTimeOut();
    void sessionFeedsEveryEnding();
    void anotherPortStartsAfresh();
};

void TestAnswerTimes::keepsTenMinutes() {
    AnswerTimes times;
    times.answered(0, 10);
    times.answered(1, 11);
    times.timedOut(kMinuteMs);
    // Ten minutes after it, the first has gone; the one a millisecond younger stays.
    times.prune(kSpanMs);
    QCOMPARE(times.entries().size(), 2u);
    QCOMPARE(times.entries().front().atMs, 1);
    QCOMPARE(times.figures(kSpanMs).answered, 1);
    times.prune(kSpanMs + 1);
    QCOMPARE(times.entries().size(), 1u);
    QCOMPARE(times.entries().front().kind, AnswerTime::Kind::TimedOut);
    // The figures leave out what is older than the span even before a prune.
    times.answered(kSpanMs + 2, 12);
    QCOMPARE(times.figures(kSpanMs + kMinuteMs).timedOut, 0);
    QCOMPARE(times.figures(kSpanMs + kMinuteMs).answered, 1);
    // A new entry prunes by itself.
    times.answered(3 * kSpanMs, 13);
    QCOMPARE(times.entries().size(), 1u);
}

void TestAnswerTimes::memoryStaysBoundedAtAutomaticReading() {
    // Five requests a second for half an hour: ten minutes' worth stay.
    AnswerTimes times;
    std::size_t most = 0;
    for (std::int64_t at = 0; at < 30 * kMinuteMs; at += 200) {
        times.answered(at, 15);
        most = std::max(most, times.entries().size());
    }
    QCOMPARE(most, 3000u);
    QCOMPARE(times.entries().front().atMs, 30 * kMinuteMs - kSpanMs);
    // However fast the line, no more than the cap.
    AnswerTimes fast;
    for (std::size_t i = 0; i < AnswerTimes::kMaxEntries + 10; ++i)
        fast.answered(static_cast<std::int64_t>(i) / 1000, 1);
    QCOMPARE(fast.entries().size(), AnswerTimes::kMaxEntries);
    QCOMPARE(fast.entries().front().atMs, 0); // 10 of the 1000 at 0 ms went
}

void TestAnswerTimes::figuresOfKnownSets_data() {
    QTest::addColumn<std::vector<std::int64_t>>("ms");
    QTest::addColumn<int>("median");
    QTest::addColumn<int>("p95");
    QTest::addColumn<int>("slowest");

    std::vector<std::int64_t> hundred;
    for (int i = 100; i >= 1; --i)
        hundred.push_back(i);
    std::vector<std::int64_t> outlier(19, 10);
    outlier.push_back(500);
    std::vector<std::int64_t> twoOutliers(18, 10);
    twoOutliers.push_back(400);
    twoOutliers.push_back(500);
    QTest::newRow("none") << std::vector<std::int64_t>{} << -1 << -1 << -1;
    QTest::newRow("one") << std::vector<std::int64_t>{7} << 7 << 7 << 7;
    QTest::newRow("two: the upper middle") << std::vector<std::int64_t>{20, 10} << 20 << 20 << 20;
    QTest::newRow("three unsorted") << std::vector<std::int64_t>{5, 1, 3} << 3 << 5 << 5;
    QTest::newRow("1 to 100 backwards") << hundred << 51 << 95 << 100;
    // One slow answer in twenty is above the 95th percentile; two are not.
    QTest::newRow("one in twenty slow") << outlier << 10 << 10 << 500;
    QTest::newRow("two in twenty slow") << twoOutliers << 10 << 400 << 500;
}

void TestAnswerTimes::figuresOfKnownSets() {
    QFETCH(std::vector<std::int64_t>, ms);
    QFETCH(int, median);
    QFETCH(int, p95);
    QFETCH(int, slowest);
    AnswerTimes times;
    std::int64_t at = 1000;
    for (const std::int64_t m : ms)
        times.answered(at += 100, m);
    // Time-outs, late and damaged answers are no answer times in time.
    times.timedOut(at += 100);
    times.timedOut(at += 100);
    times.lateAnswer(at + 50, 9000);
    times.damaged(at += 100);
    const AnswerTimeFigures f = times.figures(at);
    QCOMPARE(f.answered, int(ms.size()));
    QCOMPARE(f.medianMs, median);
    QCOMPARE(f.percentile95Ms, p95);
    QCOMPARE(f.slowestMs, slowest);
    QCOMPARE(f.timedOut, 2);
    QCOMPARE(f.late, 1);
    QCOMPARE(f.slowestLateMs, 9000);
    QCOMPARE(f.damaged, 1);
}

void TestAnswerTimes::minutesOfTheSpan() {
    AnswerTimes times;
    const std::int64_t now = 20 * kMinuteMs;
    const std::int64_t start = now - kSpanMs;
    times.answered(start, 999);            // just out of the span
    times.answered(start + 1, 30);         // the first minute's first moment
    times.answered(start + kMinuteMs, 10); // its last
    times.answered(start + kMinuteMs, 20);
    times.timedOut(start + kMinuteMs + 1);  // the second minute
    times.answered(now - kMinuteMs + 1, 5); // the last minute
    times.answered(now, 7);
    times.answered(now, 6);
    times.timedOut(now);
    times.lateAnswer(now, 800);
    times.damaged(now);
    const AnswerTimeFigures f = times.figures(now);
    QCOMPARE(f.minutes.size(), std::size_t(AnswerTimes::kMinutes));
    QCOMPARE(f.minutes.size(), 10u);
    QCOMPARE(f.minutes[0].answered, 3);
    QCOMPARE(f.minutes[0].medianMs, 20);
    QCOMPARE(f.minutes[0].timedOut, 0);
    QCOMPARE(f.minutes[1].answered, 0);
    QCOMPARE(f.minutes[1].medianMs, -1);
    QCOMPARE(f.minutes[1].timedOut, 1);
    QCOMPARE(f.minutes[1].late, 0);
    for (int i = 2; i < 9; ++i) {
        QCOMPARE(f.minutes[i].answered, 0);
        QCOMPARE(f.minutes[i].timedOut, 0);
    }
    QCOMPARE(f.minutes[9].answered, 3);
    QCOMPARE(f.minutes[9].medianMs, 6);
    QCOMPARE(f.minutes[9].timedOut, 1);
    QCOMPARE(f.minutes[9].late, 1);
    QCOMPARE(f.minutes[9].damaged, 1);
    QCOMPARE(f.answered, 6);
    QCOMPARE(f.slowestMs, 30);
}

void TestAnswerTimes::lateAndDamagedAreMarked() {
    AnswerTimes times;
    times.requestSent(1000);
    times.damaged(1040); // bytes 40 ms after the request, which then times out
    times.timedOut(1200);
    times.damaged(1250);         // nothing on the line
    times.lateAnswer(1300, 300); // the time-out before the damage is answered after all
    times.requestSent(1400);
    times.answered(1420, 20);
    const std::deque<AnswerTime> &e = times.entries();
    QCOMPARE(e.size(), 4u);
    QCOMPARE(e[0].kind, AnswerTime::Kind::Damaged);
    QCOMPARE(e[0].answerMs, 40);
    // The late answer marks the exchange that timed out, at its time.
    QCOMPARE(e[1].kind, AnswerTime::Kind::Late);
    QCOMPARE(e[1].atMs, 1200);
    QCOMPARE(e[1].answerMs, 300);
    QCOMPARE(e[2].kind, AnswerTime::Kind::Damaged);
    QCOMPARE(e[2].answerMs, -1);
    QCOMPARE(e[3].kind, AnswerTime::Kind::Answered);
    QCOMPARE(e[3].answerMs, 20);
}

void TestAnswerTimes::lateAnswerWithoutItsTimeOut() {
    AnswerTimes times;
    times.timedOut(0);
    times.answered(100, 10); // an answer after the time-out: it is no longer the last
    times.lateAnswer(kSpanMs + 50, 300);
    const std::deque<AnswerTime> &e = times.entries();
    QCOMPARE(e.size(), 2u);
    QCOMPARE(e[0].kind, AnswerTime::Kind::Answered);
    QCOMPARE(e[1].kind, AnswerTime::Kind::Late);
    QCOMPARE(e[1].atMs, kSpanMs + 50);
    QCOMPARE(e[1].answerMs, 300);
}

void TestAnswerTimes::sessionFeedsEveryEnding() {
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session(port, clock);
    QVERIFY(session.open(QStringLiteral("ttyTEST")));
    session.setResponseTimeout(std::chrono::milliseconds(200));
    const auto timePasses = [&](std::int64_t ms) {
        clock.advance(ms);
        session.link().poll();
    };
    clock.advance(5000);
    session.readDisplay();
    timePasses(30);
    port.inject(readAnswer(1));
    session.readDisplay();
    timePasses(200); // timed out
    timePasses(100);
    port.inject(readAnswer(2)); // 300 ms after it went out
    timePasses(1000);
    session.readDisplay();
    timePasses(15);
    QByteArray damaged = readAnswer(3);
    damaged[damaged.size() - 1] = char(damaged[damaged.size() - 1] ^ 0xFF);
    port.inject(damaged);
    timePasses(200);

    const std::deque<AnswerTime> &e = session.answerTimes().entries();
    QCOMPARE(e.size(), 4u);
    QCOMPARE(e[0].kind, AnswerTime::Kind::Answered);
    QCOMPARE(e[0].atMs, 5030);
    QCOMPARE(e[0].answerMs, 30);
    QCOMPARE(e[1].kind, AnswerTime::Kind::Late);
    QCOMPARE(e[1].atMs, 5230);
    QCOMPARE(e[1].answerMs, 300);
    QCOMPARE(e[2].kind, AnswerTime::Kind::Damaged);
    QCOMPARE(e[2].answerMs, 15);
    QCOMPARE(e[3].kind, AnswerTime::Kind::TimedOut);
    const AnswerTimeFigures f = session.answerTimeFigures();
    QCOMPARE(f.answered, 1);
    QCOMPARE(f.timedOut, 2);
    QCOMPARE(f.late, 1);
    QCOMPARE(f.damaged, 1);
}

void TestAnswerTimes::anotherPortStartsAfresh() {
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session(port, clock);
    QVERIFY(session.open(QStringLiteral("ttyA")));
    session.readDisplay();
    clock.advance(10);
    port.inject(readAnswer(1));
    QCOMPARE(session.answerTimes().entries().size(), 1u);
    // Closed and opened again: the same line, its times carry on.
    session.close();
    QVERIFY(session.open(QStringLiteral("ttyA")));
    QCOMPARE(session.answerTimes().entries().size(), 1u);
    session.close();
    QVERIFY(session.open(QStringLiteral("ttyB")));
    QVERIFY(session.answerTimes().entries().empty());
}

QTEST_GUILESS_MAIN(TestAnswerTimes)
#include "tst_answertimes.moc"
