/*
 * While reading is on, the count runs from 2 down to 0. tick reports a read due when the count
 * reaches 1 and reloads 2 on reaching 0. Switching on sets the count to 0, so the ticks after it
 * give false, true, false, true, and so on.
 */
#include "board/autoreadticker.h"

namespace qvd {

bool AutoReadTicker::tick() {
    if (m_autoReadTicks > 0)
        --m_autoReadTicks;
    const bool readDue = m_autoReadTicks == 1 && m_autoRead;
    if (m_autoReadTicks == 0 && m_autoRead)
        m_autoReadTicks = 2;
    return readDue;
}

void AutoReadTicker::switchAutoRead(bool ticked) {
    if (ticked) {
        m_autoReadTicks = 0;
        m_autoRead = true;
    } else {
        m_autoRead = false;
    }
}

void AutoReadTicker::StopAutoRead() {
    m_autoRead = false;
    m_autoReadTicks = 0;
}

} // namespace qvd
