/*
 * Paints the last span of answer times as a scatter plot. x runs from kSpanMs before the clock's
 * now at the left edge to now at the right edge. y runs from zero up to an axis top chosen anew in
 * each paint from the time-out and the slowest answers in the window. refresh() throttles repaints
 * with the single-shot m_gap: a first change repaints at once and starts the gap, and changes
 * during the gap only set m_dirty for the gap's end. Marks go through PixelSet, which keeps one
 * mark of each kind per pixel, so many entries still draw few points.
 */
#include "windows/answertimeplot.h"

#include "protocol/clock.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <vector>

namespace qvd {

namespace {

const QColor kAnsweredColour(25, 90, 190);
const QColor kTimedOutColour(210, 20, 20);
const QColor kLateColour(235, 130, 0);
const QColor kDamagedColour(150, 30, 160);
const QColor kTimeoutLineColour(210, 20, 20);
const QColor kGridColour(225, 225, 225);
const QColor kAreaColour(Qt::white);
const QColor kAxisColour(120, 120, 120);

constexpr std::int64_t kSpanMs = AnswerTimes::kSpan.count();
constexpr std::int64_t kMinuteMs = AnswerTimes::kMinute.count();

// 1, 2, 2.5 or 5 times a power of ten, at least `ms`.
int roundUpNicely(double ms) {
    // step becomes the largest power of ten not above ms (at least 1). The first multiple from the
    // list that reaches ms is returned. For example, 600 gives step 100, and 1, 2, 2.5 and 5 times
    // 100 all fall short, so the result is 1000.
    double step = 1;
    while (step * 10 <= ms)
        step *= 10;
    for (const double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (step * factor >= ms)
            return static_cast<int>(step * factor);
    }
    return static_cast<int>(step * 10);
}

// Marks once per pixel: ten minutes of answers mostly fall on the same few.
class PixelSet {
public:
    // One flag per pixel, with one extra column and row so points rounded onto the right or bottom
    // edge still count. A negative size gives no flags, and then every point is refused.
    explicit PixelSet(const QRect &area)
        : m_area(area), m_taken(static_cast<std::size_t>(std::max(0, area.width() + 1)) *
                                    static_cast<std::size_t>(std::max(0, area.height() + 1)),
                                false) {}
    // True the first time `point` is asked about.
    bool take(const QPointF &point) {
        const int x = qRound(point.x()) - m_area.left();
        const int y = qRound(point.y()) - m_area.top();
        // A point outside the area is never taken, so it is not drawn.
        if (x < 0 || y < 0 || x > m_area.width() || y > m_area.height())
            return false;
        // Row-major index, with rows width + 1 flags long.
        const std::size_t index =
            static_cast<std::size_t>(y) * static_cast<std::size_t>(m_area.width() + 1) +
            static_cast<std::size_t>(x);
        if (m_taken[index])
            return false;
        m_taken[index] = true;
        return true;
    }

private:
    QRect m_area;
    std::vector<bool> m_taken;
};

} // namespace

AnswerTimePlot::AnswerTimePlot(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AnswerTimePlot"));
    setToolTip(tr("Czasy odpowiedzi z ostatnich 10 minut"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_gap.setObjectName(QStringLiteral("AnswerTimePlotGap"));
    m_gap.setSingleShot(true);
    m_gap.setInterval(kRepaintGap);
    connect(&m_gap, &QTimer::timeout, this, [this] {
        // Repaints only if entries came during the gap and the widget is shown. Otherwise the gap
        // just ends, and the next refresh repaints at once.
        if (m_dirty && isVisible())
            repaintNow();
    });
}

void AnswerTimePlot::setSource(const AnswerTimes *times, const Clock *clock) {
    m_times = times;
    m_clock = clock;
    // The change count is reset to zero so the next refresh compares the new source's count
    // against zero.
    m_shownChanges = 0;
    update();
}

void AnswerTimePlot::setTimeoutMs(int ms) {
    if (ms == m_timeoutMs)
        return;
    m_timeoutMs = ms;
    update();
}

void AnswerTimePlot::refresh() {
    // changes() counts updates to the entries; an equal count means nothing new since the last
    // repaint request.
    if (!m_times || m_times->changes() == m_shownChanges)
        return;
    m_shownChanges = m_times->changes();
    m_dirty = true;
    // Hidden, it paints when it is shown.
    if (!isVisible() || m_gap.isActive())
        return;
    repaintNow();
}

void AnswerTimePlot::repaintNow() {
    m_dirty = false;
    update();
    // Starting the gap makes any refresh within kRepaintGap only mark m_dirty.
    m_gap.start();
}

QRectF AnswerTimePlot::plotArea() const {
    return QRectF(rect()).adjusted(kLeftMargin, kTopMargin, -kRightMargin, -kBottomMargin);
}

int AnswerTimePlot::axisTopMs(int timeoutMs, std::int64_t slowestMs, std::int64_t slowestLateMs) {
    // For example, a time-out of 200 gives 250. A slowest answer of 180 leaves it at 250, and a
    // late answer of 900 is capped at 3 × 200 = 600. 600 rounds up to 1000. A value of -1 (no
    // entries of that kind) never raises the top.
    double top = std::max(1.0, timeoutMs * kHeadroom);
    top = std::max(top, static_cast<double>(slowestMs));
    top = std::max(top, static_cast<double>(std::min<std::int64_t>(
                            slowestLateMs, std::int64_t{kLateReach} * timeoutMs)));
    return roundUpNicely(top);
}

QPointF AnswerTimePlot::place(std::int64_t atMs, std::int64_t ms, std::int64_t nowMs, int topMs,
                              const QRectF &area) {
    // An entry at nowMs sits on the right edge and one kSpanMs old sits on the left; half a span
    // back lands at the middle.
    const double x = area.right() - static_cast<double>(nowMs - atMs) /
                                        static_cast<double>(kSpanMs) * area.width();
    // The share is clamped, so answers above topMs sit on the top edge and negative ones on the
    // bottom edge; a topMs of zero puts every point on the bottom.
    const double share = topMs > 0 ? std::clamp(static_cast<double>(ms) / topMs, 0.0, 1.0) : 0.0;
    return {x, area.bottom() - share * area.height()};
}

QString AnswerTimePlot::legendHtml() {
    const auto mark = [](const QColor &colour, const QString &symbol, const QString &text) {
        return QStringLiteral("<span style=\"color:%1\">%2</span>&nbsp;%3")
            .arg(colour.name(), symbol, text);
    };
    // Each symbol and colour matches the mark paintEvent draws for that kind.
    return QStringList{mark(kAnsweredColour, QStringLiteral("■"), tr("odpowiedź")),
                       mark(kLateColour, QStringLiteral("▲"), tr("spóźniona")),
                       mark(kDamagedColour, QStringLiteral("✕"), tr("uszkodzona")),
                       mark(kTimedOutColour, QStringLiteral("|"), tr("bez odpowiedzi")),
                       mark(kTimeoutLineColour, QStringLiteral("- -"), tr("czas oczekiwania"))}
        .join(QStringLiteral(" &nbsp; "));
}

QSize AnswerTimePlot::sizeHint() const { return {480, 190}; }

// The height matches sizeHint's, as the vertical size policy is Fixed.
QSize AnswerTimePlot::minimumSizeHint() const { return {300, 190}; }

void AnswerTimePlot::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const QRectF area = plotArea();
    // Without a clock, now is 0 and the window covers negative times.
    const std::int64_t now = m_clock ? m_clock->nowMs() : 0;
    const std::int64_t oldest = now - kSpanMs;

    // -1 stands for no entry of that kind in the window.
    std::int64_t slowest = -1;
    std::int64_t slowestLate = -1;
    if (m_times) {
        for (const AnswerTime &e : m_times->entries()) {
            // The window is (now - kSpanMs, now]; entries stamped after now are left out.
            if (e.atMs <= oldest || e.atMs > now)
                continue;
            if (e.kind == AnswerTime::Kind::Answered)
                slowest = std::max(slowest, e.answerMs);
            else if (e.kind == AnswerTime::Kind::Late)
                slowestLate = std::max(slowestLate, e.answerMs);
        }
    }
    // The top is kept so topMs() reports the axis of the last painting.
    m_topMs = axisTopMs(m_timeoutMs, slowest, slowestLate);

    // The area, a line a minute, and the labels.
    painter.fillRect(area, kAreaColour);
    painter.setPen(QPen(kGridColour, 1));
    // Lines only for inner minutes; the two edges are drawn by the border rectangle.
    for (int minute = 1; minute < AnswerTimes::kMinutes; ++minute) {
        const double x = place(now - minute * kMinuteMs, 0, now, m_topMs, area).x();
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    const double middleY = place(now, m_topMs / 2, now, m_topMs, area).y();
    painter.drawLine(QPointF(area.left(), middleY), QPointF(area.right(), middleY));
    painter.setPen(QPen(kAxisColour, 1));
    painter.drawRect(area);

    QFont small = font();
    // Labels use 85% of the widget's font size, but never below 6 points.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.85));
    painter.setFont(small);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(small);
    const double labelRight = area.left() - 4;
    // Labels at 0, half and top; integer halving makes 250 show 125.
    for (const int ms : {0, m_topMs / 2, m_topMs}) {
        const double y = place(now, ms, now, m_topMs, area).y();
        const QRectF box(0, y - metrics.height() / 2, labelRight, metrics.height());
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::number(ms));
    }
    painter.drawText(QRectF(2, 0, labelRight, kTopMargin), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("ms"));
    const QRectF below(0, area.bottom() + 2, width(), kBottomMargin - 2);
    // Minute labels every second minute counting back from the oldest, for example -10, -8 … -2
    // for ten minutes. "min" stands at the right edge instead of a 0.
    for (int minute = AnswerTimes::kMinutes; minute > 0; minute -= 2) {
        const double x = place(now - minute * kMinuteMs, 0, now, m_topMs, area).x();
        const QRectF box(x - 20, below.top(), 40, below.height());
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, QString::number(-minute));
    }
    painter.drawText(QRectF(area.right() - 40, below.top(), 40 + kRightMargin, below.height()),
                     Qt::AlignRight | Qt::AlignTop, QStringLiteral("min"));

    // The time-out in force.
    const double timeoutY = place(now, m_timeoutMs, now, m_topMs, area).y();
    // place clamps the time-out to the axis, so the dashed line stays inside the area.
    painter.setPen(QPen(kTimeoutLineColour, 1, Qt::DashLine));
    painter.drawLine(QPointF(area.left(), timeoutY), QPointF(area.right(), timeoutY));

    // Without entries, only the grid, labels and time-out line are drawn.
    if (!m_times)
        return;
    // Each kind of mark once per pixel, the answers first so the rarer marks stay on top.
    const QRect pixels = area.toAlignedRect();
    PixelSet answeredAt(pixels);
    std::vector<QPointF> answers;
    std::vector<QPointF> late;
    std::vector<QPointF> damaged;
    std::vector<double> timeouts;
    PixelSet lateAt(pixels);
    PixelSet damagedAt(pixels);
    // Ticks are deduplicated by column alone, through a set one pixel high at y 0.
    PixelSet ticksAt(QRect(pixels.left(), 0, pixels.width(), 1));
    for (const AnswerTime &e : m_times->entries()) {
        if (e.atMs <= oldest || e.atMs > now)
            continue;
        switch (e.kind) {
        case AnswerTime::Kind::Answered: {
            const QPointF at = place(e.atMs, e.answerMs, now, m_topMs, area);
            if (answeredAt.take(at))
                answers.push_back(at);
            break;
        }
        case AnswerTime::Kind::Late: {
            const QPointF at = place(e.atMs, e.answerMs, now, m_topMs, area);
            if (lateAt.take(at))
                late.push_back(at);
            // A late answer also gets a time-out tick, since it came after the time-out.
            [[fallthrough]];
        }
        case AnswerTime::Kind::TimedOut: {
            const double x = place(e.atMs, 0, now, m_topMs, area).x();
            if (ticksAt.take(QPointF(x, 0)))
                timeouts.push_back(x);
            break;
        }
        case AnswerTime::Kind::Damaged: {
            const QPointF at =
                place(e.atMs, std::max<std::int64_t>(0, e.answerMs), now, m_topMs, area);
            if (damagedAt.take(at))
                damaged.push_back(at);
            break;
        }
        }
    }
    // Antialiasing is off so points and thin lines land on whole pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(kAnsweredColour, 3, Qt::SolidLine, Qt::SquareCap));
    // Answers are drawn first so the rarer marks painted after them stay visible.
    painter.drawPoints(answers.data(), static_cast<int>(answers.size()));
    painter.setPen(QPen(kTimedOutColour, 2, Qt::SolidLine, Qt::FlatCap));
    for (const double x : timeouts)
        painter.drawLine(QPointF(x, area.top() - kTopMargin + 3), QPointF(x, area.top() - 1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(kLateColour);
    for (const QPointF &at : late) {
        // An 8-pixel-wide triangle centred on the point, its tip 4 pixels up.
        const QPointF triangle[3] = {at + QPointF(0, -4), at + QPointF(-4, 3), at + QPointF(4, 3)};
        painter.drawPolygon(triangle, 3);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kDamagedColour, 2));
    for (const QPointF &at : damaged) {
        // A 6-pixel cross centred on the point.
        painter.drawLine(at + QPointF(-3, -3), at + QPointF(3, 3));
        painter.drawLine(at + QPointF(-3, 3), at + QPointF(3, -3));
    }
}

} // namespace qvd
