// The board behind a serial-to-Ethernet converter, in simulated time: the
// network adds 0 to 300 ms each way with jitter, cuts the board's bytes into
// segments and may drop the connection. Seeded runs, hundreds each:
// - requests and reads, with the response time-out set from the latency or
//   below it: every value returned is the one the board held when that very
//   request reached it (the board's registers change after every request, so
//   an answer paired with another request shows), and every request ends;
// - with the round trip longer than the time-out, every read times out and no
//   late answer is taken for a later request;
// - the window's own time-out, with round trips up to four times as long:
//   still no value read for another request;
// - a firmware upload: a success only when the board holds the exact image; a
//   dropped connection never ends in one.
// A failing run prints its seed; QVD_NET_SEED=n runs that one alone.
#include "fakeclock.h"
#include "simulatednetwork.h"

#include "link/modbuslink.h"
#include "board/boardsession.h"
#include "firmware/firmwareloader.h"
#include "firmware/firmwareupload.h"
#include "protocol/codes.h"

#include <QCoreApplication>
#include <QTest>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace qvd;

namespace {

const QString kPort = QStringLiteral("tcp:192.0.2.10:502");

// Registers the runs read and write: 1 to 9.
constexpr std::uint16_t kFirstRegister = Register::Display;
constexpr std::uint16_t kLastRegister = Register::DispenserPulse;

// The value register `reg` holds from the moment the board took its n-th
// request: every register, every request its own value, so a value tells
// which request it was read for.
std::uint16_t valueAfter(int request, std::uint16_t reg) {
    return static_cast<std::uint16_t>((request * 16 + reg) & 0xFFFF);
}

struct Dice {
    explicit Dice(quint32 seed) : rng(seed) {}
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    std::mt19937 rng;
};

// Requests as they reach the board, and what its registers held for each.
class BoardLog {
public:
    explicit BoardLog(BoardSimulator &board) : m_board(board) {}

    // Before the board takes the n-th request, every register gets the value
    // of the n-th: what was there before, a write included, is gone.
    void arriving(const QByteArray &bytes) {
        if (bytes.size() < 2 || static_cast<std::uint8_t>(bytes[0]) != m_board.address())
            return;
        const int request = static_cast<int>(m_taken++);
        for (std::uint16_t r = kFirstRegister; r <= kLastRegister; ++r)
            m_board.setReg(r, valueAfter(request, r));
    }
    // What register `reg` held when the board took its n-th request (from 0).
    static std::uint16_t heldAt(std::size_t n, std::uint16_t reg) {
        return valueAfter(static_cast<int>(n), reg);
    }
    std::size_t taken() const { return m_taken; }

private:
    BoardSimulator &m_board;
    std::size_t m_taken = 0;
};

struct Tracked {
    BoardReply::Error error = BoardReply::Error::None;
    bool finished = false;
    Request request;
    Answer answer;
    std::int64_t answerMs = -1;
    int sentIndex = -1; // the how-manieth request on the line, -1 for never sent
};

// One board behind the network, a session on it, and time.
class Rig {
public:
    Rig(const SimSettings &board, const NetworkSettings &network)
        : m_board(board), m_port(m_clock, m_board, network), m_session(m_port, m_clock),
          m_log(m_board) {
        m_port.arriving = [this](const QByteArray &bytes) { m_log.arriving(bytes); };
        QObject::connect(&m_session, &BoardSession::requestSent, &m_session,
                         [this](const Request &request) { m_sentIndex[request.id] = m_sent++; });
    }

    FakeClock &clock() { return m_clock; }
    BoardSimulator &board() { return m_board; }
    SimulatedNetwork &port() { return m_port; }
    BoardSession &session() { return m_session; }
    const BoardLog &log() const { return m_log; }

    // Follows `reply` to its end.
    void track(BoardReply *reply) {
        auto t = std::make_shared<Tracked>();
        t->request = reply->request();
        m_tracked.push_back(t);
        auto done = [this, t, reply] {
            t->finished = true;
            t->error = reply->error();
            t->request = reply->request();
            t->answer = reply->answer();
            t->answerMs = reply->answerMs();
            const auto sent = m_sentIndex.find(t->request.id);
            t->sentIndex = sent == m_sentIndex.end() ? -1 : sent->second;
        };
        if (reply->isFinished())
            done();
        else
            QObject::connect(reply, &BoardReply::finished, reply, done);
    }
    const std::vector<std::shared_ptr<Tracked>> &tracked() const { return m_tracked; }

    // Lets `ms` pass, every party woken when it has something to do; `wake`
    // adds one more (-1 for none) and `onWake` is called at every step.
    void pass(std::int64_t ms, const std::function<std::int64_t()> &wake = {},
              const std::function<void()> &onWake = {}) {
        const std::int64_t until = m_clock.nowMs() + ms;
        for (;;) {
            m_port.exchange();
            m_session.poll();
            if (onWake)
                onWake();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (m_clock.nowMs() >= until)
                break;
            std::int64_t next = earliestWake(
                {m_port.nextEventMs(), m_session.nextWakeMs(), wake ? wake() : -1, until});
            next = std::min(until, std::max(next, m_clock.nowMs() + 1));
            m_clock.advance(next - m_clock.nowMs());
        }
    }

private:
    FakeClock m_clock;
    BoardSimulator m_board;
    SimulatedNetwork m_port;
    BoardSession m_session;
    BoardLog m_log;
    std::map<std::uint64_t, int> m_sentIndex;
    int m_sent = 0;
    std::vector<std::shared_ptr<Tracked>> m_tracked;
};

// The registers a read answer carries, in order from the request's register.
QList<std::uint16_t> readValues(const Answer &answer) {
    QList<std::uint16_t> values;
    for (qsizetype i = 1; i + 1 < answer.data.size(); i += 2)
        values.append(static_cast<std::uint16_t>((static_cast<std::uint8_t>(answer.data[i]) << 8) |
                                                 static_cast<std::uint8_t>(answer.data[i + 1])));
    return values;
}

// Empty when the answer of `t` holds what the board held for that request.
QString checkValues(const Tracked &t, const BoardLog &log) {
    if (t.error != BoardReply::Error::None || t.request.function != Function::ReadHolding)
        return {};
    if (t.sentIndex < 0)
        return QStringLiteral("request %1 was answered, yet never went out").arg(t.request.id);
    if (static_cast<std::size_t>(t.sentIndex) >= log.taken())
        return QStringLiteral("request %1 was answered before it reached the board")
            .arg(t.request.id);
    const QList<std::uint16_t> values = readValues(t.answer);
    if (values.size() != t.request.quantity())
        return QStringLiteral("request %1 read %2 registers, got %3")
            .arg(t.request.id)
            .arg(t.request.quantity())
            .arg(values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        const auto reg = static_cast<std::uint16_t>(t.request.reg + i);
        const std::uint16_t held = BoardLog::heldAt(static_cast<std::size_t>(t.sentIndex), reg);
        if (values[i] != held)
            return QStringLiteral(
                       "request %1 (number %2 on the line) read %3 from register %4; the "
                       "board held %5 for it (%3 is what it held for number %6)")
                .arg(t.request.id)
                .arg(t.sentIndex + 1)
                .arg(values[i])
                .arg(reg)
                .arg(held)
                .arg(values[i] / 16 + 1);
    }
    return {};
}

QList<quint32> seeds(int runs) {
    QList<quint32> list;
    if (qEnvironmentVariableIsSet("QVD_NET_SEED")) {
        list.append(static_cast<quint32>(qEnvironmentVariableIntValue("QVD_NET_SEED")));
        return list;
    }
    for (int seed = 1; seed <= runs; ++seed)
        list.append(static_cast<quint32>(seed));
    return list;
}

QByteArray firmwareOf(int size, quint32 seed) {
    QByteArray firmware(size, '\0');
    for (int i = 0; i < size; ++i)
        firmware[i] = static_cast<char>((i * 29 + static_cast<int>(seed) * 7 + i / 253) & 0xFF);
    return firmware;
}

} // namespace

class TestNetworkTiming : public QObject {
    Q_OBJECT
private slots:
    void requestsAcrossTheNetwork();
    void lateAnswersReachNoLaterRequest();
    void windowTimeOutOverASlowNetwork_data();
    void windowTimeOutOverASlowNetwork();
    void uploadAcrossTheNetwork();
    void bridgeWithRoundTripsUpToThreeSeconds();
};

void TestNetworkTiming::requestsAcrossTheNetwork() {
    constexpr int kRuns = 400;
    constexpr int kSteps = 40;
    int answered = 0;
    int timedOut = 0;
    int belowRuns = 0;
    int segmented = 0;
    for (const quint32 seed : seeds(kRuns)) {
        Dice dice(seed);
        NetworkSettings network;
        network.seed = seed * 7919;
        network.connectDelayMs = dice.uniform(0, 400);
        network.latencyMs = dice.uniform(0, 300);
        network.jitterMs = dice.uniform(0, 100);
        network.maxSegment = dice.uniform(0, 6);
        SimSettings settings;
        settings.seed = seed;
        settings.silentFraction = dice.uniform(0, 2) == 0 ? dice.uniform(0, 30) / 100.0 : 0;
        // Both ways, rounded up to the millisecond.
        const int slowestTrip = 2 * (network.latencyMs + network.jitterMs) + 2;
        // From the latency: the slowest round trip fits. Below it: down to a
        // third of it, as long as the late window after a time-out (twice the
        // time-out) still holds the slowest answer.
        const bool below = dice.uniform(0, 1) == 1;
        const int timeout = below ? dice.uniform(slowestTrip / 3 + 1,
                                                 std::max(slowestTrip / 3 + 1, slowestTrip - 1))
                                  : slowestTrip + dice.uniform(0, 100);
        belowRuns += below ? 1 : 0;
        segmented += network.maxSegment > 0 ? 1 : 0;

        Rig rig(settings, network);
        BoardSession &session = rig.session();
        session.setResponseTimeout(std::chrono::milliseconds(timeout));
        QVERIFY(session.open(kPort));
        QVERIFY(!rig.port().isReady());
        QStringList steps;
        for (int step = 0; step < kSteps; ++step) {
            const int w = dice.uniform(0, 99);
            const auto reg =
                static_cast<std::uint16_t>(dice.uniform(kFirstRegister, kLastRegister));
            if (w < 35) {
                steps.append(QStringLiteral("read %1").arg(reg));
                rig.track(session.readRegister(reg));
            } else if (w < 50) {
                steps.append(QStringLiteral("status"));
                rig.track(session.readStatus());
            } else if (w < 60) {
                // The pulse lengths: registers the board lets a master write.
                const auto target = static_cast<std::uint16_t>(
                    dice.uniform(Register::VacuumPulse, Register::DispenserPulse));
                const auto value = static_cast<std::uint16_t>(dice.uniform(0, 255));
                steps.append(QStringLiteral("write %1 = %2").arg(target).arg(value));
                rig.track(session.writeRegister(target, value));
            } else {
                const int ms = dice.uniform(0, 3 * timeout);
                steps.append(QStringLiteral("%1 ms").arg(ms));
                rig.pass(ms);
            }
        }
        // Long enough for everything asked to end.
        rig.pass(network.connectDelayMs +
                 2 * kSteps * (timeout + session.link().lateWindow().count()));

        const QString what =
            QStringLiteral("seed %1: latency %2 + %3 ms, segments up to %4, time-out %5 ms%6\n"
                           "steps: %7")
                .arg(seed)
                .arg(network.latencyMs)
                .arg(network.jitterMs)
                .arg(network.maxSegment)
                .arg(timeout)
                .arg(below ? QStringLiteral(" (below the round trip)") : QString())
                .arg(steps.join(QLatin1String("; ")));
        for (const auto &t : rig.tracked()) {
            QVERIFY2(
                t->finished,
                qPrintable(QStringLiteral("request %1 never ended; ").arg(t->request.id) + what));
            QVERIFY2(t->error == BoardReply::Error::None || t->error == BoardReply::Error::Timeout,
                     qPrintable(QStringLiteral("request %1 ended with error %2; ")
                                    .arg(t->request.id)
                                    .arg(static_cast<int>(t->error)) +
                                what));
            const QString wrong = checkValues(*t, rig.log());
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong + QStringLiteral("; ") + what));
            if (!below && settings.silentFraction == 0)
                QVERIFY2(t->error == BoardReply::Error::None && t->answerMs <= timeout,
                         qPrintable(QStringLiteral("request %1 not answered in time (%2 ms); ")
                                        .arg(t->request.id)
                                        .arg(t->answerMs) +
                                    what));
            answered += t->error == BoardReply::Error::None ? 1 : 0;
            timedOut += t->error == BoardReply::Error::Timeout ? 1 : 0;
        }
        const LinkCounters &c = session.counters();
        QVERIFY2(c.requests == rig.tracked().size() && c.answers + c.timeouts == c.requests,
                 qPrintable(QStringLiteral("counters: %1 requests, %2 answers, %3 time-outs; ")
                                .arg(c.requests)
                                .arg(c.answers)
                                .arg(c.timeouts) +
                            what));
    }
    if (seeds(kRuns).size() == kRuns)
        QVERIFY2(answered > 1000 && timedOut > 100 && belowRuns > kRuns / 4 &&
                     segmented > kRuns / 2,
                 qPrintable(QStringLiteral("%1 answered, %2 timed out, %3 runs below the round "
                                           "trip, %4 with segments")
                                .arg(answered)
                                .arg(timedOut)
                                .arg(belowRuns)
                                .arg(segmented)));
}

void TestNetworkTiming::lateAnswersReachNoLaterRequest() {
    // The round trip always longer than the time-out, and shorter than the
    // time-out and the late window after it: every read times out, its answer
    // comes late and is dropped, and the next read waits for it.
    constexpr int kRuns = 300;
    constexpr int kReads = 12;
    for (const quint32 seed : seeds(kRuns)) {
        Dice dice(seed);
        const int timeout = dice.uniform(50, 250);
        NetworkSettings network;
        network.seed = seed;
        network.jitterMs = dice.uniform(0, timeout / 2);
        // 2 x latency > time-out; 2 x (latency + jitter) + 2 < 3 x time-out.
        const int lo = timeout / 2 + 1;
        const int hi = (3 * timeout - 3) / 2 - network.jitterMs;
        network.latencyMs = dice.uniform(lo, std::max(lo, hi));
        network.maxSegment = dice.uniform(0, 5);
        if (2 * (network.latencyMs + network.jitterMs) + 2 >= 3 * timeout)
            network.jitterMs = 0;
        Rig rig(SimSettings{}, network);
        BoardSession &session = rig.session();
        session.setResponseTimeout(std::chrono::milliseconds(timeout));
        QVERIFY(session.open(kPort));
        for (int i = 0; i < kReads; ++i) {
            rig.track(dice.uniform(0, 2) == 0 ? session.readStatus()
                                              : session.readRegister(static_cast<std::uint16_t>(
                                                    dice.uniform(kFirstRegister, kLastRegister))));
            if (dice.uniform(0, 1) == 1)
                rig.pass(dice.uniform(0, 4 * timeout));
        }
        rig.pass(kReads * 4 * timeout + 1000);
        const QString what = QStringLiteral("seed %1: time-out %2 ms, latency %3 + %4 ms")
                                 .arg(seed)
                                 .arg(timeout)
                                 .arg(network.latencyMs)
                                 .arg(network.jitterMs);
        for (const auto &t : rig.tracked()) {
            QVERIFY2(t->finished && t->error == BoardReply::Error::Timeout,
                     qPrintable(QStringLiteral("request %1 ended with %2: %3; ")
                                    .arg(t->request.id)
                                    .arg(static_cast<int>(t->error))
                                    .arg(checkValues(*t, rig.log())) +
                                what));
        }
        const LinkCounters &c = session.counters();
        QVERIFY2(c.answers == 0 && c.timeouts == quint64(kReads) && c.late == quint64(kReads),
                 qPrintable(QStringLiteral("%1 answers, %2 time-outs, %3 late; ")
                                .arg(c.answers)
                                .arg(c.timeouts)
                                .arg(c.late) +
                            what));
        QCOMPARE(rig.log().taken(), std::size_t(kReads));
    }
}

void TestNetworkTiming::windowTimeOutOverASlowNetwork_data() {
    QTest::addColumn<quint32>("first");
    QTest::addColumn<int>("runs");
    // The window's own time-out with up to 300 ms each way and 100 ms of
    // jitter: round trips up to four times the time-out.
    QTest::newRow("seeded runs") << quint32(1) << 300;
    // The answer to the third read came more than the time-out and the late
    // window after it, and was taken for the fourth.
    QTest::newRow("seed 1: latency 242 + 100 ms") << quint32(1) << 1;
}

void TestNetworkTiming::windowTimeOutOverASlowNetwork() {
    QFETCH(quint32, first);
    QFETCH(int, runs);
    constexpr int kReads = 30;
    const auto timeout = static_cast<int>(ModbusLink::kResponseTimeout.count());
    int late = 0;
    for (quint32 seed = first; seed < first + quint32(runs); ++seed) {
        Dice dice(seed);
        NetworkSettings network;
        network.seed = seed;
        network.latencyMs = dice.uniform(timeout, 300);
        network.jitterMs = dice.uniform(0, 100);
        network.maxSegment = dice.uniform(0, 4);
        Rig rig(SimSettings{}, network);
        BoardSession &session = rig.session();
        QVERIFY(session.open(kPort));
        for (int i = 0; i < kReads; ++i) {
            rig.track(dice.uniform(0, 2) == 0 ? session.readStatus()
                                              : session.readRegister(static_cast<std::uint16_t>(
                                                    dice.uniform(kFirstRegister, kLastRegister))));
            rig.pass(dice.uniform(0, 3 * timeout));
        }
        rig.pass(60000);
        const QString what = QStringLiteral("seed %1: latency %2 + %3 ms")
                                 .arg(seed)
                                 .arg(network.latencyMs)
                                 .arg(network.jitterMs);
        for (const auto &t : rig.tracked()) {
            QVERIFY2(t->finished && (t->error == BoardReply::Error::None ||
                                     t->error == BoardReply::Error::Timeout),
                     qPrintable(what));
            const QString wrong = checkValues(*t, rig.log());
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong + QStringLiteral("; ") + what));
        }
        late += int(session.counters().late);
    }
    QVERIFY(late > 0);
}

void TestNetworkTiming::uploadAcrossTheNetwork() {
    constexpr int kRuns = 300;
    int successes = 0;
    int dropsWhileRunning = 0;
    for (const quint32 seed : seeds(kRuns)) {
        Dice dice(seed);
        NetworkSettings network;
        network.seed = seed * 104729;
        network.connectDelayMs = dice.uniform(0, 300);
        network.latencyMs = dice.uniform(0, 300);
        network.jitterMs = dice.uniform(0, 100);
        network.maxSegment = dice.uniform(0, 3);
        SimSettings settings;
        settings.seed = seed;
        const QByteArray firmware = firmwareOf(dice.uniform(1, 24 * 128), seed);
        const QByteArray file = makeFirmwareFile(firmware);
        const qsizetype blocks = (firmware.size() + kBootBlockSize - 1) / kBootBlockSize;
        // A drop in about half the runs, anywhere from the connection to past the end.
        const std::int64_t roundTrip = 2 * (network.latencyMs + network.jitterMs);
        const std::int64_t span = network.connectDelayMs + UploadMachine::kRestartPauseMs +
                                  blocks * (roundTrip + 50) + UploadMachine::kFinishPauseMs +
                                  FirmwareUpload::kRestAfterEnd.count();
        const std::int64_t dropAt = dice.uniform(0, 1) == 1 ? dice.uniform(0, int(span)) : -1;

        Rig rig(settings, network);
        BoardSession &session = rig.session();
        if (dice.uniform(0, 1) == 1)
            session.setResponseTimeout(std::chrono::milliseconds(roundTrip + 50));
        FirmwareUpload upload(session, rig.clock());
        QList<bool> finished;
        std::int64_t finishedAt = -1;
        bool droppedWhileRunning = false;
        bool droppedInTheRest = false; // in the second a front end waits after the end
        QObject::connect(&upload, &FirmwareUpload::finished, &upload, [&](bool success) {
            finished.append(success);
            finishedAt = rig.clock().nowMs();
        });
        QVERIFY(session.open(kPort));
        QVERIFY(upload.start(file, static_cast<std::uint16_t>(file.size())));
        bool dropped = false;
        rig.pass(
            span + 60000,
            [&] {
                return earliestWake({upload.machine().nextWakeMs(), dropped ? -1 : dropAt});
            },
            [&] {
                // A connection is dropped once it is made.
                if (!dropped && dropAt >= 0 && rig.clock().nowMs() >= dropAt &&
                    rig.port().isReady()) {
                    dropped = true;
                    droppedWhileRunning = upload.isRunning();
                    droppedInTheRest = finishedAt >= 0 && rig.clock().nowMs() - finishedAt <
                                                              FirmwareUpload::kRestAfterEnd.count();
                    rig.port().drop();
                }
                upload.poll();
            });

        const QString what =
            QStringLiteral("seed %1: latency %2 + %3 ms, %4 blocks, drop at %5 ms%6, outcome %7")
                .arg(seed)
                .arg(network.latencyMs)
                .arg(network.jitterMs)
                .arg(blocks)
                .arg(dropAt)
                .arg(droppedWhileRunning ? QStringLiteral(" (while running)") : QString())
                .arg(static_cast<int>(upload.outcome()));
        QVERIFY2(finished.size() == 1, qPrintable(what));
        const QByteArray expected = firmware.leftJustified(blocks * kBootBlockSize, '\xFF');
        if (finished.first()) {
            ++successes;
            QVERIFY2(!droppedWhileRunning, qPrintable(what));
            QVERIFY2(rig.board().bootImage() == expected, qPrintable(what));
            // The finish frame is the last write: a connection dropped while
            // it crossed loses it, and the front end, still waiting its second,
            // hears of the loss.
            QVERIFY2((rig.board().bootUploadsFinished() == 1 && !rig.board().inBootloader()) ||
                         droppedInTheRest,
                     qPrintable(what));
        } else {
            // Over a network this fast, only a dropped connection ends an upload early.
            QVERIFY2(droppedWhileRunning && upload.outcome() == UploadOutcome::PortLost,
                     qPrintable(what));
        }
        dropsWhileRunning += droppedWhileRunning ? 1 : 0;
    }
    if (seeds(kRuns).size() == kRuns)
        QVERIFY2(successes > kRuns / 3 && dropsWhileRunning > kRuns / 5,
                 qPrintable(QStringLiteral("%1 successes, %2 drops while running")
                                .arg(successes)
                                .arg(dropsWhileRunning)));
}

void TestNetworkTiming::bridgeWithRoundTripsUpToThreeSeconds() {
    // The window's own time-out (200 ms) on a bridge whose round trip is
    // anything up to 3 s, some of it in time and most of it not; the connection
    // itself takes one round trip of the network, as a TCP connection does.
    // Reads (the status block and single registers, which answer in the same
    // shape) and writes, asked as the window asks them, with a board that now
    // and then keeps silent: no answer is ever taken for a request it does not
    // belong to, and every request ends.
    constexpr int kRuns = 300;
    constexpr int kRequests = 25;
    const auto timeout = static_cast<int>(ModbusLink::kResponseTimeout.count());
    int answered = 0;
    int late = 0;
    int slowRuns = 0;
    for (const quint32 seed : seeds(kRuns)) {
        Dice dice(seed);
        NetworkSettings network;
        network.seed = seed * 31;
        network.latencyMs = dice.uniform(20, 1400);
        network.jitterMs = dice.uniform(0, std::min(network.latencyMs, 1500 - network.latencyMs));
        network.connectDelayMs = 2 * network.latencyMs;
        network.maxSegment = dice.uniform(0, 4);
        SimSettings settings;
        settings.seed = seed;
        settings.silentFraction = dice.uniform(0, 2) == 0 ? 0.15 : 0;
        slowRuns += 2 * (network.latencyMs + network.jitterMs) > 1000 ? 1 : 0;
        Rig rig(settings, network);
        BoardSession &session = rig.session();
        QVERIFY(session.open(kPort));
        QStringList steps;
        for (int i = 0; i < kRequests; ++i) {
            const int w = dice.uniform(0, 9);
            const auto reg =
                static_cast<std::uint16_t>(dice.uniform(kFirstRegister, kLastRegister));
            if (w < 4) {
                steps.append(QStringLiteral("status"));
                rig.track(session.readStatus());
            } else if (w < 8) {
                steps.append(QStringLiteral("read %1").arg(reg));
                rig.track(session.readRegister(reg));
            } else {
                const auto target = static_cast<std::uint16_t>(
                    dice.uniform(Register::VacuumPulse, Register::DispenserPulse));
                steps.append(QStringLiteral("write %1").arg(target));
                rig.track(session.writeRegister(target, static_cast<std::uint16_t>(i)));
            }
            const int ms = dice.uniform(0, 3 * timeout);
            steps.append(QStringLiteral("%1 ms").arg(ms));
            rig.pass(ms);
        }
        rig.pass(kRequests * 20000);
        const QString what = QStringLiteral("seed %1: latency %2 + %3 ms, connect %4 ms\nsteps: %5")
                                 .arg(seed)
                                 .arg(network.latencyMs)
                                 .arg(network.jitterMs)
                                 .arg(network.connectDelayMs)
                                 .arg(steps.join(QLatin1String("; ")));
        for (const auto &t : rig.tracked()) {
            QVERIFY2(
                t->finished,
                qPrintable(QStringLiteral("request %1 never ended; ").arg(t->request.id) + what));
            QVERIFY2(t->error == BoardReply::Error::None || t->error == BoardReply::Error::Timeout,
                     qPrintable(QStringLiteral("request %1 ended with error %2; ")
                                    .arg(t->request.id)
                                    .arg(static_cast<int>(t->error)) +
                                what));
            const QString wrong = checkValues(*t, rig.log());
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong + QStringLiteral("; ") + what));
            answered += t->error == BoardReply::Error::None ? 1 : 0;
        }
        late += int(session.counters().late);
    }
    if (seeds(kRuns).size() == kRuns)
        QVERIFY2(answered > 100 && late > 1000 && slowRuns > kRuns / 2,
                 qPrintable(QStringLiteral("%1 answered, %2 late, %3 runs slower than 1 s")
                                .arg(answered)
                                .arg(late)
                                .arg(slowRuns)));
}

QTEST_GUILESS_MAIN(TestNetworkTiming)
#include "tst_networktiming.moc"
