/*
 * Drives EchoFilter, which sits between the port and the frame assembler. expect() gives it the
 * frame just sent, take() gives it bytes with their arrival time, and each call returns pieces
 * marked Echo or Received. Bytes that could still be the start of the echo are held back. They
 * stay held until they either complete the echo or stop matching. held() and awaits() show that
 * state, and release(), clear() and the next expect() end it.
 */
#include "hexbytes.h"
#include "link/echofilter.h"

#include <QtTest>

using namespace qvd;

namespace {
const QByteArray kFrame = hex("01 06 00 64 00 2A AA BB");

// "E 01 06 ..." for an echo, "R@12 01 03" for bytes received at 12 ms.
QStringList describe(const QList<EchoFilter::Piece> &pieces) {
    QStringList out;
    for (const EchoFilter::Piece &piece : pieces) {
        // Received pieces carry the time of the take() call they came in with. That is how the
        // rows tell held bytes that kept their own time from newer ones.
        if (piece.kind == EchoFilter::Piece::Kind::Echo)
            out << QStringLiteral("E ") + spacedHex(piece.bytes);
        else
            out << QStringLiteral("R@%1 ").arg(piece.atMs) + spacedHex(piece.bytes);
    }
    return out;
}
} // namespace

class TestEchoFilter : public QObject {
    Q_OBJECT
private slots:
    void split_data();
    void split();
    void heldBytesGoOnWhenTheNextFrameIsExpected();
    void releasedWhenNoEchoIsAwaited();
    void kindOfFrameTravelsWithTheEcho();
};

void TestEchoFilter::split_data() {
    // Chunks arrive 10 ms apart, the first at 10 ms; the frame was sent just before.
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<qsizetype>("heldAtEnd");
    QTest::newRow("whole echo in one chunk")
        << QStringList{"01 06 00 64 00 2A AA BB"} << QStringList{"E 01 06 00 64 00 2A AA BB"}
        << qsizetype(0);
    QTest::newRow("echo in pieces, the answer behind it in the last")
        << QStringList{"01 06", "00 64 00", "2A AA BB 01 06"}
        << QStringList{"E 01 06 00 64 00 2A AA BB", "R@30 01 06"} << qsizetype(0);
    QTest::newRow("the answer straight away: no adapter echo")
        << QStringList{"01 03 02 00 05"} << QStringList{"R@10 01 03 02 00 05"} << qsizetype(0);
    QTest::newRow("held start stops matching: held bytes keep their own time")
        << QStringList{"01 06", "00 65"} << QStringList{"R@10 01 06", "R@20 00 65"} << qsizetype(0);
    // "01 06 00" and then "64" match the first four bytes of kFrame. All four are held and the
    // filter still waits for the rest.
    QTest::newRow("start still matching: held, nothing handed on")
        << QStringList{"01 06 00", "64"} << QStringList{} << qsizetype(4);
    QTest::newRow("after the echo nothing more is filtered")
        << QStringList{"01 06 00 64 00 2A AA BB", "01 06 00 64 00 2A AA BB"}
        << QStringList{"E 01 06 00 64 00 2A AA BB", "R@20 01 06 00 64 00 2A AA BB"} << qsizetype(0);
    // "FF" differs from the frame's first byte at once, so the wait ends. The whole frame that
    // follows is then ordinary received data.
    QTest::newRow("a mismatch ends the wait: a later echo is received")
        << QStringList{"FF", "01 06 00 64 00 2A AA BB"}
        << QStringList{"R@10 FF", "R@20 01 06 00 64 00 2A AA BB"} << qsizetype(0);
}

void TestEchoFilter::split() {
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, pieces);
    QFETCH(qsizetype, heldAtEnd);
    EchoFilter filter;
    // expect() returns whatever was held before it. A new filter has nothing held.
    QVERIFY(describe(filter.expect(kFrame, true)).isEmpty());
    QStringList out;
    std::int64_t now = 0;
    // now += 10 makes the first chunk arrive at 10 ms and each later chunk 10 ms after the one
    // before.
    for (const QString &chunk : std::as_const(chunks))
        out << describe(filter.take(hex(chunk.toLatin1().constData()), now += 10));
    QCOMPARE(out, pieces);
    QCOMPARE(filter.held(), heldAtEnd);
    // awaits() stays true only while bytes are held, so the row's held count decides what it must
    // be.
    QCOMPARE(filter.awaits(), heldAtEnd > 0);
}

void TestEchoFilter::heldBytesGoOnWhenTheNextFrameIsExpected() {
    EchoFilter filter;
    filter.expect(kFrame, true);
    // These three bytes match the start of kFrame and are held. Expecting the next frame must
    // flush them as Received at their own time, 5, before matching starts on the new frame.
    QVERIFY(filter.take(hex("01 06 00"), 5).isEmpty());
    // The next frame goes out: what was held came before it, as it came.
    QCOMPARE(describe(filter.expect(hex("01 03 00 64 00 01 C5 D5"), true)),
             QStringList{"R@5 01 06 00"});
    // Nothing stays held once the new frame is expected.
    QCOMPARE(filter.held(), 0);
    QCOMPARE(describe(filter.take(hex("01 03 00 64 00 01 C5 D5"), 9)),
             QStringList{"E 01 03 00 64 00 01 C5 D5"});
}

void TestEchoFilter::releasedWhenNoEchoIsAwaited() {
    EchoFilter filter;
    QVERIFY(filter.release().isEmpty());
    filter.expect(kFrame, true);
    QVERIFY(filter.take(hex("01 06"), 7).isEmpty());
    QCOMPARE(describe(filter.release()), QStringList{"R@7 01 06"});
    // After release() the filter no longer waits, so the rest of kFrame is not taken as an echo.
    QVERIFY(!filter.awaits());
    // The rest of the frame is no echo any more.
    QCOMPARE(describe(filter.take(hex("00 64 00 2A AA BB"), 8)),
             QStringList{"R@8 00 64 00 2A AA BB"});
    // Cleared: nothing held comes back.
    filter.expect(kFrame, false);
    filter.take(hex("01"), 9);
    // clear() drops the held "01" outright instead of handing it on.
    filter.clear();
    QVERIFY(filter.release().isEmpty());
}

void TestEchoFilter::kindOfFrameTravelsWithTheEcho() {
    for (const bool ofRequest : {true, false}) {
        EchoFilter filter;
        filter.expect(kFrame, ofRequest);
        const QList<EchoFilter::Piece> pieces = filter.take(kFrame, 1);
        QCOMPARE(pieces.size(), 1);
        QCOMPARE(pieces[0].kind, EchoFilter::Piece::Kind::Echo);
        // The ofRequest flag given to expect() is copied onto the Echo piece.
        QCOMPARE(pieces[0].ofRequest, ofRequest);
    }
}

QTEST_GUILESS_MAIN(TestEchoFilter)
#include "tst_echofilter.moc"
