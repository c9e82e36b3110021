// A pause on an injected clock, for the steps a front end takes some time
// after an upload has ended (the second before the session is let go).
#pragma once

#include "protocol/clock.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>

namespace qvd {

// Runs out once, `length` after start(); a single-shot timer wakes it, and
// tests on a fake clock call poll() after moving the clock.
class ClockPause : public QObject {
    Q_OBJECT
public:
    explicit ClockPause(const Clock &clock, QObject *parent = nullptr);

    // Starts the pause anew from now.
    void start(std::chrono::milliseconds length);
    void stop();
    bool isActive() const { return m_dueMs >= 0; }

    // When poll() next has something to do; -1 when no pause runs.
    std::int64_t nextWakeMs() const { return m_dueMs; }

public slots:
    // Emits elapsed() once the clock has reached the pause's end.
    void poll();

signals:
    void elapsed();

private:
    void arm();

    const Clock &m_clock;
    QTimer m_timer;
    std::int64_t m_dueMs = -1;
};

} // namespace qvd
