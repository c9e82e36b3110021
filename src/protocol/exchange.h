// What passes between this program and a board on the line, as plain values:
// a request, the link's counters, and the record of what happened to a request.
#pragma once

#include "protocol/answerassembler.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <cstdint>

namespace qvd {

struct Request {
    std::uint8_t address = 0;
    std::uint8_t function = 0;
    std::uint16_t reg = 0; // CurrentRegister of the request
    QByteArray payload;
    bool statusBlock = false; // StatusBlockPending: the seven-register status read
    std::uint64_t id = 0;     // unique per link, in the order of SendRequest
    std::uint16_t quantity() const;
    QByteArray frame() const;
    // What a fitting answer looks like.
    AnswerShape answerShape() const;
};

// True when `answer` answers `request`: the same function code (or the code + 128
// for an exception), for function 3 a byte count of 2 x quantity, for function 16
// the echoed register and quantity.
bool answerFits(const Request &request, const Answer &answer);

struct LinkCounters {
    quint64 requests = 0;  // requests written to the line
    quint64 answers = 0;   // answers accepted for the request on the line
    quint64 crcErrors = 0; // candidate answers whose CRC failed
    quint64 unmatched = 0; // requests, and quiet spells, during which bytes came that
                           // could begin no answer to the request on the line
    quint64 timeouts = 0;  // requests that got no answer in time
    quint64 late = 0;      // timed-out requests whose answer came in the late window
    quint64 dropped = 0;   // requests abandoned because the port closed
    quint64 echoes = 0;    // frames sent that the adapter handed straight back
};

// One thing that happened to a request while it was the link's.
struct ExchangeEvent {
    enum class Kind {
        Echo,      // the adapter handed the frame straight back (bytes: the frame)
        CrcError,  // a whole candidate answer whose CRC failed (bytes: what was assembled)
        Unfit,     // an answer in the right shape that answers another request (bytes: it)
        Unmatched, // bytes that could begin no answer to it (bytes: the chunk)
        Timeout,   // no answer within the response time-out
        Late,      // its answer began after the time-out, in the late window (ms: since sent)
        CutShort,  // on the line when the port closed
        NotSent,   // still queued when the port closed or failed: it never went out
        PortError, // the port failed while it was the link's (text: the port's)
    };
    Kind kind = Kind::Timeout;
    std::int64_t atMs = 0; // on the link's clock
    std::int64_t ms = -1;  // Late: milliseconds from the request written to the late bytes
    QByteArray bytes;
    QString text;
};

// What happened to one request, recorded by the link as it happens: from the
// moment it is asked for until the next request goes out (or the port closes).
// Bytes that come while no request is on the line belong to the request sent
// last; a late answer to the request that timed out is its own even when a
// request to another address went out meanwhile. The link's counters are the
// sums over these records: every event but Unfit and Unmatched counts in the
// counter of its name (CutShort and NotSent as dropped, PortError in none);
// Unfit and Unmatched count as unmatched, and a record holds at most one of them.
struct ExchangeRecord {
    // Received bytes kept per record (echoes are not among them).
    static constexpr qsizetype kKeptBytes = 1024;

    std::uint64_t id = 0;       // the request's; 0: the line before any request
    std::int64_t sentAtMs = -1; // when it was written to the line; -1: never
    std::int64_t answerMs = -1; // from written to its answer accepted; -1: no answer
    QByteArray received;        // the first kKeptBytes received while it was the link's
    QList<ExchangeEvent> events;

    bool sent() const { return sentAtMs >= 0; }
    bool answered() const { return answerMs >= 0; }
    bool has(ExchangeEvent::Kind kind) const { return find(kind) != nullptr; }
    int count(ExchangeEvent::Kind kind) const;
    // The first event of `kind`, nullptr when none.
    const ExchangeEvent *find(ExchangeEvent::Kind kind) const;
};

} // namespace qvd
