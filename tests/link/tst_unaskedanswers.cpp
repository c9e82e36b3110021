#include "hexbytes.h"
#include "link/unaskedanswers.h"

#include <QtTest>

using namespace qvd;

namespace {
// A read of one register at address 1, and of seven (the status block).
Request readOne() { return Request{1, 3, 1, hex("00 01"), false, 1}; }
Request readSeven() { return Request{1, 3, 0, hex("00 07"), true, 2}; }
const QByteArray kHolds5 = withCrc(hex("01 03 02 00 05"));
const QByteArray kStatusBlock = withCrc(hex("01 03 0E 00 05 00 00 00 00 00 00 00 00 00 00 00 00"));

enum class Owed { None, OnLine, Late, Both };
} // namespace

Q_DECLARE_METATYPE(Owed)

class TestUnaskedAnswers : public QObject {
    Q_OBJECT
private slots:
    void counted_data();
    void counted();
    void owedAsEachAnswerCompletes();
    void partialAnswerDropped();
    void restartCountsFromNothing();
};

void TestUnaskedAnswers::counted_data() {
    // The board at `address` was asked last (0: none yet); `owed` says which of
    // the one-register read (on the line) and the status block read (its late
    // window running) are owed an answer; the bytes come in pieces of `piece`.
    QTest::addColumn<int>("address");
    QTest::addColumn<Owed>("owed");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("count");
    QTest::newRow("the answer of the request on the line") << 1 << Owed::OnLine << kHolds5 << 0ull;
    QTest::newRow("the same answer when nothing is owed") << 1 << Owed::None << kHolds5 << 1ull;
    QTest::newRow("a status block while a one-register read waits")
        << 1 << Owed::OnLine << kStatusBlock + kHolds5 << 1ull;
    QTest::newRow("the late request's answer") << 1 << Owed::Late << kStatusBlock << 0ull;
    QTest::newRow("both owed, both come") << 1 << Owed::Both << kStatusBlock + kHolds5 << 0ull;
    QTest::newRow("another request's shape while only the late one is owed")
        << 1 << Owed::Late << kHolds5 << 1ull;
    QTest::newRow("an exception answers the read")
        << 1 << Owed::OnLine << withCrc(hex("01 83 02")) << 0ull;
    QTest::newRow("a write's answer, when a read is owed")
        << 1 << Owed::OnLine << withCrc(hex("01 06 00 64 00 2A")) << 1ull;
    QTest::newRow("damaged: not an answer")
        << 1 << Owed::None << hex("01 03 02 00 05 78 48") << 0ull;
    QTest::newRow("another board's") << 1 << Owed::None << withCrc(hex("02 03 02 00 05")) << 0ull;
    QTest::newRow("before any request nothing is counted")
        << 0 << Owed::None << kHolds5 + kHolds5 << 0ull;
    QTest::newRow("noise around an unasked answer")
        << 1 << Owed::None << hex("FF 00") + kHolds5 + hex("01 03") << 1ull;
}

void TestUnaskedAnswers::counted() {
    QFETCH(int, address);
    QFETCH(Owed, owed);
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, count);
    const Request onLine = readOne();
    const Request late = readSeven();
    const Request *onLinePtr = owed == Owed::OnLine || owed == Owed::Both ? &onLine : nullptr;
    const Request *latePtr = owed == Owed::Late || owed == Owed::Both ? &late : nullptr;
    // However the bytes are split, the count is the same.
    for (qsizetype piece = 1; piece <= bytes.size(); ++piece) {
        UnaskedAnswers unasked;
        if (address != 0)
            unasked.asked(static_cast<std::uint8_t>(address));
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            unasked.take(bytes.mid(at, piece), onLinePtr, latePtr);
        QCOMPARE(unasked.count(), count);
    }
}

void TestUnaskedAnswers::owedAsEachAnswerCompletes() {
    // The request on the line is answered, and then its answer comes again:
    // once answered, nothing is owed, and the second is nobody's.
    const Request onLine = readOne();
    UnaskedAnswers unasked;
    unasked.asked(1);
    unasked.take(kHolds5.first(4), &onLine, nullptr);
    unasked.take(kHolds5.sliced(4), &onLine, nullptr);
    QCOMPARE(unasked.count(), 0u);
    // Its start while it was owed, its end after: counted as it completes.
    unasked.take(kHolds5.first(4), &onLine, nullptr);
    unasked.take(kHolds5.sliced(4), nullptr, nullptr);
    QCOMPARE(unasked.count(), 1u);
}

void TestUnaskedAnswers::partialAnswerDropped() {
    // The start of an answer, then a request goes out: the rest, with what
    // follows, makes no answer of it.
    UnaskedAnswers unasked;
    unasked.asked(1);
    unasked.take(kHolds5.first(3), nullptr, nullptr);
    unasked.dropPartial();
    unasked.take(kHolds5.sliced(3), nullptr, nullptr);
    QCOMPARE(unasked.count(), 0u);
    // Kept, the start and the rest make one.
    unasked.take(kHolds5.first(3), nullptr, nullptr);
    unasked.take(kHolds5.sliced(3), nullptr, nullptr);
    QCOMPARE(unasked.count(), 1u);
}

void TestUnaskedAnswers::restartCountsFromNothing() {
    UnaskedAnswers unasked;
    unasked.asked(1);
    unasked.take(kHolds5 + kHolds5.first(4), nullptr, nullptr);
    QCOMPARE(unasked.count(), 1u);
    unasked.restart();
    QCOMPARE(unasked.count(), 0u);
    // The unfinished answer went with it; the board asked last is still asked.
    unasked.take(kHolds5.sliced(4), nullptr, nullptr);
    QCOMPARE(unasked.count(), 0u);
    unasked.take(kHolds5, nullptr, nullptr);
    QCOMPARE(unasked.count(), 1u);
}

QTEST_GUILESS_MAIN(TestUnaskedAnswers)
#include "tst_unaskedanswers.moc"
