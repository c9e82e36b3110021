/*
 * Paints the progress gauge itself instead of leaving it to the style: a frame, a bar filled in
 * proportion to the value, and the percentage text drawn twice under two clips.
 */
#include "windows/gauge.h"

#include <QPainter>
#include <QRegion>
#include <algorithm>

namespace qvd {

void Gauge::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    painter.setPen(QColor::fromRgb(kFrameColour));
    painter.setBrush(QColor::fromRgb(kBackgroundColour));
    // With a one-pixel pen, drawRect covers one pixel more than its rectangle, hence the -1.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));

    // A value below the range (a reset bar) shows no bar at all.
    const qint64 span = qint64(maximum()) - minimum();
    const qint64 done = std::clamp<qint64>(qint64(value()) - minimum(), 0, span);
    // The 64-bit sum keeps extreme int ranges from overflowing; range 0–100, value 37 and an inner
    // width of 200 give 74 pixels, and an empty range gives none.
    const int barWidth = span > 0 ? static_cast<int>(done * inner.width() / span) : 0;
    const QRect bar(inner.topLeft(), QSize(barWidth, inner.height()));
    painter.fillRect(bar, QColor::fromRgb(kBarColour));

    if (!isTextVisible())
        return;
    const QString figures = text();
    painter.setFont(font());
    // The text is drawn once clipped to the bar and once clipped to the rest, so each part takes
    // its own colour.
    painter.setClipRect(bar);
    painter.setPen(QColor::fromRgb(kTextOverBar));
    painter.drawText(inner, Qt::AlignCenter, figures);
    painter.setClipRegion(QRegion(inner).subtracted(QRegion(bar)));
    painter.setPen(QColor::fromRgb(kTextOverBackground));
    painter.drawText(inner, Qt::AlignCenter, figures);
}

} // namespace qvd
