#include "board/boardsession.h"
#include "hexbytes.h"
#include "fakeseriallink.h"

#include <QSignalSpy>
#include <QtTest>

using namespace qvd;

namespace {
struct Fixture {
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session{port, clock};

    Fixture() { session.open(QStringLiteral("ttyTEST")); }
    void timePasses(std::int64_t ms) {
        clock.advance(ms);
        session.link().poll();
    }
};

QByteArray readAnswer(std::uint16_t value) {
    return withCrc(hex("01 03 02") + QByteArray(1, char(value >> 8)) + QByteArray(1, char(value)));
}
} // namespace

class TestBoardSession : public QObject {
    Q_OBJECT
private slots:
    void eachReplyGetsItsOwnAnswer();
    void replyOutcomes_data();
    void replyOutcomes();
    void closingEndsPendingReplies();
    void delayedCloseAndStartWithinIt();
    void statusReadOnlyWhenIdle();
};

void TestBoardSession::eachReplyGetsItsOwnAnswer() {
    // The vacuum pulse times out; its answer comes after the dispenser pulse was
    // asked for and must not show up as the dispenser's.
    Fixture f;
    BoardReply *vacuum = f.session.readPulse(8);
    f.clock.advance(20);
    BoardReply *dispenser = f.session.readPulse(9);
    QSignalSpy vacuumDone(vacuum, &BoardReply::finished);
    QSignalSpy dispenserDone(dispenser, &BoardReply::finished);
    f.timePasses(180);
    QCOMPARE(vacuumDone.size(), 1);
    QCOMPARE(vacuum->error(), BoardReply::Error::Timeout);
    f.timePasses(100);
    f.port.inject(readAnswer(11)); // the vacuum's, 300 ms late
    QCOMPARE(dispenserDone.size(), 0);
    QCOMPARE(f.port.written.size(), 2);
    f.timePasses(10);
    f.port.inject(readAnswer(22));
    QCOMPARE(dispenserDone.size(), 1);
    QVERIFY(dispenser->ok());
    const auto *pulse = std::get_if<PulseView>(&dispenser->decoded());
    QVERIFY(pulse);
    QCOMPARE(pulse->reg, 9);
    QCOMPARE(pulse->seconds, 22);
}

void TestBoardSession::replyOutcomes_data() {
    QTest::addColumn<QByteArray>("answer"); // empty: none
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("exceptionCode");
    QTest::addColumn<int>("value");
    QTest::newRow("value") << readAnswer(0x7B01) << int(BoardReply::Error::None) << 0 << 0x7B01;
    QTest::newRow("refused") << withCrc(hex("01 83 02")) << int(BoardReply::Error::Exception) << 2
                             << 0;
    QTest::newRow("silence") << QByteArray() << int(BoardReply::Error::Timeout) << 0 << 0;
    QTest::newRow("damaged") << hex("01 03 02 7B 01 00 00") << int(BoardReply::Error::Timeout) << 0
                             << 0;
}

void TestBoardSession::replyOutcomes() {
    QFETCH(QByteArray, answer);
    QFETCH(int, error);
    QFETCH(int, exceptionCode);
    QFETCH(int, value);
    Fixture f;
    BoardReply *reply = f.session.readVersion();
    QSignalSpy done(reply, &BoardReply::finished);
    if (!answer.isEmpty())
        f.port.inject(answer);
    f.timePasses(200);
    QCOMPARE(done.size(), 1);
    QCOMPARE(int(reply->error()), error);
    QCOMPARE(reply->exceptionCode(), exceptionCode);
    if (reply->ok())
        QCOMPARE(reply->registerValue(), value);
}

void TestBoardSession::closingEndsPendingReplies() {
    Fixture f;
    BoardReply *first = f.session.readInputs();
    BoardReply *queued = f.session.readDisplay();
    QSignalSpy firstDone(first, &BoardReply::finished);
    QSignalSpy queuedDone(queued, &BoardReply::finished);
    f.port.vanish(QStringLiteral("No such device"));
    QCOMPARE(firstDone.size(), 1);
    QCOMPARE(queuedDone.size(), 1);
    QCOMPARE(first->error(), BoardReply::Error::Port);
    QCOMPARE(queued->errorText(), QStringLiteral("No such device"));
    QVERIFY_THROWS_EXCEPTION(LinkError, f.session.readInputs());
}

void TestBoardSession::delayedCloseAndStartWithinIt() {
    Fixture f;
    QSignalSpy closed(&f.session, &BoardSession::closed);
    f.session.closeDelayed();
    QVERIFY(f.session.closePending());
    QVERIFY(f.session.open(QStringLiteral("ttyTEST"))); // START within the second
    QVERIFY(!f.session.closePending());
    QVERIFY(f.session.isOpen());
    QCOMPARE(f.port.openCount, 1);
    f.session.closeDelayed();
    QVERIFY(closed.wait(5000));
    QVERIFY(!f.session.isOpen());
}

void TestBoardSession::statusReadOnlyWhenIdle() {
    Fixture f;
    QVERIFY(f.session.readStatusIfIdle());
    QVERIFY(!f.session.readStatusIfIdle());
    f.timePasses(200);
    QVERIFY(!f.session.readStatusIfIdle()); // the late window
    f.timePasses(400);
    QVERIFY(f.session.readStatusIfIdle());
    QCOMPARE(f.port.written.size(), 2);
    QCOMPARE(spacedHex(f.port.written[1]), QStringLiteral("01 03 00 01 00 07 55 C8"));
}

QTEST_GUILESS_MAIN(TestBoardSession)
#include "tst_boardsession.moc"
