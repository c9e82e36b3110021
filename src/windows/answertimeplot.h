// The answer times of the last ten minutes as a picture: each answer a point
// at its time and answer time, time-outs as ticks along the top, late and
// damaged answers in their own marks, and a line at the response time-out.
// Painted from the session's entries, only when new ones came and it is shown.
#pragma once

#include "board/answertimes.h"

#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>

namespace qvd {

class Clock;

class AnswerTimePlot : public QWidget {
    Q_OBJECT
public:
    // New entries repaint at most this often (about one pixel of the ten minutes).
    static constexpr std::chrono::milliseconds kRepaintGap{1000};
    // Room around the plotting area: the ms labels left, the time-out ticks
    // above, the minute labels below.
    static constexpr int kLeftMargin = 44;
    static constexpr int kTopMargin = 14;
    static constexpr int kRightMargin = 10;
    static constexpr int kBottomMargin = 20;
    // The y axis reaches at least this much above the time-out.
    static constexpr double kHeadroom = 1.25;
    // Late answers count for the y axis up to this many time-outs; slower ones
    // sit on its top edge.
    static constexpr int kLateReach = 3;

    explicit AnswerTimePlot(QWidget *parent = nullptr);

    // The entries to draw and the clock they were stamped on; both outlive the plot.
    void setSource(const AnswerTimes *times, const Clock *clock);
    void setTimeoutMs(int ms);
    int timeoutMs() const { return m_timeoutMs; }
    // New entries may have come: painted soon when shown (at most once per
    // kRepaintGap); nothing when hidden or nothing changed.
    void refresh();

    // Where the plotting happens, inside the widget.
    QRectF plotArea() const;
    // The top of the y axis: the time-out with headroom, the slowest answer in
    // time and the slowest late one (up to kLateReach time-outs), rounded up
    // to 1, 2, 2.5 or 5 times a power of ten.
    static int axisTopMs(int timeoutMs, std::int64_t slowestMs, std::int64_t slowestLateMs);
    // Where an answer `ms` long at `atMs` lands in `area`, whose right edge is
    // `nowMs` and whose top is `topMs`; answer times above the top sit on it.
    static QPointF place(std::int64_t atMs, std::int64_t ms, std::int64_t nowMs, int topMs,
                         const QRectF &area);
    // What the marks mean, in the marks' colours, for a label beside the plot.
    static QString legendHtml();
    // The y axis of the last painting.
    int topMs() const { return m_topMs; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void repaintNow();

    const AnswerTimes *m_times = nullptr;
    const Clock *m_clock = nullptr;
    int m_timeoutMs = 200;
    int m_topMs = 0;
    std::uint64_t m_shownChanges = 0; // the entries' change count when last asked to paint
    bool m_dirty = false;             // new entries wait for the gap to end
    QTimer m_gap{this};
};

} // namespace qvd
