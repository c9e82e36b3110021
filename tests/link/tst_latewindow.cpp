/*
 * Tests LateWindow, which keeps a span of time after a request times out in which its answer may
 * still arrive. open() starts the window for a request with a start time and an end time. claims()
 * says whether incoming bytes belong to the late answer without storing them. append() stores
 * bytes and assemble() tries to make a whole answer from what is stored. end() closes the window
 * and queues an Ended entry, which takeEnded() hands out oldest first. holdsBack() says whether a
 * new request must wait for the window.
 */
#include "hexbytes.h"
#include "link/latewindow.h"

#include <QtTest>

using namespace qvd;

namespace {
// A read of one register at address 1, written at 0 ms, window until 400 ms.
Request readAt1() { return Request{1, 3, 100, hex("00 01"), false, 7}; }
} // namespace

class TestLateWindow : public QObject {
    Q_OBJECT
private slots:
    void claims_data();
    void claims();
    void assembly_data();
    void assembly();
    void openOnlyUntilItsEnd();
    void endedWindowsAreKeptInOrder();
};

void TestLateWindow::claims_data() {
    QTest::addColumn<QByteArray>("begun"); // late answer bytes taken before
    QTest::addColumn<bool>("answerBegun"); // the request on the line has bytes already
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<bool>("claimed");
    const QByteArray answer = withCrc(hex("01 03 02 00 05"));
    QTest::newRow("whole answer from the address that timed out")
        << QByteArray() << false << answer << true;
    QTest::newRow("its start") << QByteArray() << false << answer.first(2) << true;
    QTest::newRow("another address")
        << QByteArray() << false << withCrc(hex("02 03 02 00 05")) << false;
    // The answer on the line already has bytes, so fresh bytes are taken as its continuation and
    // not as the late answer.
    QTest::newRow("the answer on the line has begun") << QByteArray() << true << answer << false;
    // Once a late answer has begun, its rest is claimed even though the answer on the line has
    // begun too.
    QTest::newRow("the rest of a late answer begun")
        << answer.first(3) << true << answer.sliced(3) << true;
    // A bad CRC does not stop the claim, because the bytes still start like an answer from address
    // 1.
    QTest::newRow("damaged late answer")
        << QByteArray() << false << hex("01 03 02 00 05 00 00") << true;
    // The address matches but the next byte does not begin an answer, so nothing is claimed.
    QTest::newRow("the address, then no answer shape")
        << QByteArray() << false << hex("01 99") << false;
    QTest::newRow("nothing") << QByteArray() << false << QByteArray() << false;
}

void TestLateWindow::claims() {
    QFETCH(QByteArray, begun);
    QFETCH(bool, answerBegun);
    QFETCH(QByteArray, chunk);
    QFETCH(bool, claimed);
    LateWindow window;
    window.open(readAt1(), 0, 400);
    if (!begun.isEmpty())
        window.append(begun);
    QCOMPARE(window.claims(chunk, answerBegun), claimed);
    // Asking changes nothing.
    QCOMPARE(window.buffer(), begun);
}

void TestLateWindow::assembly_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<int>("crcErrors");
    QTest::addColumn<bool>("answered");
    const QByteArray answer = withCrc(hex("01 03 02 00 05"));
    QTest::newRow("in one piece") << QList<QByteArray>{answer} << true << 0 << true;
    QTest::newRow("in pieces") << QList<QByteArray>{answer.first(2), answer.sliced(2)} << true << 0
                               << true;
    QTest::newRow("not yet whole") << QList<QByteArray>{answer.first(4)} << false << 0 << false;
    QTest::newRow("damaged") << QList<QByteArray>{hex("01 03 02 00 05 00 00")} << true << 1
                             << false;
    // An exception answer, function 0x83, answers the read as well.
    QTest::newRow("an exception answers it too")
        << QList<QByteArray>{withCrc(hex("01 83 02"))} << true << 0 << true;
}

void TestLateWindow::assembly() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, whole);
    QFETCH(int, crcErrors);
    QFETCH(bool, answered);
    LateWindow window;
    window.open(readAt1(), 0, 400);
    QList<bool> firsts;
    LateWindow::Assembled assembled;
    for (const QByteArray &chunk : std::as_const(chunks)) {
        // append() must return true only for the window's first chunk.
        firsts << window.append(chunk);
        // assemble() runs after every chunk, as the link would run it. Only the last result is
        // checked.
        assembled = window.assemble();
    }
    QVERIFY(firsts.first());
    QVERIFY(!firsts.sliced(1).contains(true));
    QCOMPARE(assembled.whole, whole);
    QCOMPARE(assembled.crcErrors, crcErrors);
    QCOMPARE(assembled.answer.has_value(), answered);
    // A damaged answer comes back whole in bytes, so it can be recorded as it came.
    if (crcErrors > 0)
        QCOMPARE(assembled.bytes, chunks.last());
}

void TestLateWindow::openOnlyUntilItsEnd() {
    LateWindow window;
    QVERIFY(!window.running());
    QVERIFY(!window.openAt(0, true));
    QCOMPARE(window.id(), 0u);
    window.open(readAt1(), 100, 500);
    QVERIFY(window.awaits(7));
    QVERIFY(!window.awaits(8));
    // The window ends at 500. Bytes read from the port at 500 still count, but other checks at 500
    // fall outside it.
    QVERIFY(window.openAt(499, false));
    QVERIFY(!window.openAt(500, false));
    // Bytes taken from the port as it ends came while it was open.
    QVERIFY(window.openAt(500, true));
    // A request to the timed-out address waits for the window, whatever its register or id. A
    // request to another address does not wait.
    QVERIFY(window.holdsBack(Request{1, 3, 5, {}, false, 9}));
    QVERIFY(!window.holdsBack(Request{2, 3, 5, {}, false, 9}));
    window.append(hex("01 03"));
    // end() also drops the appended bytes. The next open() starts empty, so append() reports a
    // first chunk again.
    window.end();
    QVERIFY(!window.running());
    QVERIFY(!window.awaits(7));
    QVERIFY(window.buffer().isEmpty());
    // A new window starts from nothing.
    window.open(readAt1(), 600, 1000);
    QVERIFY(window.append(hex("01")));
}

void TestLateWindow::endedWindowsAreKeptInOrder() {
    LateWindow window;
    // Ending with no window open queues nothing.
    window.end(); // none ran: nothing to tell
    QVERIFY(!window.hasEnded());
    window.open(readAt1(), 0, 400);
    window.end();
    Request second = readAt1();
    second.id = 8;
    window.open(second, 500, 900);
    window.append(withCrc(hex("01 03 02 00 05")));
    const LateWindow::Assembled assembled = window.assemble();
    QVERIFY(assembled.answer);
    window.end(assembled.answer, 640);
    QVERIFY(window.hasEnded());
    // Ended entries come out in the order their windows ended. Id 7 comes first, with no answer.
    const LateWindow::Ended first = window.takeEnded();
    QCOMPARE(first.request.id, 7u);
    QVERIFY(!first.answer);
    QVERIFY(window.hasEnded());
    const LateWindow::Ended then = window.takeEnded();
    QCOMPARE(then.request.id, 8u);
    QVERIFY(then.answer);
    // The answer's data is what lies between the function byte and the CRC, so "01 03 02 00 05"
    // gives "02 00 05".
    QCOMPARE(then.answer->data, hex("02 00 05"));
    QCOMPARE(then.answerMs, 640);
    QVERIFY(!window.hasEnded());
}

QTEST_GUILESS_MAIN(TestLateWindow)
#include "tst_latewindow.moc"
