// Time for tests that run on a fake clock: the clock jumps from one moment
// something waits for to the next, and at each moment the simulated lines (if
// any) and every party added look at it, in the order added.
#pragma once

#include "fakeclock.h"
#include "simulatedline.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace qvd {

class SimulatedTime {
public:
    explicit SimulatedTime(FakeClock &clock, SimulatedLine *line = nullptr) : m_clock(clock) {
        if (line)
            m_lines.push_back(line);
    }

    // Another line on the same clock: several boards, each on its own.
    void addLine(SimulatedLine &line) { m_lines.push_back(&line); }

    // A party: `poll` lets it act on the clock as it reads now; `nextWakeMs`
    // tells the next moment it waits for (-1: none).
    void add(std::function<void()> poll, std::function<std::int64_t()> nextWakeMs) {
        m_parties.push_back(Party{std::move(poll), std::move(nextWakeMs)});
    }
    // Anything with poll() and nextWakeMs(): a link, a session, an upload.
    template <class T> void add(T &party) {
        add([&party] { party.poll(); }, [&party] { return party.nextWakeMs(); });
    }

    // The earliest moment a line or a party waits for; -1 when none does.
    std::int64_t nextWakeMs() const {
        std::int64_t next = -1;
        for (const SimulatedLine *line : m_lines) {
            const std::int64_t wake = line->nextEventMs();
            if (wake >= 0 && (next < 0 || wake < next))
                next = wake;
        }
        for (const Party &party : m_parties) {
            const std::int64_t wake = party.nextWakeMs();
            if (wake >= 0 && (next < 0 || wake < next))
                next = wake;
        }
        return next;
    }

    // One step: what is due on the line now crosses it, the clock moves on to
    // the next moment anything waits for (at least a millisecond on; with
    // `limitMs`, at most to it, and straight to it when nothing waits), then
    // the line and every party act there.
    void step(std::int64_t limitMs = -1) {
        exchange();
        const std::int64_t now = m_clock.nowMs();
        const std::int64_t next = nextWakeMs();
        std::int64_t to = std::max(next, now + 1);
        if (limitMs > now && (next < 0 || to > limitMs))
            to = limitMs;
        m_clock.advance(to - now);
        exchange();
        for (const Party &party : m_parties)
            party.poll();
    }

    // Steps until `done` holds or `limitMs` have passed; the line is brought up
    // to the end. Whether `done` holds.
    bool runUntil(const std::function<bool()> &done, std::int64_t limitMs) {
        const std::int64_t end = m_clock.nowMs() + limitMs;
        while (!done() && m_clock.nowMs() < end)
            step();
        exchange();
        return done();
    }

    // Lets `ms` pass, every moment waited for within them seen; ends exactly
    // `ms` on.
    void runFor(std::int64_t ms) {
        const std::int64_t end = m_clock.nowMs() + ms;
        while (m_clock.nowMs() < end)
            step(end);
        exchange();
    }

    FakeClock &clock() { return m_clock; }

private:
    struct Party {
        std::function<void()> poll;
        std::function<std::int64_t()> nextWakeMs;
    };

    void exchange() {
        for (SimulatedLine *line : m_lines)
            line->exchange();
    }

    FakeClock &m_clock;
    std::vector<SimulatedLine *> m_lines;
    std::vector<Party> m_parties;
};

} // namespace qvd
