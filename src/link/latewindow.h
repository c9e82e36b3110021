// The late window: after a request timed out, its answer may still come. For
// a while the line is held for it (a request to the same address would take
// it for its own), and bytes that come from that address are assembled apart
// as the late answer. Plain values in, plain values out; the link decides when
// the window opens and what its end means.
#pragma once

#include "protocol/answerassembler.h"
#include "protocol/exchange.h"

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace qvd {

class LateWindow {
public:
    static constexpr int kFactor = 2;
    static constexpr std::chrono::milliseconds kNetworkFloor{1000};
    // How long the window runs: kFactor times the response time-out; on a
    // network line at least kNetworkFloor, and at least kFactor times the
    // slowest round trip and the connection time measured (-1: none), as the
    // network's round trip can be many times a time-out made for a serial line.
    static std::chrono::milliseconds length(std::chrono::milliseconds responseTimeout, bool network,
                                            std::int64_t slowestTripMs, std::int64_t connectMs);

    // A window that ended, with the request's own answer or without one.
    struct Ended {
        Request request;
        std::optional<Answer> answer;
        std::int64_t answerMs = -1;
    };
    // What the bytes of the late answer have made so far.
    struct Assembled {
        QByteArray bytes; // what was assembled before it was taken apart
        int crcErrors = 0;
        bool whole = false;           // a whole answer came, good or damaged
        std::optional<Answer> answer; // the first whole one, when it fits the request
    };

    // Opens the window of `request`, written at `sentAtMs`, up to `untilMs`.
    void open(const Request &request, std::int64_t sentAtMs, std::int64_t untilMs);
    // Set and not yet ended (its end may have passed on the clock).
    bool running() const { return m_untilMs >= 0; }
    // Running at `nowMs`; bytes taken from the port as it ends (`takingPending`)
    // came while it was open.
    bool openAt(std::int64_t nowMs, bool takingPending) const {
        return running() && (takingPending || nowMs < m_untilMs);
    }
    std::int64_t untilMs() const { return m_untilMs; }
    // The request it waits for, whose id; 0 when none.
    const std::optional<Request> &request() const { return m_request; }
    std::uint64_t id() const { return m_request ? m_request->id : 0; }
    bool awaits(std::uint64_t id) const {
        return id != 0 && m_request && m_request->id == id && running();
    }
    std::int64_t sentAtMs() const { return m_sentAtMs; }
    // A request the open window holds back: to the address that timed out, it
    // could take the late answer (which carries that address) for its own.
    bool holdsBack(const Request &request) const { return request.address == m_address; }
    // Whether a chunk that came while another request is on the line belongs
    // to the late answer: it continues one begun, or begins one from the address
    // that timed out (`answerBegun`: the request on the line has bytes already).
    bool claims(const QByteArray &chunk, bool answerBegun) const;

    // Bytes of the late answer. True for the first since the window opened.
    bool append(const QByteArray &chunk);
    const QByteArray &buffer() const { return m_assembler.buffer(); }
    Assembled assemble();

    // Ends the window (when one runs): the answer, or none, is kept until taken.
    void end(std::optional<Answer> answer = std::nullopt, std::int64_t answerMs = -1);
    bool hasEnded() const { return !m_ended.empty(); }
    // The window that ended first of those not yet taken; only when hasEnded().
    Ended takeEnded();

private:
    std::int64_t m_untilMs = -1; // -1 when none runs
    std::int64_t m_sentAtMs = 0;
    std::uint8_t m_address = 0;
    AnswerShape m_shape;
    bool m_begun = false;
    AnswerAssembler m_assembler;
    std::optional<Request> m_request;
    std::deque<Ended> m_ended;
};

} // namespace qvd
