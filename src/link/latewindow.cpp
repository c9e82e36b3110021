/*
 * Decides how long a timed-out request's late answer is awaited and assembles that answer apart
 * from the request on the line. open() stores the request, its address and answer shape and clears
 * the assembler. claims() tries a chunk on a copy of the assembler, append() and assemble() build
 * the answer, and end() queues an Ended value that takeEnded() hands out in order.
 */
#include "link/latewindow.h"

#include <algorithm>
#include <utility>

namespace qvd {

std::chrono::milliseconds LateWindow::length(std::chrono::milliseconds responseTimeout,
                                             bool network, std::int64_t slowestTripMs,
                                             std::int64_t connectMs) {
    const std::chrono::milliseconds window = kFactor * responseTimeout;
    if (!network)
        return window;
    // A late answer comes at most about as late as the slowest round trip seen
    // on this connection; twice that leaves room for the network's worse moments.
    const std::int64_t measured = kFactor * std::max(slowestTripMs, connectMs);
    // With a 300 ms time-out a serial line gets 600 ms; a network line with an 800 ms slowest trip
    // gets max(600, 1000, 1600) = 1600 ms. With nothing measured (-1), measured is -2 and the
    // floor of 1000 ms wins.
    return std::max({window, kNetworkFloor, std::chrono::milliseconds(measured)});
}

void LateWindow::open(const Request &request, std::int64_t sentAtMs, std::int64_t untilMs) {
    m_address = request.address;
    m_shape = request.answerShape();
    m_assembler.clear();
    m_assembler.setAddress(request.address);
    m_sentAtMs = sentAtMs;
    m_request = request;
    m_untilMs = untilMs;
    m_begun = false;
}

bool LateWindow::claims(const QByteArray &chunk, bool answerBegun) const {
    // With nothing assembled, only a chunk starting with the timed-out address, while the request
    // on the line has no bytes yet, may begin a late answer.
    if (m_assembler.buffer().isEmpty() &&
        (answerBegun || chunk.isEmpty() || static_cast<std::uint8_t>(chunk[0]) != m_address))
        return false;
    AnswerAssembler trial = m_assembler;
    trial.append(chunk);
    const AnswerAssembler::Result result = trial.parseFor(m_shape);
    // Claimed when the trial made an answer or a damaged one, or kept bytes that may still grow
    // into one.
    return !result.answers.isEmpty() || result.crcErrors > 0 || !trial.buffer().isEmpty();
}

bool LateWindow::append(const QByteArray &chunk) {
    m_assembler.append(chunk);
    return !std::exchange(m_begun, true);
}

LateWindow::Assembled LateWindow::assemble() {
    Assembled out;
    out.bytes = m_assembler.buffer();
    const AnswerAssembler::Result result = m_assembler.parseFor(m_shape);
    out.crcErrors = result.crcErrors;
    out.whole = !result.answers.isEmpty() || result.crcErrors > 0;
    // A whole answer that does not fit still makes the window whole, but no answer is returned.
    if (!result.answers.isEmpty() && m_request && answerFits(*m_request, result.answers[0]))
        out.answer = result.answers[0];
    return out;
}

void LateWindow::end(std::optional<Answer> answer, std::int64_t answerMs) {
    // With no request set, nothing is queued.
    if (m_request)
        m_ended.push_back(Ended{*m_request, std::move(answer), answerMs});
    m_untilMs = -1;
    m_request.reset();
    m_assembler.clear();
}

LateWindow::Ended LateWindow::takeEnded() {
    Ended ended = std::move(m_ended.front());
    m_ended.pop_front();
    return ended;
}

} // namespace qvd
