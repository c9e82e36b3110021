#include "windows/displaypreview.h"

#include <QEvent>
#include <QPainter>
#include <QPolygonF>

namespace qvd {

namespace {

// One digit's seven segments as polygons in a cell of `w` × `h` at `x`, `y`,
// each bar `t` thick with pointed ends, slanted a little as the board's are.
std::array<QPolygonF, 7> digitShapes(qreal x, qreal y, qreal w, qreal h, qreal t) {
    const qreal slant = w * 0.12;
    const auto at = [&](qreal px, qreal py) {
        // Lean to the right with the height: a point at the top moves most.
        return QPointF(x + px + slant * (1.0 - py / h), y + py);
    };
    const qreal half = t / 2;
    const qreal inner = w - slant;
    const auto horizontal = [&](qreal py) {
        return QPolygonF({at(half, py), at(t, py - half), at(inner - t, py - half),
                          at(inner - half, py), at(inner - t, py + half), at(t, py + half)});
    };
    const auto vertical = [&](qreal px, qreal top, qreal bottom) {
        return QPolygonF({at(px, top + half), at(px + half, top + t), at(px + half, bottom - t),
                          at(px, bottom - half), at(px - half, bottom - t),
                          at(px - half, top + t)});
    };
    const qreal mid = h / 2;
    const qreal left = half;
    const qreal right = inner - half;
    return {horizontal(half),               // a
            vertical(right, half, mid),     // b
            vertical(right, mid, h - half), // c
            horizontal(h - half),           // d
            vertical(left, mid, h - half),  // e
            vertical(left, half, mid),      // f
            horizontal(mid)};               // g
}

} // namespace

DisplayPreview::DisplayPreview(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DisplayPreview"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    retranslate();
}

void DisplayPreview::retranslate() {
    setAccessibleName(tr("Podgląd wyświetlacza"));
    setToolTip(tr("Co pokazują trzy cyfry tablicy według ostatniego odczytu lub potwierdzonego "
                  "zapisu; szare, dopóki wartość nie jest znana, i gdy płytka przestała "
                  "odpowiadać (wtedy ostatnia znana wartość)"));
}

void DisplayPreview::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

QSize DisplayPreview::sizeHint() const { return {42, 118}; }

void DisplayPreview::showDisplay(const Held<DisplayValue> &display, bool stale) {
    const bool known = display.known();
    const bool isStale = known && stale;
    const bool grey = !known || isStale;
    const DisplaySegments segments = known ? displaySegments(display.value) : DisplaySegments{};
    if (grey == m_grey && isStale == m_stale && segments == m_segments)
        return;
    m_grey = grey;
    m_stale = isStale;
    m_segments = segments;
    update();
}

void DisplayPreview::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor::fromRgb(m_grey ? kGreyBackground : kBackground));
    painter.setPen(Qt::NoPen);

    // The three digits, each in a cell of its own: stacked from the hundreds
    // down when the widget is taller than wide (each beside its mode box),
    // else side by side. Before the hundreds digit a narrow place for the "1"
    // of a number above 999. A digit keeps its proportions within its cell.
    const bool stacked = height() >= width();
    const qreal margin = 3;
    const qreal gap = 2;
    const qreal oneWidth = 5;
    const qreal cellRoomW = stacked ? width() - 2 * margin - oneWidth - gap
                                    : (width() - 2 * margin - oneWidth - 3 * gap) / 3;
    const qreal cellRoomH = stacked ? (height() - 2 * margin - 2 * gap) / 3 : height() - 2 * margin;
    qreal cellH = cellRoomH;
    qreal cellW = cellH * 0.55;
    if (cellW > cellRoomW) {
        cellW = cellRoomW;
        cellH = cellW / 0.55;
    }
    const qreal thickness = std::max<qreal>(1.5, cellW * 0.17);

    const auto drawSegments = [&](const std::array<QPolygonF, 7> &shapes, std::uint8_t lit,
                                  std::uint8_t present) {
        for (std::size_t s = 0; s < shapes.size(); ++s) {
            const auto bit = static_cast<std::uint8_t>(1U << s);
            if (!(present & bit))
                continue;
            const bool on = (lit & bit) != 0;
            const QRgb colour = m_stale  ? (on ? kGreyLit : kGreyDark)
                                : m_grey ? kGreySegment
                                : on     ? kLit
                                         : kDark;
            painter.setBrush(QColor::fromRgb(colour));
            painter.drawPolygon(shapes[s]);
        }
    };
    const qreal rowW = oneWidth + gap + (stacked ? cellW : 3 * cellW + 2 * gap);
    const qreal left = (width() - rowW) / 2 + oneWidth + gap;
    for (std::size_t digit = 0; digit < m_segments.digits.size(); ++digit) {
        const auto k = static_cast<qreal>(digit);
        const qreal x = stacked ? left : left + k * (cellW + gap);
        const qreal y = stacked ? margin + k * (cellRoomH + gap) + (cellRoomH - cellH) / 2
                                : (height() - cellH) / 2;
        drawSegments(digitShapes(x, y, cellW, cellH, thickness), m_segments.digits[digit], 0x7F);
        // The "1": segments b and c of a cell ending just before the hundreds digit.
        if (digit == 0 && m_segments.leadingOne)
            drawSegments(digitShapes(x - gap - cellW + thickness / 2, y, cellW, cellH, thickness),
                         SegmentB | SegmentC, SegmentB | SegmentC);
    }
}

} // namespace qvd
