// Cuts Modbus RTU answers out of the received byte stream, however the operating
// system splits it into chunks.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <cstdint>

namespace qvd {

struct Answer {
    std::uint8_t address = 0;
    std::uint8_t function = 0;
    QByteArray data; // the bytes between the function code and the CRC
    bool isException() const { return (function & 0x80U) != 0; }
};

// What the answer to the request on the line looks like: its address, its
// function code (or the code + 128 for an exception, five bytes long), its whole
// length, and for a read the byte count that follows the function code.
struct AnswerShape {
    std::uint8_t address = 1;
    std::uint8_t function = 0;
    qsizetype length = 0;
    int byteCount = -1; // -1: no byte count to check
};

class AnswerAssembler {
public:
    // More than any answer can hold (5 + 255 bytes); beyond it the oldest bytes go.
    static constexpr qsizetype kMaxBuffer = 1024;

    struct Result {
        QList<Answer> answers;
        int crcErrors = 0;
    };

    void setAddress(std::uint8_t address) { m_address = address; }
    std::uint8_t address() const { return m_address; }

    // Appends received bytes (RxBuffer); keeps at most kMaxBuffer of them.
    void append(QByteArrayView chunk);
    // RxBuffer: bytes received and not yet consumed.
    const QByteArray &buffer() const { return m_buffer; }
    void clear() { m_buffer.clear(); }

    // Takes every complete answer from the buffer, knowing no request: a frame
    // whose CRC fails drops only the byte taken as its address; bytes before the
    // first address byte go; an incomplete answer waits. The link uses parseFor();
    // this one stays only as the reference for the fuzz target and the benchmark.
    Result parse();

    // ParseResponse for one request on the line: a byte that cannot begin an
    // answer of `shape` (its address, then its function code or exception code,
    // then its byte count) is dropped at once; a candidate whose CRC fails drops
    // only its first byte. Each byte is looked at a bounded number of times, so
    // the cost per byte depends neither on the buffer nor on the address.
    Result parseFor(const AnswerShape &shape);

    // Length of the answer starting at `frame` (frame[0] is the address byte),
    // or 0 while it cannot be told yet.
    static qsizetype expectedLength(QByteArrayView frame);

private:
    // Length of a complete answer with a good CRC starting at `pos`, else 0.
    qsizetype completeValidAt(qsizetype pos) const;

    QByteArray m_buffer;
    std::uint8_t m_address = 1;
};

} // namespace qvd
