// A clock that moves only when a test advances it.
#pragma once

#include "protocol/clock.h"

#include <cstdint>

namespace qvd {

class FakeClock final : public Clock {
public:
    std::int64_t nowMs() const override { return m_now; }
    void advance(std::int64_t ms) { m_now += ms; }

private:
    std::int64_t m_now = 0;
};

} // namespace qvd
