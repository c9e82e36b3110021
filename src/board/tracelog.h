// The traffic trace as a bounded ring of time-stamped lines: what the window's
// view shows, and what a saved trace or a service report holds.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <deque>

namespace qvd {

struct TraceEntry {
    enum class Direction { Tx, Rx, Echo };
    QDateTime at;
    Direction direction = Direction::Tx;
    QByteArray bytes;
    // "TX: 01,03,00,64,00,01,C5,D5,"
    QString text() const;
    // The same after an ISO 8601 time stamp with milliseconds.
    QString stampedText() const;
};

class TraceLog {
public:
    static constexpr qsizetype kDefaultCapacity = 10000;

    explicit TraceLog(qsizetype capacity = kDefaultCapacity) : m_capacity(capacity) {}

    // Adds a line, dropping the oldest beyond the capacity.
    void append(TraceEntry::Direction direction, const QByteArray &bytes, const QDateTime &at);
    void clear() { m_lines.clear(); }

    qsizetype size() const { return static_cast<qsizetype>(m_lines.size()); }
    qsizetype capacity() const { return m_capacity; }
    const TraceEntry &at(qsizetype index) const { return m_lines[static_cast<std::size_t>(index)]; }
    // Lines added since the log began, dropped ones included: a view that
    // remembers this can tell how many of its rows went.
    quint64 appended() const { return m_appended; }

    // The newest `count` lines (all when fewer), oldest first, time-stamped.
    QStringList lastLines(qsizetype count) const;

private:
    qsizetype m_capacity;
    std::deque<TraceEntry> m_lines;
    quint64 m_appended = 0;
};

} // namespace qvd
