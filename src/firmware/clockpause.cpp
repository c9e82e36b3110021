/*
 * Counts a one-shot pause on the injected clock: start() fixes a due time on that clock and arms
 * the timer for what is left, and poll() re-arms until the clock reaches it.
 */
#include "firmware/clockpause.h"

#include <algorithm>

namespace qvd {

ClockPause::ClockPause(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ClockPause::poll);
}

void ClockPause::start(std::chrono::milliseconds length) {
    m_dueMs = m_clock.nowMs() + length.count();
    arm();
}

void ClockPause::stop() {
    m_dueMs = -1;
    m_timer.stop();
}

void ClockPause::poll() {
    if (m_dueMs < 0)
        return;
    if (m_clock.nowMs() < m_dueMs) {
        // Woken early (the timer runs on the wall clock): wait for the rest.
        arm();
        return;
    }
    // Cleared before the signal, so a slot that calls start() again keeps its new due time.
    stop();
    emit elapsed();
}

void ClockPause::arm() {
    m_timer.start(std::chrono::milliseconds(std::max<std::int64_t>(0, m_dueMs - m_clock.nowMs())));
}

} // namespace qvd
