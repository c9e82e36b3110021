#include "fakeclock.h"
#include "board/boardsession.h"
#include "goldenframes.h"
#include "hexbytes.h"
#include "fakeseriallink.h"
#include "board/registers.h"
#include "protocol/frames.h"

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
    void delayedCloseOnTheClock_data();
    void delayedCloseOnTheClock();
    void closeTimerOnlyWakesTheSession();
    void statusReadOnlyWhenIdle();
    void closeLetsEveryRequestEnd_data();
    void closeLetsEveryRequestEnd();
    void portPickedWhileClosingIsNotOpened();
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
    // A request on the closed port: the port's failure at once, and a reply
    // that ends with it once its caller is listening.
    QSignalSpy failed(&f.session, &BoardSession::portFailed);
    BoardReply *refused = f.session.readInputs();
    QCOMPARE(failed.size(), 1);
    QVERIFY(!refused->isFinished());
    BoardReply::Error refusedError = BoardReply::Error::None;
    QString refusedText;
    QObject::connect(refused, &BoardReply::finished, refused, [&] {
        refusedError = refused->error();
        refusedText = refused->errorText();
    });
    QSignalSpy refusedDone(refused, &BoardReply::finished);
    QVERIFY(refusedDone.wait());
    QCOMPARE(refusedError, BoardReply::Error::Port);
    QCOMPARE(refusedText, failed[0][0].toString());
    QVERIFY(!refusedText.isEmpty());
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
    QCOMPARE(f.session.nextWakeMs(), 1000);
    f.clock.advance(1000);
    f.session.poll();
    QCOMPARE(closed.size(), 1);
    QVERIFY(!f.session.isOpen());
    QVERIFY(!f.session.closePending());
    QCOMPARE(f.session.nextWakeMs(), -1);
}

void TestBoardSession::delayedCloseOnTheClock_data() {
    QTest::addColumn<QList<int>>("stops"); // closeDelayed() at these moments
    QTest::addColumn<int>("startAt");      // open() again then; -1: never
    QTest::addColumn<int>("closesAt");     // the first moment the port is closed; -1: never

    QTest::newRow("closed a second after STOP") << QList<int>{0} << -1 << 1000;
    QTest::newRow("STOP late in the run") << QList<int>{1234} << -1 << 2234;
    QTest::newRow("a second STOP starts a fresh second") << QList<int>{0, 500} << -1 << 1500;
    QTest::newRow("STOP at the last moment of the second") << QList<int>{0, 999} << -1 << 1999;
    QTest::newRow("START within the second keeps the port") << QList<int>{0} << 500 << -1;
    QTest::newRow("START at its last moment too") << QList<int>{0} << 999 << -1;
    QTest::newRow("STOP after START counts afresh") << QList<int>{0, 700} << 300 << 1700;
}

void TestBoardSession::delayedCloseOnTheClock() {
    // Time moves a millisecond at a time and the session looks each time: the
    // port is open up to the moment the delay ends and closed from then on.
    QFETCH(QList<int>, stops);
    QFETCH(int, startAt);
    QFETCH(int, closesAt);
    Fixture f;
    QSignalSpy closed(&f.session, &BoardSession::closed);
    int closedAt = -1;
    for (int now = 0; now <= 3000; ++now) {
        if (now > 0)
            f.clock.advance(1);
        if (now == startAt)
            QVERIFY(f.session.open(QStringLiteral("ttyTEST")));
        if (stops.contains(now))
            f.session.closeDelayed();
        f.session.poll();
        if (closedAt < 0 && !f.session.isOpen())
            closedAt = now;
    }
    QCOMPARE(closedAt, closesAt);
    QCOMPARE(closed.size(), closesAt < 0 ? 0 : 1);
    QCOMPARE(f.port.openCount, 1);
    QVERIFY(!f.session.closePending());
}

void TestBoardSession::closeTimerOnlyWakesTheSession() {
    // The timer may wake the session before the clock says the second is over
    // (another clock, a timer firing early): it then sleeps for what is left.
    Fixture f;
    auto *timer = f.session.findChild<QTimer *>(QStringLiteral("ClosePortTimer"));
    QVERIFY(timer);
    QSignalSpy closed(&f.session, &BoardSession::closed);
    f.session.closeDelayed();
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 1000);
    const auto wake = [timer] {
        QTimerEvent event(timer->timerId());
        QCoreApplication::sendEvent(timer, &event);
    };
    f.clock.advance(400);
    wake();
    QVERIFY(f.session.isOpen());
    QVERIFY(f.session.closePending());
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 600);
    f.clock.advance(600);
    wake();
    QVERIFY(!f.session.isOpen());
    QCOMPARE(closed.size(), 1);
    QVERIFY(!timer->isActive());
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
    QCOMPARE(spacedHex(f.port.written[1]), spacedHex(golden::kReadStatus));
}

void TestBoardSession::closeLetsEveryRequestEnd_data() {
    // Requests asked before a close, on a line where nothing answers (a pair
    // that only carries the tool's side): each goes out, has its time-out and
    // its late window, and the delay counts from then.
    QTest::addColumn<int>("reads");    // reads asked at 0 ms
    QTest::addColumn<bool>("reset");   // then the board's RESET
    QTest::addColumn<int>("closeAt");  // closeDelayed() then
    QTest::addColumn<int>("delayMs");  // with this delay
    QTest::addColumn<int>("closesAt"); // the first moment the port is closed
    QTest::addColumn<int>("notSent");  // replies that end unsent
    static_assert(BoardSession::kCloseLimit.count() == 5000, "the rows count on it");
    // 200 ms time-out, 400 ms late window: one request holds the line 600 ms.
    QTest::newRow("RESET behind three reads reaches the wire")
        << 3 << true << 50 << 1000 << 3400 << 0;
    QTest::newRow("a run ending after a time-out holds the late window")
        << 1 << false << 200 << 0 << 600 << 0;
    QTest::newRow("an idle line closes after the delay") << 0 << false << 100 << 1000 << 1100 << 0;
    QTest::newRow("past the limit the rest is not sent") << 10 << false << 0 << 1000 << 5000 << 1;
}

void TestBoardSession::closeLetsEveryRequestEnd() {
    QFETCH(int, reads);
    QFETCH(bool, reset);
    QFETCH(int, closeAt);
    QFETCH(int, delayMs);
    QFETCH(int, closesAt);
    QFETCH(int, notSent);
    Fixture f;
    QList<QPointer<BoardReply>> replies;
    QMap<BoardReply::Error, int> outcomes;
    auto track = [&](BoardReply *reply) {
        replies.append(reply);
        QObject::connect(reply, &BoardReply::finished, reply,
                         [&outcomes, reply] { ++outcomes[reply->error()]; });
    };
    for (int i = 0; i < reads; ++i)
        track(f.session.readPulse(static_cast<std::uint16_t>(8 + i % 2)));
    if (reset)
        track(f.session.resetBoard());
    QSignalSpy closed(&f.session, &BoardSession::closed);
    int closedAt = -1;
    for (int now = 0; now <= 8000 && closedAt < 0; ++now) {
        if (now > 0)
            f.clock.advance(1);
        if (now == closeAt)
            f.session.closeDelayed(std::chrono::milliseconds(delayMs));
        f.session.poll();
        if (!f.session.isOpen())
            closedAt = now;
    }
    QCOMPARE(closedAt, closesAt);
    QCOMPARE(closed.size(), 1);
    // Every request asked was answered for: sent and timed out, or not sent.
    QCOMPARE(outcomes.value(BoardReply::Error::NotSent), notSent);
    const int sent = static_cast<int>(replies.size()) - notSent;
    QCOMPARE(f.port.written.size(), sent);
    QCOMPARE(outcomes.value(BoardReply::Error::Timeout) + outcomes.value(BoardReply::Error::Port),
             sent);
    if (reset)
        QCOMPARE(
            spacedHex(f.port.written.last()),
            spacedHex(buildRequest(1, Function::WriteMultiple, 100, writePayload(Command::Reset))));
}

void TestBoardSession::portPickedWhileClosingIsNotOpened() {
    // STOP, then another port picked within the delay: the old port still
    // closes, and no port is left open while the window shows disconnected.
    Fixture f;
    f.session.closeDelayed();
    QVERIFY(f.session.switchPort(QStringLiteral("ttyOTHER")));
    QCOMPARE(f.port.openCount, 1);
    QCOMPARE(f.port.portName(), QStringLiteral("ttyTEST"));
    f.clock.advance(1000);
    f.session.poll();
    QVERIFY(!f.session.isOpen());
    QVERIFY(!f.session.closePending());
    // START then opens the port picked.
    QVERIFY(f.session.open(QStringLiteral("ttyOTHER")));
    QCOMPARE(f.port.portName(), QStringLiteral("ttyOTHER"));
}

QTEST_GUILESS_MAIN(TestBoardSession)
#include "tst_boardsession.moc"
