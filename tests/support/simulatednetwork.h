// A network port ("tcp:HOST:PORT") to a serial-to-Ethernet converter with the
// simulated board behind it, in a fake clock's time. It behaves as TcpLink
// does: open() only starts the connection (the port is open, not ready, and
// what is written waits), the connection is made after a delay, refused, found
// unreachable or never answered; once made it may be dropped by the other end.
// Every failure is a lost port: errorOccurred() once, with networkFailure()
// saying why, the port closed before anyone hears of it.
//
// On the way, each write reaches the board whole after the latency plus a
// random jitter; the board's bytes come back cut into random segments, each
// after the latency plus its own jitter, and segments due at the same moment
// may come in one receive event. Bytes keep their order both ways, as on a TCP
// connection: a segment never overtakes the one before it.
#pragma once

#include "fakeclock.h"
#include "simulatedline.h"

#include "link/seriallink.h"
#include "link/tcplink.h"
#include "sim/boardsimulator.h"

#include <deque>
#include <functional>
#include <random>

namespace qvd {

struct NetworkSettings {
    enum class Connect { Accept, Refuse, Unreachable, NoAnswer };
    Connect connect = Connect::Accept;
    int connectDelayMs = 0; // until the connection is made, refused or found unreachable
    int latencyMs = 0;      // one way, each direction
    int jitterMs = 0;       // plus 0 to this many ms, each segment its own
    int maxSegment = 0;     // the board's bytes in segments of 1 to this many (0: as written)
    quint32 seed = 1;
};

class SimulatedNetwork final : public SerialLink {
public:
    // How long a connection request goes unanswered before it counts as failed.
    static constexpr std::int64_t kConnectTimeoutMs = TcpLink::kConnectTimeout.count();

    SimulatedNetwork(const FakeClock &clock, BoardSimulator &board, NetworkSettings settings = {})
        : m_clock(clock), m_board(board), m_settings(settings), m_rng(settings.seed) {}

    void setSettings(const NetworkSettings &settings) { m_settings = settings; }
    const NetworkSettings &settings() const { return m_settings; }

    // Called with each write just before it reaches the board.
    std::function<void(const QByteArray &bytes)> arriving;

    bool open(const QString &portName) override {
        close();
        m_name = portName;
        m_error.clear();
        m_failure = NetworkFailure::None;
        m_openError = OpenError::None;
        if (!parseTcpPortName(portName)) {
            m_openError = OpenError::NotFound;
            m_error = QStringLiteral("%1 is not a network port name").arg(portName);
            return false;
        }
        m_open = true;
        m_connectAtMs = m_clock.nowMs() + (m_settings.connect == NetworkSettings::Connect::NoAnswer
                                               ? kConnectTimeoutMs
                                               : m_settings.connectDelayMs);
        return true;
    }
    void close() override {
        m_open = false;
        m_connected = false;
        m_connectAtMs = -1;
        m_waiting.clear();
        cut();
    }
    bool isOpen() const override { return m_open; }
    bool isReady() const override { return m_open && m_connected; }
    LineTiming lineTiming() const override {
        return m_open ? LineTiming{LineTiming::Kind::Network, -1, {}} : LineTiming{};
    }
    QString portName() const override { return m_name; }
    QString errorString() const override { return m_error; }
    OpenError openError() const override { return m_openError; }
    NetworkFailure networkFailure() const override { return m_failure; }

    bool write(const QByteArray &bytes) override {
        if (!m_open) {
            if (m_error.isEmpty())
                m_error = QStringLiteral("Port %1 is not open").arg(m_name);
            return false;
        }
        if (!m_connected) {
            m_waiting.append(bytes);
            return true;
        }
        sendUp(bytes);
        return true;
    }

    // Another client of the same bridge writes `bytes` to the board; the
    // bridge hands what the board sends back to every client, this one too.
    void writeFromAnotherClient(const QByteArray &bytes) {
        if (m_open && m_connected)
            sendUp(bytes);
    }

    // The other end closes the connection: what was on its way is lost.
    void drop() {
        if (m_open && m_connected)
            fail(NetworkFailure::Dropped,
                 QStringLiteral("the connection to %1 was closed by the other end").arg(m_name));
    }

    // Brings the network up to the clock: the connection, writes due at the
    // board, the board's time, and its segments due at the tool, one receive
    // event each (or several together), until nothing more is due now.
    void exchange() {
        const std::int64_t now = m_clock.nowMs();
        if (m_open && !m_connected && m_connectAtMs >= 0 && now >= m_connectAtMs)
            connectNow();
        for (;;) {
            while (!m_up.empty() && m_up.front().dueMs <= now) {
                const QByteArray bytes = m_up.front().bytes;
                m_up.pop_front();
                if (arriving)
                    arriving(bytes);
                m_board.receive(bytes, now);
            }
            m_board.advance(now);
            for (const TimedChunk &chunk : m_board.takeOutput())
                sendDown(chunk);
            if (m_down.empty() || m_down.front().dueMs > now || !m_open)
                break;
            QByteArray bytes = m_down.front().bytes;
            m_down.pop_front();
            // Segments that are due together may come in one event.
            while (!m_down.empty() && m_down.front().dueMs <= now && coin()) {
                bytes += m_down.front().bytes;
                m_down.pop_front();
            }
            emit received(bytes);
        }
    }

    // The next moment the network or the board has something to do; -1 for none.
    std::int64_t nextEventMs() const {
        return earliestWake({m_open && !m_connected ? m_connectAtMs : -1,
                             m_up.empty() ? -1 : m_up.front().dueMs,
                             m_down.empty() ? -1 : m_down.front().dueMs, m_board.nextWakeMs()});
    }

private:
    struct Segment {
        std::int64_t dueMs;
        QByteArray bytes;
    };

    int jitter() {
        return m_settings.jitterMs > 0
                   ? std::uniform_int_distribution<int>(0, m_settings.jitterMs)(m_rng)
                   : 0;
    }
    bool coin() { return std::uniform_int_distribution<int>(0, 1)(m_rng) == 1; }

    void sendUp(const QByteArray &bytes) {
        std::int64_t due = m_clock.nowMs() + m_settings.latencyMs + jitter();
        if (!m_up.empty())
            due = std::max(due, m_up.back().dueMs);
        m_up.push_back({due, bytes});
    }

    void sendDown(const TimedChunk &chunk) {
        qsizetype at = 0;
        while (at < chunk.bytes.size()) {
            qsizetype size = chunk.bytes.size() - at;
            if (m_settings.maxSegment > 0)
                size = std::min<qsizetype>(
                    size, std::uniform_int_distribution<int>(1, m_settings.maxSegment)(m_rng));
            std::int64_t due = chunk.dueMs + m_settings.latencyMs + jitter();
            if (!m_down.empty())
                due = std::max(due, m_down.back().dueMs);
            m_down.push_back({due, chunk.bytes.sliced(at, size)});
            at += size;
        }
    }

    void connectNow() {
        m_connectAtMs = -1;
        switch (m_settings.connect) {
        case NetworkSettings::Connect::Refuse:
            fail(NetworkFailure::Refused,
                 QStringLiteral("connection to %1 refused: nothing listens on that port")
                     .arg(m_name));
            return;
        case NetworkSettings::Connect::Unreachable:
            fail(NetworkFailure::Unreachable,
                 QStringLiteral("host %1 cannot be reached (Network unreachable)").arg(m_name));
            return;
        case NetworkSettings::Connect::NoAnswer:
            fail(NetworkFailure::TimedOut,
                 QStringLiteral("no answer from %1 to the connection request").arg(m_name));
            return;
        case NetworkSettings::Connect::Accept: break;
        }
        m_connected = true;
        for (const QByteArray &bytes : std::exchange(m_waiting, {}))
            sendUp(bytes);
        emit ready();
    }

    // What was on its way either way is lost; the converter's serial side
    // forgets a frame half passed on.
    void cut() {
        m_up.clear();
        m_down.clear();
        m_board.resetLine();
    }

    void fail(NetworkFailure failure, const QString &text) {
        m_failure = failure;
        m_error = text;
        close();
        emit errorOccurred(text);
    }

    const FakeClock &m_clock;
    BoardSimulator &m_board;
    NetworkSettings m_settings;
    std::mt19937 m_rng;
    QString m_name;
    QString m_error;
    OpenError m_openError = OpenError::None;
    NetworkFailure m_failure = NetworkFailure::None;
    bool m_open = false;
    bool m_connected = false;
    std::int64_t m_connectAtMs = -1;
    QList<QByteArray> m_waiting; // written before the connection was made
    std::deque<Segment> m_up;
    std::deque<Segment> m_down;
};

} // namespace qvd
