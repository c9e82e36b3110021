// The 100 ms tick: one status read every second tick while the reading is on.
#include "board/autoreadticker.h"

#include <QTest>

using namespace qvd;

namespace {

// Runs `ticks` ticks and returns the 1-based numbers of those that asked for a read.
QList<int> readTicks(AutoReadTicker &ticker, int ticks) {
    QList<int> due;
    for (int tick = 1; tick <= ticks; ++tick) {
        if (ticker.tick())
            due << tick;
    }
    return due;
}

} // namespace

class TestAutoReadTicker : public QObject {
    Q_OBJECT
private slots:
    void timeline();
    void untickLetsCountRunDown();
    void stopAutoRead();
    void offDoesNothing();
};

void TestAutoReadTicker::timeline() {
    AutoReadTicker ticker;
    ticker.switchAutoRead(true);
    QList<int> afterTick;
    QList<int> due;
    for (int tick = 1; tick <= 6; ++tick) {
        if (ticker.tick())
            due << tick;
        afterTick << ticker.AutoReadTicks();
    }
    QCOMPARE(due, (QList<int>{2, 4, 6}));
    QCOMPARE(afterTick, (QList<int>{2, 1, 2, 1, 2, 1}));
}

void TestAutoReadTicker::untickLetsCountRunDown() {
    AutoReadTicker ticker;
    ticker.switchAutoRead(true);
    QCOMPARE(readTicks(ticker, 3), QList<int>{2}); // AutoReadTicks now 2
    ticker.switchAutoRead(false);
    QVERIFY(!ticker.AutoRead());
    QCOMPARE(ticker.AutoReadTicks(), 2);
    QCOMPARE(readTicks(ticker, 5), QList<int>{});
    QCOMPARE(ticker.AutoReadTicks(), 0);
    // Ticking again restarts: the first read on the second tick.
    ticker.switchAutoRead(true);
    QCOMPARE(readTicks(ticker, 4), (QList<int>{2, 4}));
}

void TestAutoReadTicker::stopAutoRead() {
    AutoReadTicker ticker;
    ticker.switchAutoRead(true);
    QCOMPARE(readTicks(ticker, 3), QList<int>{2});
    ticker.StopAutoRead();
    QVERIFY(!ticker.AutoRead());
    QCOMPARE(ticker.AutoReadTicks(), 0);
    QCOMPARE(readTicks(ticker, 4), QList<int>{});
    // Re-ticking while the count is mid-way starts from 0 again.
    ticker.switchAutoRead(true);
    ticker.tick();
    ticker.switchAutoRead(true);
    QCOMPARE(readTicks(ticker, 2), QList<int>{2});
}

void TestAutoReadTicker::offDoesNothing() {
    AutoReadTicker ticker;
    QCOMPARE(readTicks(ticker, 10), QList<int>{});
    QCOMPARE(ticker.AutoReadTicks(), 0);
}

QTEST_APPLESS_MAIN(TestAutoReadTicker)
#include "tst_autoreadticker.moc"
