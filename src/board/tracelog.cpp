#include "board/tracelog.h"

#include "protocol/traceline.h"

namespace qvd {

QString TraceEntry::text() const {
    switch (direction) {
    case Direction::Tx: return traceLineText(kTracePrefixTx, bytes);
    case Direction::Rx: return traceLineText(kTracePrefixRx, bytes);
    case Direction::Echo: return traceLineText(kTracePrefixEcho, bytes);
    }
    return {};
}

QString TraceEntry::stampedText() const {
    return at.toString(Qt::ISODateWithMs) + QLatin1Char(' ') + text();
}

void TraceLog::append(TraceEntry::Direction direction, const QByteArray &bytes,
                      const QDateTime &at) {
    // An exact copy of its own: sharing the caller's buffer would keep that
    // buffer's whole block alive (the receive side's has room for a kilobyte)
    // for as long as the line stays in the ring.
    m_lines.push_back(TraceEntry{at, direction, QByteArray(bytes.constData(), bytes.size())});
    ++m_appended;
    while (static_cast<qsizetype>(m_lines.size()) > m_capacity)
        m_lines.pop_front();
}

QStringList TraceLog::lastLines(qsizetype count) const {
    QStringList out;
    const qsizetype first = std::max<qsizetype>(0, size() - count);
    out.reserve(size() - first);
    for (qsizetype i = first; i < size(); ++i)
        out.append(at(i).stampedText());
    return out;
}

} // namespace qvd
