// The session against the simulated board in simulated time, over many random
// boards: answers late by up to 2.5 times the response time-out, withheld,
// damaged, split into pieces, with stale bytes in the line at open. Whatever
// the board does, a value is only ever given for the request it answers, and
// the counters add up.
#include "fakeclock.h"
#include "link/modbuslink.h"
#include "board/boardsession.h"
#include "hexbytes.h"
#include "fakeseriallink.h"
#include "simulatedline.h"

#include <QtTest>
#include <random>

using namespace qvd;

namespace {

// 300 seeded runs of 40 operations each: 12,000 operations for each row of data.
constexpr int kRuns = 300;
constexpr int kOperationsPerRun = 40;

// ok and timeouts count replies as their handlers saw them; wrong counts values that differ from
// the board, plus 1000 for each run whose counters do not add up; unfinished counts replies that
// never finished; firstWrong holds the first wrong answer's bytes as hex.
struct Outcome {
    int ok = 0;
    int timeouts = 0;
    int wrong = 0;
    int unfinished = 0;
    QString firstWrong;
};

// Registers 1-9 all different, so an answer taken for another register shows.
void fillRegisters(BoardSimulator &board, std::mt19937 &rng) {
    // The low four bits of each register hold its own number and the upper twelve are random, so
    // registers 1 to 9 never share a value: random 0xABCD gives 0xABC3 for register 3.
    std::uniform_int_distribution<int> value(0, 0xFFFF);
    for (std::uint16_t r = 1; r <= 9; ++r)
        board.setReg(r, static_cast<std::uint16_t>((value(rng) & 0xFFF0) | r));
}

bool replyMatchesBoard(const BoardReply &reply, const BoardSimulator &board) {
    const Request &request = reply.request();
    // A status block must be 15 bytes: one byte not checked here, then seven big-endian 16-bit
    // values matching registers 1 to 7 in order.
    if (request.statusBlock) {
        const QByteArray &data = reply.answer().data;
        if (data.size() != 15)
            return false;
        for (int i = 0; i < 7; ++i) {
            const auto value =
                static_cast<std::uint16_t>((static_cast<std::uint8_t>(data[1 + 2 * i]) << 8) |
                                           static_cast<std::uint8_t>(data[2 + 2 * i]));
            if (value != board.reg(static_cast<std::uint16_t>(1 + i)))
                return false;
        }
        return true;
    }
    // Any other request is checked as a single value against the board's register of that request.
    return reply.registerValue() == board.reg(request.reg);
}

Outcome runOnce(int seed, int maxLatencyMs) {
    // The one seed drives both this test's choices and the simulator, so a failing seed replays
    // the same run.
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    std::uniform_real_distribution<double> unit(0, 1);
    SimSettings settings;
    settings.seed = static_cast<quint32>(seed);
    // Up to a fifth of answers damaged, up to a fifth withheld, and half the runs sending answers
    // in random pieces.
    settings.corruptCrcFraction = unit(rng) * 0.2;
    settings.silentFraction = unit(rng) * 0.2;
    settings.randomChunks = unit(rng) < 0.5;
    BoardSimulator board(settings);
    fillRegisters(board, rng);

    FakeSerialLink port;
    FakeClock clock;
    BoardSession session(port, clock);
    session.open(QStringLiteral("ttySIM"));
    SimulatedLine line(port, clock, board);
    Outcome outcome;

    // Each request gets its own latency, set as it goes on the line.
    std::uniform_int_distribution<int> latency(0, maxLatencyMs);
    // Each time a request goes out, a fresh answer delay is drawn and set on the board before it
    // answers that request.
    QObject::connect(&session.link(), &ModbusLink::requestSent, [&] {
        SimSettings s = board.settings();
        s.answerDelayMs = latency(rng);
        board.setSettings(s);
    });
    // In half the runs a stale answer waits in the line before the first request, which must not
    // be taken as its answer.
    if (unit(rng) < 0.5) // an answer of some earlier run still in the line
        port.inject(withCrc(hex("01 03 02 12 34")));

    // QPointer turns a reply deleted before the end into null, so the unfinished count skips it
    // instead of touching freed memory.
    QList<QPointer<BoardReply>> replies;
    std::uniform_int_distribution<int> gap(0, 300);
    // 0 reads the version, 10 the status block, 1 to 9 that register.
    std::uniform_int_distribution<int> which(0, 10);
    std::int64_t nextOperationMs = 0;
    int operations = 0;
    // The guard bounds the loop if the session never runs out of events; normally it ends when
    // nothing is left pending.
    for (int guard = 0; guard < 100000; ++guard) {
        line.exchange();
        // After starting an operation the loop goes round again, so the line is served before any
        // time passes.
        if (operations < kOperationsPerRun && clock.nowMs() >= nextOperationMs) {
            const int w = which(rng);
            BoardReply *reply = w == 10  ? session.readStatus()
                                : w == 0 ? session.readVersion()
                                         : session.readRegister(static_cast<std::uint16_t>(w));
            QObject::connect(reply, &BoardReply::finished, [&outcome, &board, reply] {
                if (reply->ok()) {
                    ++outcome.ok;
                    // The post-increment is zero only for the first wrong value, so only that one
                    // is kept.
                    if (!replyMatchesBoard(*reply, board) && outcome.wrong++ == 0)
                        outcome.firstWrong = spacedHex(reply->answer().data);
                } else if (reply->error() == BoardReply::Error::Timeout) {
                    ++outcome.timeouts;
                }
            });
            replies.append(reply);
            ++operations;
            nextOperationMs = clock.nowMs() + gap(rng);
            continue;
        }
        // -1 stands for no pending event; once all operations are started their time is left out,
        // and when all three are absent the run is over.
        const std::int64_t next =
            earliestWake({line.nextEventMs(), session.link().nextWakeMs(),
                          operations < kOperationsPerRun ? nextOperationMs : -1});
        if (next < 0)
            break;
        // The clock always moves at least 1, so an event due now cannot keep the loop on the same
        // instant.
        clock.advance(std::max<std::int64_t>(1, next - clock.nowMs()));
        // Polling after the time step lets the link act on whatever fell due, such as a response
        // time-out.
        session.link().poll();
    }
    for (const QPointer<BoardReply> &reply : std::as_const(replies)) {
        if (reply && !reply->isFinished())
            ++outcome.unfinished;
    }

    const LinkCounters &c = session.counters();
    // Every request ends as one answer or one time-out; the warning gives the three counters of a
    // seed where they do not.
    if (c.requests != c.answers + c.timeouts)
        qWarning("seed %d: %llu requests, %llu answers, %llu time-outs", seed, c.requests,
                 c.answers, c.timeouts);
    // Each operation must be one request, late answers are a subset of time-outs, and the counters
    // must match what the handlers saw; the added 1000 fails the run even when every value was
    // right.
    if (c.requests != quint64(kOperationsPerRun) || c.late > c.timeouts ||
        c.requests != c.answers + c.timeouts || c.answers != quint64(outcome.ok) ||
        c.timeouts != quint64(outcome.timeouts))
        outcome.wrong += 1000;
    return outcome;
}

} // namespace

class TestSessionProperties : public QObject {
    Q_OBJECT
private slots:
    void valuesAreOnlyGivenForTheirOwnRequest_data();
    void valuesAreOnlyGivenForTheirOwnRequest();
};

void TestSessionProperties::valuesAreOnlyGivenForTheirOwnRequest_data() {
    QTest::addColumn<int>("maxLatencyMs");
    const int timeout = static_cast<int>(ModbusLink::kResponseTimeout.count());
    QTest::newRow("within the time-out") << timeout - 1;
    // The first row keeps every delay below the time-out; the second reaches past it, so a
    // time-out of 200 would give 199 and 500.
    QTest::newRow("up to 2.5 times the time-out") << timeout * 5 / 2;
}

void TestSessionProperties::valuesAreOnlyGivenForTheirOwnRequest() {
    QFETCH(int, maxLatencyMs);
    int answered = 0;
    int timedOut = 0;
    // Seeds start at 1 and run in order, so any failure names a seed that reproduces it.
    for (int seed = 1; seed <= kRuns; ++seed) {
        const Outcome outcome = runOnce(seed, maxLatencyMs);
        QVERIFY2(outcome.wrong == 0,
                 qPrintable(QStringLiteral("seed %1: %2 wrong values or counters (first: %3)")
                                .arg(seed)
                                .arg(outcome.wrong)
                                .arg(outcome.firstWrong)));
        QVERIFY2(outcome.unfinished == 0, qPrintable(QStringLiteral("seed %1").arg(seed)));
        answered += outcome.ok;
        timedOut += outcome.timeouts;
    }
    // The runs exercise both paths, or they prove nothing.
    QVERIFY(answered > kRuns * kOperationsPerRun / 4);
    QVERIFY(timedOut > 0);
}

QTEST_GUILESS_MAIN(TestSessionProperties)
#include "tst_sessionproperties.moc"
