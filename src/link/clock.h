// Monotonic time for the core, so time-outs can be tested without waiting.
#pragma once

#include <QElapsedTimer>
#include <cstdint>

namespace qvd {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t nowMs() const = 0;
};

class SteadyClock final : public Clock {
public:
    SteadyClock() { m_timer.start(); }
    std::int64_t nowMs() const override { return m_timer.elapsed(); }

private:
    QElapsedTimer m_timer;
};

} // namespace qvd
