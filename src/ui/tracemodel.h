// The session's trace as the rows of a list view. The model keeps no lines of
// its own: its rows are a stretch of the session's ring, which bounds them.
#pragma once

#include "board/tracelog.h"

#include <QAbstractListModel>
#include <QColor>

namespace qvd {

class TraceModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TraceModel(const TraceLog &log, QObject *parent = nullptr);

    // The trace's colours: sent lines red, received lines blue.
    static QColor colour(TraceEntry::Direction direction);

    int rowCount(const QModelIndex &parent = {}) const override;
    // The line's text ("TX: 01,03,"), its colour, and the time-stamped line as tooltip.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Catches up with the ring: rows for the lines it gained (unless paused),
    // none for the lines it dropped.
    void refresh();
    // Shows only the lines added from now on.
    void clear();
    // While paused, new lines are not shown; the rows shown stay while the ring keeps them.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }

private:
    // The number of the oldest line the ring still holds, counted from its start.
    quint64 oldestKept() const { return m_log.appended() - static_cast<quint64>(m_log.size()); }

    const TraceLog &m_log;
    quint64 m_first = 0; // the line of row 0
    quint64 m_end = 0;   // one past the line of the last row
    bool m_paused = false;
};

} // namespace qvd
