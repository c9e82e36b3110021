// The 100 ms tick of the automatic status reading: one status-block read
// every second tick while it is on.
#pragma once

#include <cstdint>

namespace qvd {

class AutoReadTicker {
public:
    // One tick. Returns true when a status-block read is due now; the caller
    // sends it only when the line is idle, so reads never pile up.
    bool TimerTimer();
    // The AutoBox check box changed: ticking restarts the countdown, unticking
    // lets it run down.
    void AutoBoxClick(bool ticked);
    // Switches the reading off (the caller unticks AutoBox).
    void StopAutoRead();

    bool AutoRead() const { return m_autoRead; }
    std::uint16_t AutoReadTicks() const { return m_autoReadTicks; }

private:
    std::uint16_t m_autoReadTicks = 0;
    bool m_autoRead = false;
};

} // namespace qvd
