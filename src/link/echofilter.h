// Hears an adapter's echo: the frame just sent coming straight back (two-wire
// RS-485 with local echo). Received bytes that match the start of the frame
// are held until they make the whole frame (an echo, taken out) or stop
// matching (handed on as received, at the time they came). Plain values in,
// plain values out: the link decides what each piece means.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

namespace qvd {

class EchoFilter {
public:
    struct Piece {
        enum class Kind {
            Received, // bytes from the line, as they came
            Echo,     // the whole frame sent, come back
        };
        Kind kind = Kind::Received;
        QByteArray bytes;
        std::int64_t atMs = 0;  // when the bytes came
        bool ofRequest = false; // Echo: the frame was a request's (not a bootloader frame's)
    };

    // The frame just written, whose echo may come. Bytes held for the frame
    // before are no echo of this one: they are returned as received.
    QList<Piece> expect(const QByteArray &frame, bool ofRequest);
    // No echo is awaited any more; what was held is returned as received.
    QList<Piece> release();
    // A chunk from the port at `nowMs`, split into what it is, in order.
    QList<Piece> take(const QByteArray &chunk, std::int64_t nowMs);
    // Forgets the frame and what was held (the port closed).
    void clear();

    bool awaits() const { return !m_frame.isEmpty(); }
    qsizetype held() const { return m_held.size(); }

private:
    QByteArray m_frame;
    QByteArray m_held;
    std::int64_t m_heldAtMs = 0;
    bool m_ofRequest = false;
};

} // namespace qvd
