// The answer-time picture: where answers, time-outs, late and damaged answers
// and the time-out line land, and that it paints only when shown and given
// something new.
#include "guitestmain.h"

#include "board/answertimes.h"
#include "fakeclock.h"
#include "windows/answertimeplot.h"

#include <QImage>
#include <QTest>
#include <QTimer>

using namespace qvd;

namespace {

// Ten minutes of these is the picture's whole width, so the rows below measure their times in it.
constexpr std::int64_t kMinuteMs = 60000;

// The exact colours the plot paints each kind of mark in; the pixel checks compare against them
// with no tolerance.
const QColor kAnswered(25, 90, 190);
const QColor kTimedOut(210, 20, 20);
const QColor kLate(235, 130, 0);
const QColor kDamaged(150, 30, 160);

// Counts the paint events reaching the watched widget; returning false lets each event go on, so
// the plot still paints as usual.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// toPoint() rounds each coordinate to the nearest integer, so a mark must cover the pixel nearest
// the computed place.
QColor pixel(const QImage &image, const QPointF &at) { return image.pixelColor(at.toPoint()); }

} // namespace

class TestAnswerTimePlot : public QObject {
    Q_OBJECT
private slots:
    void placeMapsTheSpan_data();
    void placeMapsTheSpan();
    void axisTop_data();
    void axisTop();
    void marksLandWhereTheyBelong();
    void paintsOnlyWhenShownAndGivenSomethingNew();
};

// Width covers ten minutes ending at now on the right, height 0 ms at the bottom up to the axis
// top; e.g. five minutes ago gives x = 640 - 300 = 340 and 250 ms gives y = 110 - 50 = 60.
void TestAnswerTimePlot::placeMapsTheSpan_data() {
    QTest::addColumn<std::int64_t>("ago");
    QTest::addColumn<std::int64_t>("ms");
    QTest::addColumn<QPointF>("expected");
    // Area 600 x 100 at (40, 10); the axis top at 500 ms.
    QTest::newRow("now, 0 ms") << std::int64_t{0} << std::int64_t{0} << QPointF(640, 110);
    QTest::newRow("ten minutes ago, the top")
        << 10 * kMinuteMs << std::int64_t{500} << QPointF(40, 10);
    QTest::newRow("five minutes ago, half")
        << 5 * kMinuteMs << std::int64_t{250} << QPointF(340, 60);
    QTest::newRow("one minute ago, 100 ms") << kMinuteMs << std::int64_t{100} << QPointF(580, 90);
    // 5000 ms is beyond the 500 ms top, so it is held at the area's top edge, y = 10.
    QTest::newRow("above the top sits on it")
        << kMinuteMs << std::int64_t{5000} << QPointF(580, 10);
}

void TestAnswerTimePlot::placeMapsTheSpan() {
    QFETCH(std::int64_t, ago);
    QFETCH(std::int64_t, ms);
    QFETCH(QPointF, expected);
    const std::int64_t now = 30 * kMinuteMs;
    const QPointF at = AnswerTimePlot::place(now - ago, ms, now, 500, QRectF(40, 10, 600, 100));
    QCOMPARE(at, expected);
}

// A value of -1 for the slowest answer or the slowest late answer means none has been seen yet.
void TestAnswerTimePlot::axisTop_data() {
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("slowest");
    QTest::addColumn<int>("slowestLate");
    QTest::addColumn<int>("top");
    QTest::newRow("nothing yet: room above the time-out") << 200 << -1 << -1 << 250;
    QTest::newRow("fast answers") << 200 << 40 << -1 << 250;
    QTest::newRow("an answer slower than the headroom") << 200 << 260 << -1 << 500;
    QTest::newRow("a late answer") << 200 << 40 << 450 << 500;
    QTest::newRow("a very late one reaches three time-outs") << 200 << 40 << 5000 << 1000;
    QTest::newRow("a short time-out") << 50 << -1 << -1 << 100;
    QTest::newRow("a long time-out") << 1000 << -1 << -1 << 2000;
}

void TestAnswerTimePlot::axisTop() {
    QFETCH(int, timeout);
    QFETCH(int, slowest);
    QFETCH(int, slowestLate);
    QFETCH(int, top);
    QCOMPARE(AnswerTimePlot::axisTopMs(timeout, slowest, slowestLate), top);
}

void TestAnswerTimePlot::marksLandWhereTheyBelong() {
    FakeClock clock;
    // The clock is moved on 20 minutes first, so every event time below is positive and the oldest
    // falls outside the ten minutes shown.
    clock.advance(20 * kMinuteMs);
    const std::int64_t now = clock.nowMs();
    AnswerTimes times;
    times.answered(now - 11 * kMinuteMs, 240); // gone from the picture
    times.answered(now - 5 * kMinuteMs, 50);
    times.timedOut(now - 7 * kMinuteMs);
    times.lateAnswer(now - 7 * kMinuteMs + 300, 400);
    times.timedOut(now - 2 * kMinuteMs);
    times.requestSent(now - kMinuteMs - 100);
    times.damaged(now - kMinuteMs);

    AnswerTimePlot plot;
    plot.resize(480, 190);
    plot.setSource(&times, &clock);
    plot.setTimeoutMs(200);
    QImage image(plot.size(), QImage::Format_RGB32);
    // Black first: a white pixel found later proves the plot painted its own background there.
    image.fill(Qt::black);
    plot.render(&image);
    // The late answer raises the axis to 500 ms; the answer 11 minutes ago does not count.
    QCOMPARE(plot.topMs(), 500);
    const QRectF area = plot.plotArea();
    // Places marks with the plot's own area and axis top, so the checks follow any layout change
    // rather than fixed pixels.
    const auto at = [&](std::int64_t ago, std::int64_t ms) {
        return AnswerTimePlot::place(now - ago, ms, now, plot.topMs(), area);
    };
    QCOMPARE(pixel(image, at(5 * kMinuteMs, 50)), kAnswered);
    QCOMPARE(pixel(image, at(7 * kMinuteMs, 400)), kLate);
    QCOMPARE(pixel(image, at(kMinuteMs, 100)), kDamaged);
    // Time-outs are ticks above the area: the late answer's exchange too.
    for (const std::int64_t ago : {2 * kMinuteMs, 7 * kMinuteMs}) {
        // Ticks are checked 5 pixels above the area, at the x of the exchange that timed out.
        const QPointF tick(at(ago, 0).x(), area.top() - 5);
        QCOMPARE(pixel(image, tick), kTimedOut);
    }
    // Four minutes ago nothing timed out, so no tick may appear there.
    QVERIFY(pixel(image, QPointF(at(4 * kMinuteMs, 0).x(), area.top() - 5)) != kTimedOut);
    // Nothing where nothing happened.
    QCOMPARE(pixel(image, at(3 * kMinuteMs + 20000, 120)), QColor(Qt::white));
    QVERIFY(pixel(image, at(11 * kMinuteMs, 240)) != kAnswered);
    // The time-out line, dashed: most of a stretch of it is red.
    const double lineY = at(0, 200).y();
    int red = 0;
    // Scans 100 columns from 5 pixels into the area; a column counts as red when any of the three
    // rows around the line is red, so a dashed line still reaches the 50 required.
    for (int x = qRound(area.left()) + 5; x < qRound(area.left()) + 105; ++x) {
        bool onLine = false;
        for (int y = qRound(lineY) - 1; y <= qRound(lineY) + 1; ++y)
            onLine = onLine || image.pixelColor(x, y) == kTimedOut;
        red += onLine ? 1 : 0;
    }
    QVERIFY2(red >= 50, qPrintable(QString::number(red)));
    // Three pixels below the line is background, so the line stays thin.
    QCOMPARE(image.pixelColor(qRound(area.left()) + 30, qRound(lineY) + 3), QColor(Qt::white));
}

void TestAnswerTimePlot::paintsOnlyWhenShownAndGivenSomethingNew() {
    FakeClock clock;
    AnswerTimes times;
    AnswerTimePlot plot;
    plot.setSource(&times, &clock);
    PaintCounter counter;
    plot.installEventFilter(&counter);
    // Found by object name, so renaming the plot's timer breaks this lookup.
    auto *gap = plot.findChild<QTimer *>(QStringLiteral("AnswerTimePlotGap"));
    QVERIFY(gap);

    clock.advance(1000);
    times.answered(clock.nowMs(), 20);
    plot.refresh();
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0); // hidden

    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    QCoreApplication::processEvents();
    // Paints caused by showing and exposing the window are not counted.
    counter.paints = 0;
    plot.refresh(); // nothing new since it was last asked
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);

    // A burst of answers: one painting now, one more when the gap ends.
    for (int i = 0; i < 5; ++i) {
        clock.advance(200);
        times.answered(clock.nowMs(), 20);
        plot.refresh();
        QCoreApplication::processEvents();
    }
    QCOMPARE(counter.paints, 1);
    QVERIFY(gap->isActive());
    // The gap is a real timer, not tied to the fake clock, so QTRY waits in real time for it.
    QTRY_COMPARE(counter.paints, 2);
    // Nothing new came: the gap ends without another painting.
    QTRY_VERIFY(!gap->isActive());
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 2);
}

// Builds main() with the Windows style and 96 dpi, the settings the measured positions above
// assume.
QVD_GUI_TEST_MAIN(TestAnswerTimePlot)
#include "tst_answertimeplot.moc"
