// The link's records of what happened to each request, and the counters that
// are their sums: the record of the request sent last, the one of a request
// that timed out while its late answer may still come, and the one of what
// happens outside any request. Plain values; the link tells others of them.
#pragma once

#include "protocol/exchange.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <utility>

namespace qvd {

class ExchangeRecords {
public:
    // Events outside any request kept, the most recent ones.
    static constexpr qsizetype kOutsideKept = 256;

    // The record of the request sent last (id 0 before any).
    ExchangeRecord &current() { return m_current; }
    const ExchangeRecord &current() const { return m_current; }
    // Events outside any request: bytes before the first request, echoes of
    // bootloader frames.
    ExchangeRecord &outside() { return m_outside; }
    const ExchangeRecord &outside() const { return m_outside; }
    // Whose the bytes are while no request owes them: the request sent last,
    // or the line's before any.
    ExchangeRecord &owner() { return m_current.id != 0 ? m_current : m_outside; }
    // The record of request `lateId` whose late window runs (0: none runs).
    ExchangeRecord &late(std::uint64_t lateId);

    // A request goes out: its record begins. When the request sent last is
    // `lateId` (its late window runs), its record is kept apart for the late answer.
    void start(std::uint64_t id, std::int64_t sentAtMs, std::uint64_t lateId);
    // The late window ended: the record kept for it is let go.
    void endLate() { m_late = ExchangeRecord{}; }
    // The port closed: what comes next is no earlier request's.
    void forgetCurrent();

    // Adds an event to `record` and counts it in the counter of its name.
    ExchangeEvent note(ExchangeRecord &record, ExchangeEvent::Kind kind, std::int64_t atMs,
                       QByteArray bytes = {}, std::int64_t ms = -1, const QString &text = {});
    // Unfit and Unmatched are noted once per request (and once per quiet spell
    // before the first): true the first time since the request went out.
    bool firstUnmatched() { return !std::exchange(m_unmatchedNoted, true); }
    // Keeps received bytes in `record`, up to ExchangeRecord::kKeptBytes.
    static void keepReceived(ExchangeRecord &record, const QByteArray &chunk);

    const LinkCounters &counters() const { return m_counters; }
    void countRequest() { ++m_counters.requests; }
    void countAnswer() { ++m_counters.answers; }

private:
    ExchangeRecord m_current;
    ExchangeRecord m_late; // the timed-out request's, once another has gone out in its window
    ExchangeRecord m_outside;
    LinkCounters m_counters;
    bool m_unmatchedNoted = false;
};

} // namespace qvd
