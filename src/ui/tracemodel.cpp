/*
 * Maps list rows onto line numbers of the shared ring, counted from its start. Row r shows line
 * m_first + r, and the window [m_first, m_end) moves only when refresh() is called after the ring
 * changes. refresh removes rows at the front for lines the ring dropped and appends rows for new
 * lines unless paused.
 */
#include "ui/tracemodel.h"

#include <algorithm>

namespace qvd {

TraceModel::TraceModel(const TraceLog &log, QObject *parent)
    : QAbstractListModel(parent), m_log(log), m_first(log.appended()), m_end(log.appended()) {}

QColor TraceModel::colour(TraceEntry::Direction direction) {
    return direction == TraceEntry::Direction::Tx ? QColor(255, 0, 0) : QColor(0, 0, 255);
}

int TraceModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_end - m_first);
}

QVariant TraceModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const quint64 line = m_first + static_cast<quint64>(index.row());
    // A line the ring dropped before the rows caught up.
    if (line < oldestKept())
        return {};
    const TraceEntry &entry = m_log.at(static_cast<qsizetype>(line - oldestKept()));
    switch (role) {
    case Qt::DisplayRole:
        return entry.text();
    case Qt::ForegroundRole:
        return colour(entry.direction);
    case Qt::ToolTipRole:
        return entry.stampedText();
    default:
        return {};
    }
}

void TraceModel::refresh() {
    const quint64 oldest = oldestKept();
    if (m_first < oldest) {
        // Rows are removed only up to m_end. If the ring dropped lines beyond m_end, the lines
        // after the last row were never shown, so no further rows go.
        const quint64 gone = std::min(oldest, m_end) - m_first;
        if (gone > 0) {
            beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
            m_first += gone;
            endRemoveRows();
        }
        // All rows went, and lines after them too (a paused view).
        m_first = std::max(m_first, oldest);
        m_end = std::max(m_end, m_first);
    }
    const quint64 newest = m_log.appended();
    // While paused, m_end stays put and new lines get no rows; setPaused(false) calls refresh,
    // which adds them all at once.
    if (!m_paused && m_end < newest) {
        beginInsertRows({}, rowCount(), rowCount() + static_cast<int>(newest - m_end) - 1);
        m_end = newest;
        endInsertRows();
    }
}

void TraceModel::clear() {
    beginResetModel();
    // An empty window at the current end, so only lines appended later get rows.
    m_first = m_end = m_log.appended();
    endResetModel();
}

void TraceModel::setPaused(bool paused) {
    m_paused = paused;
    if (!paused)
        refresh();
}

} // namespace qvd
