/*
 * Splits what the port gives into the echo of the frame just written and plain received bytes.
 * expect() sets the awaited frame and take() matches each chunk against it from where the held
 * bytes end. release(), or a mismatch, hands the held bytes on as one Received piece. An echo
 * clears the awaited frame, so each frame is taken out at most once.
 */
#include "link/echofilter.h"

#include <utility>

namespace qvd {

QList<EchoFilter::Piece> EchoFilter::expect(const QByteArray &frame, bool ofRequest) {
    QList<Piece> pieces = release();
    m_frame = frame;
    m_ofRequest = ofRequest;
    return pieces;
}

QList<EchoFilter::Piece> EchoFilter::release() {
    m_frame.clear();
    if (m_held.isEmpty())
        return {};
    return {Piece{Piece::Kind::Received, std::exchange(m_held, {}), m_heldAtMs, false}};
}

QList<EchoFilter::Piece> EchoFilter::take(const QByteArray &chunk, std::int64_t nowMs) {
    if (m_frame.isEmpty())
        return {Piece{Piece::Kind::Received, chunk, nowMs, false}};
    const qsizetype held = m_held.size();
    qsizetype i = 0;
    // Compares the chunk with the frame from the offset already held: with 3 bytes held, the
    // chunk's first byte is checked against frame byte 3.
    while (i < chunk.size() && held + i < m_frame.size() && chunk[i] == m_frame[held + i])
        ++i;
    // Whole frame matched: with 5 held of an 8-byte frame and a 4-byte chunk whose first 3 match,
    // the echo is those 8 bytes and the last byte is received.
    if (held + i == m_frame.size()) {
        const QByteArray echo = std::exchange(m_held, {}) + chunk.first(i);
        m_frame.clear();
        QList<Piece> pieces{Piece{Piece::Kind::Echo, echo, nowMs, m_ofRequest}};
        if (i < chunk.size())
            pieces.append(Piece{Piece::Kind::Received, chunk.sliced(i), nowMs, false});
        return pieces;
    }
    if (i < chunk.size()) {
        // Not the frame coming back: what was held as it came, then this chunk.
        QList<Piece> pieces = release();
        pieces.append(Piece{Piece::Kind::Received, chunk, nowMs, false});
        return pieces;
    }
    // The whole chunk is still a prefix, so it is held and stamped with this chunk's time, which
    // release() reports later.
    m_held.append(chunk);
    m_heldAtMs = nowMs;
    return {};
}

void EchoFilter::clear() {
    m_frame.clear();
    m_held.clear();
}

} // namespace qvd
