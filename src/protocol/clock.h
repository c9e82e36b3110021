// Monotonic time for the core, so time-outs can be tested without waiting.
#pragma once

#include <QElapsedTimer>
#include <cstdint>

namespace qvd {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t nowMs() const = 0;
    // The same moment in microseconds, for waits shorter than a millisecond.
    virtual std::int64_t nowUs() const { return nowMs() * 1000; }
};

class SteadyClock final : public Clock {
public:
    SteadyClock() { m_timer.start(); }
    std::int64_t nowMs() const override { return m_timer.elapsed(); }
    std::int64_t nowUs() const override { return m_timer.nsecsElapsed() / 1000; }

private:
    QElapsedTimer m_timer;
};

} // namespace qvd
