/*
 * Shows a bounded trace log as list rows without copying its lines, and draws each row wrapped
 * whole bytes at a time. The model's rows are the absolute line numbers m_first up to m_end;
 * refresh() drops rows whose lines the ring discarded and, unless paused, adds rows for new lines,
 * while data() maps a row to a ring index through oldestKept(). The delegate sizes a row from its
 * byte count alone and caches font metrics until the font changes.
 */
#include "windows/tracemodel.h"

#include <QAbstractItemView>
#include <QPainter>
#include <algorithm>

namespace qvd {

TraceModel::TraceModel(const TraceLog &log, QObject *parent)
    : QAbstractListModel(parent), m_log(log), m_first(log.appended()), m_end(log.appended()) {}

QColor TraceModel::colour(TraceEntry::Direction direction) {
    switch (direction) {
    case TraceEntry::Direction::Tx: return QColor(255, 0, 0);
    case TraceEntry::Direction::Rx: return QColor(0, 0, 255);
    case TraceEntry::Direction::Echo: return QColor(128, 128, 128);
    }
    return QColor(0, 0, 255);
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
    case Qt::DisplayRole: return entry.text();
    case Qt::ForegroundRole: return colour(entry.direction);
    case Qt::ToolTipRole: return entry.stampedText();
    case ByteCountRole: return static_cast<int>(entry.bytes.size());
    default: return {};
    }
}

void TraceModel::refresh() {
    const quint64 oldest = oldestKept();
    if (m_first < oldest) {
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
    if (!m_paused && m_end < newest) {
        // New rows go after the last one: with 5 rows, m_end 100 and newest 103, rows 5 to 7 are
        // inserted.
        beginInsertRows({}, rowCount(), rowCount() + static_cast<int>(newest - m_end) - 1);
        m_end = newest;
        endInsertRows();
    }
}

void TraceModel::clear() {
    beginResetModel();
    m_first = m_end = m_log.appended();
    endResetModel();
}

void TraceModel::setPaused(bool paused) {
    m_paused = paused;
    if (!paused)
        refresh();
}

namespace {

// "TX: ": every line starts with a prefix this long, then three characters a byte.
constexpr int kPrefixLength = 4;
constexpr int kByteLength = 3;
constexpr int kMargin = 2;

} // namespace

TraceDelegate::TraceDelegate(QAbstractItemView *view) : QStyledItemDelegate(view), m_view(view) {}

void TraceDelegate::measure(const QFont &font) const {
    if (m_measured && font == m_measuredFont)
        return;
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const char c : QByteArrayView("0123456789ABCDEF"))
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(c)));
    // A byte takes two of the widest hex digits plus a comma; at least 1, so bytesPerLine never
    // divides by zero.
    m_byteWidth = std::max(1, 2 * widest + metrics.horizontalAdvance(QLatin1Char(',')));
    m_prefixWidth = std::max(metrics.horizontalAdvance(QStringLiteral("TX: ")),
                             metrics.horizontalAdvance(QStringLiteral("RX: ")));
    m_lineHeight = metrics.height();
    m_measuredFont = font;
    m_measured = true;
}

int TraceDelegate::bytesPerLine(const QFont &font) const {
    measure(font);
    // Example: viewport 400, margins 4 and prefix 30 leave 366, which at byte width 20 gives 18
    // bytes; a view narrower than the prefix still gets one byte per line.
    const int room = m_view->viewport()->width() - 2 * kMargin - m_prefixWidth;
    return std::max(1, room / m_byteWidth);
}

QSize TraceDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const int bytes = index.data(TraceModel::ByteCountRole).toInt();
    const int perLine = bytesPerLine(option.font);
    // Ceiling division, at least one line even with no bytes: 40 bytes at 18 per line take 3
    // lines.
    const int lines = std::max(1, (bytes + perLine - 1) / perLine);
    return {m_view->viewport()->width(), lines * m_lineHeight};
}

void TraceDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const {
    const QString text = index.data().toString();
    const int perLine = bytesPerLine(option.font);
    painter->save();
    painter->setFont(option.font);
    painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    const int left = option.rect.left() + kMargin;
    const int indent = left + m_prefixWidth;
    painter->drawText(QRect(left, option.rect.top(), indent - left, m_lineHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, text.left(kPrefixLength));
    int y = option.rect.top();
    for (qsizetype at = kPrefixLength; at < text.size(); at += qsizetype(perLine) * kByteLength) {
        painter->drawText(QRect(indent, y, option.rect.right() - indent, m_lineHeight),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          text.mid(at, qsizetype(perLine) * kByteLength));
        y += m_lineHeight;
    }
    painter->restore();
}

} // namespace qvd
