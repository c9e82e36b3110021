// The session's trace as the rows of a list view. The model keeps no lines of
// its own: its rows are a stretch of the session's ring, which bounds them.
#pragma once

#include "board/tracelog.h"

#include <QAbstractListModel>
#include <QColor>
#include <QStyledItemDelegate>

class QAbstractItemView;

namespace qvd {

class TraceModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The number of bytes of a line, for its height without its text.
    static constexpr int ByteCountRole = Qt::UserRole;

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

// Draws a trace line as the trace always showed it, wrapped whole bytes at a
// time under the first byte when it is wider than the view. A line's height
// comes from its byte count alone, so laying out ten thousand rows builds no
// text.
class TraceDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TraceDelegate(QAbstractItemView *view);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    // The bytes one row of text holds at the view's width.
    int bytesPerLine(const QFont &font) const;

private:
    // Widths of the prefix and of the widest byte, measured once per font.
    void measure(const QFont &font) const;

    QAbstractItemView *m_view;
    mutable QFont m_measuredFont;
    mutable bool m_measured = false;
    mutable int m_prefixWidth = 0;
    mutable int m_byteWidth = 1;
    mutable int m_lineHeight = 0;
};

} // namespace qvd
