// The 100 ms tick of the automatic status reading: one status-block read
// every second tick while it is on.
#pragma once

#include <cstdint>

namespace qvd {

class AutoReadTicker {
public:
    // One tick. Returns true when a status-block read is due now; the caller
    // sends it only when the line is idle, so reads never pile up.
    bool tick();
    // The reading switched on or off (the AutoBox check box ticked or not):
    // on restarts the countdown, off lets it run down.
    void switchAutoRead(bool ticked);
    // Switches the reading off (the caller unticks AutoBox).
    void StopAutoRead();

    bool AutoRead() const { return m_autoRead; }
    std::uint16_t AutoReadTicks() const { return m_autoReadTicks; }

private:
    std::uint16_t m_autoReadTicks = 0;
    bool m_autoRead = false;
};

} // namespace qvd
