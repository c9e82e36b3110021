// The simulated board at the far end of a fake port, in a fake clock's time:
// what the tool writes reaches the board at once, the board's chunks reach the
// tool at their due time.
#pragma once

#include "fakeclock.h"
#include "fakeseriallink.h"
#include "sim/boardsimulator.h"

#include <algorithm>
#include <deque>
#include <initializer_list>

namespace qvd {

// The earliest of the given wake-up times; -1 (nothing waits) is skipped, and
// -1 comes back when nothing waits at all.
inline std::int64_t earliestWake(std::initializer_list<std::int64_t> times) {
    std::int64_t next = -1;
    for (const std::int64_t t : times) {
        if (t >= 0 && (next < 0 || t < next))
            next = t;
    }
    return next;
}

class SimulatedLine {
public:
    SimulatedLine(FakeSerialLink &port, const FakeClock &clock, BoardSimulator &board)
        : m_port(port), m_clock(clock), m_board(board) {}

    // Brings the line up to the clock: frames written since the last call go
    // to the board, chunks due by now go to the tool, one receive event each,
    // until neither side has anything more for this moment.
    void exchange() {
        const std::int64_t now = m_clock.nowMs();
        for (;;) {
            while (m_forwarded < m_port.written.size())
                m_board.receive(m_port.written[m_forwarded++], now);
            m_board.advance(now);
            for (TimedChunk &chunk : m_board.takeOutput())
                m_pending.push_back(std::move(chunk));
            if (m_pending.empty() || m_pending.front().dueMs > now)
                break;
            const QByteArray bytes = m_pending.front().bytes;
            m_pending.pop_front();
            // A closed port hears nothing.
            if (m_port.isOpen())
                m_port.inject(bytes);
        }
    }

    // The line is cut (the adapter pulled out): what was on its way is lost,
    // both ways: frames written and not yet at the board never reach it.
    void cut() {
        m_forwarded = m_port.written.size();
        m_pending.clear();
        m_board.resetLine();
    }

    // The next moment the line or the board has something to do; -1 for none.
    std::int64_t nextEventMs() const {
        std::int64_t next = m_board.nextWakeMs();
        if (!m_pending.empty())
            next = next < 0 ? m_pending.front().dueMs : std::min(next, m_pending.front().dueMs);
        return next;
    }

private:
    FakeSerialLink &m_port;
    const FakeClock &m_clock;
    BoardSimulator &m_board;
    qsizetype m_forwarded = 0;
    std::deque<TimedChunk> m_pending;
};

} // namespace qvd
