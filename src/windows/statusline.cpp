#include "windows/statusline.h"

#include <QEvent>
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
    update();
}

QSize StatusLine::sizeHint() const { return {0, fontMetrics().height()}; }

QSize StatusLine::minimumSizeHint() const { return sizeHint(); }

const QPixmap &StatusLine::piece(const QString &text) {
    auto it = m_pieces.find(text);
    if (it == m_pieces.end()) {
        if (m_pieces.size() >= kPiecesKept)
            m_pieces.clear();
        const qreal ratio = devicePixelRatioF();
        const QSize size(fontMetrics().horizontalAdvance(text), contentsRect().height());
        QPixmap drawn((QSizeF(size) * ratio).toSize());
        drawn.setDevicePixelRatio(ratio);
        drawn.fill(palette().color(backgroundRole()));
        QPainter painter(&drawn);
        painter.setFont(font());
        painter.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, foregroundRole()));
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
    if (m_gapWidth < 0)
        m_gapWidth = fontMetrics().horizontalAdvance(kGap);
    int x = room.left();
    const QString &line = m_text;
    qsizetype at = 0;
    while (at < line.size() && x <= room.right()) {
        if (QStringView(line).sliced(at).startsWith(kGap)) {
            x += m_gapWidth;
            at += kGap.size();
            continue;
        }
        // A figure alone, or the run of other characters up to the next
        // figure or gap: the captions are drawn once, the figures once each.
        qsizetype end = at + 1;
        if (!line[at].isDigit()) {
            while (end < line.size() && !line[end].isDigit() && !QStringView(line).sliced(end).startsWith(kGap))
                ++end;
        }
        const QPixmap &drawn = piece(line.mid(at, end - at));
        painter.drawPixmap(x, room.top(), drawn);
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
    default:
        break;
    }
    QWidget::changeEvent(event);
}

void StatusLine::resizeEvent(QResizeEvent *event) {
    if (event->size().height() != event->oldSize().height())
        m_pieces.clear();
    QWidget::resizeEvent(event);
}

} // namespace qvd
