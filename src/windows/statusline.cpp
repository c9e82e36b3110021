/*
 * Shows text as a row of cached pixmaps. setText only repaints, and the height follows the most
 * lines seen, never shrinking. paintEvent splits each line into single digits, gap strings and
 * runs of other characters. It looks each piece up in a hash of drawings and blits it at a running
 * x. The hash is emptied when full and on font, palette, enabled or height changes, since every
 * piece bakes those in.
 */
#include "windows/statusline.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

namespace qvd {

namespace {

// Parts kept: the captions with their current and recent values.
constexpr qsizetype kPiecesKept = 64;

} // namespace

StatusLine::StatusLine(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StatusLine::setText(const QString &text) {
    if (text == m_text)
        return;
    m_text = text;
    // The line count is newlines plus one, so "a\nb" gives 2. m_lines only grows, so a shorter
    // text never changes sizeHint or lays the bar out again.
    const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
    if (lines > m_lines) {
        m_lines = lines;
        updateGeometry();
    }
    update();
}

QSize StatusLine::sizeHint() const { return {0, fontMetrics().height() * m_lines}; }

QSize StatusLine::minimumSizeHint() const { return sizeHint(); }

const QPixmap &StatusLine::piece(const QString &text) {
    auto it = m_pieces.find(text);
    if (it == m_pieces.end()) {
        // When full, the whole hash is dropped rather than one entry; the paint then redraws each
        // piece it needs.
        if (m_pieces.size() >= kPiecesKept)
            m_pieces.clear();
        const qreal ratio = devicePixelRatioF();
        // A piece is one content line high and as wide as its own text advance.
        const QSize size(fontMetrics().horizontalAdvance(text), contentsRect().height() / m_lines);
        // The pixmap is sized in device pixels and tagged with the ratio, so it draws at logical
        // size on high-density screens.
        QPixmap drawn((QSizeF(size) * ratio).toSize());
        drawn.setDevicePixelRatio(ratio);
        drawn.fill(palette().color(backgroundRole()));
        QPainter painter(&drawn);
        painter.setFont(font());
        painter.setPen(
            palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, foregroundRole()));
        painter.drawText(QRect(QPoint(), size), Qt::AlignLeft | Qt::AlignVCenter, text);
        painter.end();
        it = m_pieces.insert(text, drawn);
    }
    return *it;
}

void StatusLine::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().brush(backgroundRole()));
    const QRect room = contentsRect();
    // The gap width is measured on first paint and reset to -1 by changeEvent when the font
    // changes.
    if (m_gapWidth < 0)
        m_gapWidth = fontMetrics().horizontalAdvance(kGap);
    const int lineHeight = room.height() / m_lines;
    int x = room.left();
    int y = room.top();
    const QString &line = m_text;
    qsizetype at = 0;
    while (at < line.size()) {
        if (line[at] == QLatin1Char('\n')) {
            x = room.left();
            y += lineHeight;
            ++at;
            continue;
        }
        // Past the right edge, characters are skipped one by one until the newline, so later lines
        // still paint.
        if (x > room.right()) {
            ++at; // the rest of this line has no room
            continue;
        }
        // A gap only moves x; the background under it was already filled.
        if (QStringView(line).sliced(at).startsWith(kGap)) {
            x += m_gapWidth;
            at += kGap.size();
            continue;
        }
        // A figure alone, or the run of other characters up to the next
        // figure or gap: the captions are drawn once, the figures once each.
        qsizetype end = at + 1;
        // Each digit is its own piece. A count of 1234 reuses "1", "2", "3" and "4" rather than
        // drawing a new pixmap for every value.
        if (!line[at].isDigit()) {
            while (end < line.size() && !line[end].isDigit() && line[end] != QLatin1Char('\n') &&
                   !QStringView(line).sliced(end).startsWith(kGap))
                ++end;
        }
        const QPixmap &drawn = piece(line.mid(at, end - at));
        painter.drawPixmap(x, y, drawn);
        // x advances by the logical width: a 40-pixel pixmap at ratio 2 moves it by 20.
        x += qRound(drawn.width() / drawn.devicePixelRatio());
        at = end;
    }
}

void StatusLine::changeEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
        m_pieces.clear();
        m_gapWidth = -1;
        break;
    default: break;
    }
    QWidget::changeEvent(event);
}

void StatusLine::mouseReleaseEvent(QMouseEvent *event) {
    // clicked is emitted only for a left release inside the widget. A press dragged off and
    // released outside does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}

void StatusLine::resizeEvent(QResizeEvent *event) {
    // Pieces are drawn at a line's height, so only a change of height makes them stale.
    if (event->size().height() != event->oldSize().height())
        m_pieces.clear();
    QWidget::resizeEvent(event);
}

} // namespace qvd
