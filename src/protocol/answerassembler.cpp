/*
 * Holds received bytes and cuts Modbus RTU answers out of them in one of two ways. append() adds
 * each chunk and trims the oldest bytes. parse() looks for the configured address, sizes each
 * frame with expectedLength() and skips a stray address byte when a complete, valid frame stands
 * further on. parseFor() accepts only bytes that can begin an answer of one given AnswerShape.
 * Both methods check the CRC with crcMatches(), count failures in Result::crcErrors, remove what
 * they consumed and leave an incomplete answer in the buffer for the next chunk.
 */
#include "protocol/answerassembler.h"

#include "protocol/codes.h"
#include "protocol/crc16.h"

namespace qvd {

namespace {
constexpr qsizetype kMinAnswer = 5; // address, function, one data byte, CRC

// The last two bytes hold the CRC, low byte first. For 01 03 02 00 05 L H, Crc16 over the first
// five bytes must equal H << 8 | L.
bool crcMatches(QByteArrayView frame) {
    const qsizetype n = frame.size();
    if (n < 3)
        return false;
    const auto lo = static_cast<std::uint8_t>(frame[n - 2]);
    const auto hi = static_cast<std::uint8_t>(frame[n - 1]);
    return Crc16(frame.first(n - 2)) == static_cast<std::uint16_t>(lo | (hi << 8));
}
} // namespace

void AnswerAssembler::append(QByteArrayView chunk) {
    m_buffer.append(chunk);
    // Only the newest kMaxBuffer bytes stay, so the front of an answer still arriving can be cut
    // off.
    if (m_buffer.size() > kMaxBuffer)
        m_buffer.remove(0, m_buffer.size() - kMaxBuffer);
}

qsizetype AnswerAssembler::expectedLength(QByteArrayView frame) {
    if (frame.size() < 2)
        return 0;
    const auto function = static_cast<std::uint8_t>(frame[1]);
    // An exception answer is address, code + 0x80, exception code and two CRC bytes, whatever its
    // function.
    if (function & Function::ExceptionFlag)
        return 5;
    if (function == Function::ReadHolding) {
        if (frame.size() < 3)
            return 0;
        // Byte count 14 (seven registers) gives 5 + 14 = 19 bytes: address, function, count, 14
        // data bytes and the CRC.
        return 5 + static_cast<std::uint8_t>(frame[2]);
    }
    if (function == Function::WriteMultiple)
        return 8;
    // Another function code: complete as soon as the CRC over what arrived matches.
    for (qsizetype n = kMinAnswer; n <= frame.size(); ++n) {
        // The shortest prefix of at least kMinAnswer bytes whose CRC fits sets the length; the
        // result is 0 until one fits.
        if (crcMatches(frame.first(n)))
            return n;
    }
    return 0;
}

qsizetype AnswerAssembler::completeValidAt(qsizetype pos) const {
    const QByteArrayView rest = QByteArrayView(m_buffer).sliced(pos);
    const qsizetype len = expectedLength(rest);
    // The result is 0 while the length is unknown or bytes are still missing.
    if (len == 0 || len > rest.size())
        return 0;
    return crcMatches(rest.first(len)) ? len : 0;
}

AnswerAssembler::Result AnswerAssembler::parse() {
    Result result;
    const char address = static_cast<char>(m_address);
    for (;;) {
        // This finds the first byte equal to the address; everything before it can begin no
        // answer.
        const qsizetype start = m_buffer.indexOf(address);
        if (start < 0) {
            m_buffer.clear(); // nothing here can start an answer
            break;
        }
        if (start > 0)
            m_buffer.remove(0, start);

        const qsizetype len = expectedLength(m_buffer);
        if (len == 0 || len > m_buffer.size()) {
            // Incomplete. If a complete, valid answer already stands behind it, the
            // address byte here was a stray one: drop it and go on from there.
            bool resynced = false;
            for (qsizetype p = 1; p < m_buffer.size(); ++p) {
                if (m_buffer[p] == address && completeValidAt(p) > 0) {
                    m_buffer.remove(0, p);
                    // The skipped byte counts as a CRC error.
                    ++result.crcErrors;
                    resynced = true;
                    break;
                }
            }
            if (resynced)
                continue;
            break;
        }

        const QByteArrayView frame = QByteArrayView(m_buffer).first(len);
        if (crcMatches(frame)) {
            Answer answer;
            answer.address = m_address;
            answer.function = static_cast<std::uint8_t>(frame[1]);
            // Data is everything but the address, the function code and the two CRC bytes. For len
            // 19 that is 15 bytes: the byte count and 14 register bytes.
            answer.data = frame.sliced(2, len - 4).toByteArray();
            result.answers.append(std::move(answer));
            m_buffer.remove(0, len);
        } else {
            ++result.crcErrors;
            // Only one byte goes, so a real answer that starts inside the rejected candidate is
            // still found.
            m_buffer.remove(0, 1);
        }
    }
    return result;
}

AnswerAssembler::Result AnswerAssembler::parseFor(const AnswerShape &shape) {
    Result result;
    // Unsigned bytes compare directly with the uint8 address and function values.
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(m_buffer.constData());
    const qsizetype size = m_buffer.size();
    const std::uint8_t exceptionFunction = shape.function | Function::ExceptionFlag;
    qsizetype pos = 0;
    while (pos < size) {
        if (bytes[pos] != shape.address) {
            ++pos;
            continue;
        }
        if (pos + 1 >= size)
            break;
        qsizetype length = 0;
        if (bytes[pos + 1] == exceptionFunction) {
            length = kMinAnswer;
        } else if (bytes[pos + 1] == shape.function) {
            // A byteCount of -1 skips this check. Otherwise the byte after the function code must
            // equal it, or this byte is taken as no start.
            if (shape.byteCount >= 0) {
                if (pos + 2 >= size)
                    break;
                if (bytes[pos + 2] != shape.byteCount) {
                    ++pos;
                    continue;
                }
            }
            length = shape.length;
        } else {
            ++pos;
            continue;
        }
        // pos is left unchanged, so the candidate and everything after it stay in the buffer for
        // the next call.
        if (pos + length > size)
            break; // a candidate still arriving
        const QByteArrayView frame = QByteArrayView(m_buffer).sliced(pos, length);
        if (!crcMatches(frame)) {
            ++result.crcErrors;
            ++pos;
            continue;
        }
        Answer answer;
        answer.address = shape.address;
        answer.function = bytes[pos + 1];
        answer.data = frame.sliced(2, length - 4).toByteArray();
        result.answers.append(std::move(answer));
        pos += length;
    }
    // This removes the skipped bytes and the consumed answers; a candidate still arriving stays at
    // the front.
    m_buffer.remove(0, pos);
    return result;
}

} // namespace qvd
