// Where the main window goes on screens of several sizes and scales: at its
// usual place where it fits, otherwise moved so that the whole of it is on the
// screen's available area.
#include "windows/windowplacement.h"

#include <QTest>

using namespace qvd;

namespace {

// The main window's frame without and with the trace, in device-independent
// pixels: client 713 or 1081 x 361, status bar, title bar and borders.
const QSize kFrame{721, 421};
const QSize kFrameWithTrace{1089, 421};
// A task bar along the bottom of the screen.
constexpr int kTaskBar = 48;

} // namespace

class TestWindowPlacement : public QObject {
    Q_OBJECT
private slots:
    void screens_data();
    void screens();
    void offsetScreen();
};

void TestWindowPlacement::screens_data() {
    QTest::addColumn<QSize>("pixels"); // the screen in device pixels
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QPoint>("position");

    struct Row {
        int width, height;
        double scale;
        QPoint plain, traced; // where the window goes without and with the trace
    };
    const Row rows[] = {
        {1366, 768, 1.0, {268, 250}, {268, 250}},  {1366, 768, 1.5, {190, 43}, {0, 43}},
        {1366, 768, 2.0, {0, 0}, {0, 0}},          {1920, 1080, 1.0, {268, 250}, {268, 250}},
        {1920, 1080, 1.5, {268, 250}, {191, 250}}, {1920, 1080, 2.0, {239, 71}, {0, 71}},
        {2560, 1440, 1.0, {268, 250}, {268, 250}}, {2560, 1440, 1.5, {268, 250}, {268, 250}},
        {2560, 1440, 2.0, {268, 250}, {191, 250}},
    };
    for (const Row &row : rows) {
        for (const bool traced : {false, true}) {
            QTest::addRow("%dx%d at %g%s", row.width, row.height, row.scale,
                          traced ? ", trace shown" : "")
                << QSize(row.width, row.height) << row.scale << (traced ? kFrameWithTrace : kFrame)
                << (traced ? row.traced : row.plain);
        }
    }
}

void TestWindowPlacement::screens() {
    QFETCH(QSize, pixels);
    QFETCH(double, scale);
    QFETCH(QSize, frame);
    QFETCH(QPoint, position);

    const QRect available(0, 0, qRound(pixels.width() / scale),
                          qRound(pixels.height() / scale) - kTaskBar);
    const QPoint at = fittedWindowPosition(frame, available);
    QCOMPARE(at, position);
    const QRect placed(at, frame);
    // Wherever the frame fits the screen, all of it is on the screen.
    if (frame.width() <= available.width() && frame.height() <= available.height())
        QVERIFY(available.contains(placed));
    // The title bar is never off the top or the left.
    QVERIFY(available.contains(placed.topLeft()));
}

void TestWindowPlacement::offsetScreen() {
    // A screen right of another, with a task bar on top: a place off its left
    // or top edge comes onto it, one past its right or bottom edge is pulled back.
    const QRect available(1920, 40, 1280, 680);
    QCOMPARE(fittedWindowPosition(kFrame, available), QPoint(1920, 250));
    QCOMPARE(fittedWindowPosition(kFrame, available, QPoint(2500, 300)), QPoint(2479, 299));
    QCOMPARE(fittedWindowPosition(kFrame, available, QPoint(2000, 10)), QPoint(2000, 40));
}

QTEST_APPLESS_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"
