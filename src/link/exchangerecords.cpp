/*
 * Keeps three records: the current request's, a late one moved aside when a new request starts in
 * the previous one's late window, and one for events outside any request. start() moves records,
 * late() picks which record late bytes go to, and note() counts each event by kind and appends it,
 * trimming the outside record to its most recent events.
 */
#include "link/exchangerecords.h"

#include <utility>

namespace qvd {

// An id of 0 means no window runs and falls to the outside record; until another request goes out,
// the timed-out request is still the current one.
ExchangeRecord &ExchangeRecords::late(std::uint64_t lateId) {
    if (lateId != 0 && m_late.id == lateId)
        return m_late;
    if (lateId != 0 && m_current.id == lateId)
        return m_current;
    return m_outside;
}

void ExchangeRecords::start(std::uint64_t id, std::int64_t sentAtMs, std::uint64_t lateId) {
    // Only a current request whose late window runs is kept apart, and it replaces any earlier
    // late record.
    if (m_current.id != 0 && m_current.id == lateId)
        m_late = std::move(m_current);
    m_current = ExchangeRecord{};
    m_current.id = id;
    m_current.sentAtMs = sentAtMs;
    m_unmatchedNoted = false;
}

void ExchangeRecords::forgetCurrent() {
    m_current = ExchangeRecord{};
    m_unmatchedNoted = false;
}

ExchangeEvent ExchangeRecords::note(ExchangeRecord &record, ExchangeEvent::Kind kind,
                                    std::int64_t atMs, QByteArray bytes, std::int64_t ms,
                                    const QString &text) {
    using Kind = ExchangeEvent::Kind;
    // Unfit and Unmatched share one counter, CutShort and NotSent share another, and PortError
    // counts in none.
    switch (kind) {
    case Kind::Echo: ++m_counters.echoes; break;
    case Kind::CrcError: ++m_counters.crcErrors; break;
    case Kind::Unfit:
    case Kind::Unmatched: ++m_counters.unmatched; break;
    case Kind::Timeout: ++m_counters.timeouts; break;
    case Kind::Late: ++m_counters.late; break;
    case Kind::CutShort:
    case Kind::NotSent: ++m_counters.dropped; break;
    case Kind::PortError: break;
    }
    ExchangeEvent event{kind, atMs, ms, std::move(bytes), text};
    record.events.append(event);
    // Only the outside record is bounded: past kOutsideKept events, the oldest one is dropped.
    if (&record == &m_outside && m_outside.events.size() > kOutsideKept)
        m_outside.events.removeFirst();
    return event;
}

void ExchangeRecords::keepReceived(ExchangeRecord &record, const QByteArray &chunk) {
    // Each chunk is cut to the room left, so a record never holds more than kKeptBytes; once it is
    // full, later chunks are dropped.
    if (record.received.size() < ExchangeRecord::kKeptBytes)
        record.received.append(chunk.left(ExchangeRecord::kKeptBytes - record.received.size()));
}

} // namespace qvd
