#include "fakeclock.h"
#include "link/modbuslink.h"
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
    void replyCarriesTheRecordOfItsRequest_data();
    void replyCarriesTheRecordOfItsRequest();
    void lateAnswerReachesTheDiagnosisOfItsRequest();
    void lateAnswersOfRequestsThatTakeThem_data();
    void lateAnswersOfRequestsThatTakeThem();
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
    const auto *pulse = std::get_if<PulseLength>(&dispenser->decoded());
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

void TestBoardSession::replyCarriesTheRecordOfItsRequest_data() {
    // What comes back to the first of two reads of register 100; the second is
    // answered. Each reply holds what happened to its own request only.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("kinds"); // of the first reply's record
    QTest::addColumn<QByteArray>("received");
    const QByteArray damaged = hex("01 03 02 04 00 BA 85");
    QTest::newRow("answered") << QList<QByteArray>{golden::kVersion004Mode0} << QStringList{}
                              << golden::kVersion004Mode0;
    QTest::newRow("CRC wrong") << QList<QByteArray>{damaged} << QStringList{"crc", "timeout"}
                               << damaged;
    QTest::newRow("echo, then nothing") << QList<QByteArray>{golden::kReadVersion}
                                        << QStringList{"echo", "timeout"} << QByteArray();
    QTest::newRow("cut short") << QList<QByteArray>{hex("01 03 02 04")} << QStringList{"timeout"}
                               << hex("01 03 02 04");
    QTest::newRow("another request's answer")
        << QList<QByteArray>{golden::kWrote100} << QStringList{"unmatched", "timeout"}
        << golden::kWrote100;
}

void TestBoardSession::replyCarriesTheRecordOfItsRequest() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, kinds);
    QFETCH(QByteArray, received);
    Fixture f;
    BoardReply *first = f.session.readVersion();
    BoardReply *second = f.session.readVersion();
    QSignalSpy firstDone(first, &BoardReply::finished);
    QSignalSpy secondDone(second, &BoardReply::finished);
    for (const QByteArray &chunk : std::as_const(chunks))
        f.port.inject(chunk);
    // An answer, or a damaged one, frees the line by the time-out; silence
    // holds it for the late window after it.
    for (int ms = 0; ms < 600 && f.port.written.size() < 2; ms += 100)
        f.timePasses(100);
    QCOMPARE(firstDone.size(), 1);
    QCOMPARE(f.port.written.size(), 2);
    f.port.inject(golden::kVersion004Mode0);
    QCOMPARE(secondDone.size(), 1);

    auto kindsOf = [](const ExchangeRecord &record) {
        QStringList names;
        for (const ExchangeEvent &e : record.events) {
            switch (e.kind) {
            case ExchangeEvent::Kind::Echo: names << "echo"; break;
            case ExchangeEvent::Kind::CrcError: names << "crc"; break;
            case ExchangeEvent::Kind::Unfit:
            case ExchangeEvent::Kind::Unmatched: names << "unmatched"; break;
            case ExchangeEvent::Kind::Timeout: names << "timeout"; break;
            case ExchangeEvent::Kind::Late: names << "late"; break;
            default: names << "other"; break;
            }
        }
        return names;
    };
    QCOMPARE(first->record().id, first->request().id);
    QCOMPARE(kindsOf(first->record()), kinds);
    QCOMPARE(first->record().received, received);
    QCOMPARE(first->record().sentAtMs, 0);
    QCOMPARE(first->record().answered(), first->ok());
    QCOMPARE(second->record().id, second->request().id);
    QVERIFY(second->ok());
    QCOMPARE(kindsOf(second->record()), QStringList{});
    QCOMPARE(second->record().received, golden::kVersion004Mode0);
    // The diagnosis saw the same: damage only where the first record has it.
    const LinkFigures figures = f.session.diagnosis();
    QCOMPARE(figures.exchanges, 2);
    QCOMPARE(figures.damaged, kinds.contains("crc") || kinds.contains("unmatched") ? 1 : 0);
    QCOMPARE(figures.timedOut, kinds.contains("timeout") ? 1 : 0);
}

void TestBoardSession::lateAnswerReachesTheDiagnosisOfItsRequest() {
    // A scan: address 1 times out, address 2 is asked at once; the answer of
    // address 1 comes while address 2's request is on the line. It is the first
    // request's late answer, and no damage to the second.
    Fixture f;
    QSignalSpy events(&f.session, &BoardSession::exchangeEvent);
    BoardReply *first = f.session.readVersion();
    QSignalSpy firstDone(first, &BoardReply::finished);
    f.timePasses(200);
    QCOMPARE(firstDone.size(), 1);
    QCOMPARE(first->error(), BoardReply::Error::Timeout);
    f.session.setAddress(2);
    BoardReply *second = f.session.readVersion();
    QSignalSpy secondDone(second, &BoardReply::finished);
    QCOMPARE(f.port.written.size(), 2);
    f.timePasses(40);
    f.port.inject(golden::kVersion004Mode0); // address 1, late
    f.port.inject(withCrc(hex("02 03 02 04 00")));
    QCOMPARE(secondDone.size(), 1);
    QVERIFY(second->ok());
    QVERIFY(second->record().events.isEmpty());
    // The late answer came after the first reply had finished: as an event.
    bool lateForFirst = false;
    for (const QList<QVariant> &event : std::as_const(events)) {
        const auto e = event[1].value<ExchangeEvent>();
        if (e.kind == ExchangeEvent::Kind::Late) {
            QCOMPARE(event[0].value<std::uint64_t>(), first->request().id);
            QCOMPARE(e.ms, 240);
            lateForFirst = true;
        }
    }
    QVERIFY(lateForFirst);
    const LinkFigures figures = f.session.diagnosis();
    QCOMPARE(figures.late, 1);
    QCOMPARE(figures.lateAnswerMs, 240);
    QCOMPARE(figures.damaged, 0);
    QCOMPARE(figures.answered, 1);
}

void TestBoardSession::lateAnswersOfRequestsThatTakeThem_data() {
    // The window's 200 ms time-out and its 400 ms late window. A write of 45
    // to register 8 (or a read of it); then the steps, a millisecond at a time.
    QTest::addColumn<QString>("request"); // "write", "read", "read, late taken"
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("finishedAtMs");
    QTest::addColumn<int>("error");    // a BoardReply::Error
    QTest::addColumn<int>("answerMs"); // -1: no answer
    constexpr int kNone = static_cast<int>(BoardReply::Error::None);
    constexpr int kTimeout = static_cast<int>(BoardReply::Error::Timeout);
    const QStringList late{"wait 330", "answer"};
    QTest::newRow("write answered in time")
        << "write" << QStringList{"wait 50", "answer"} << 50 << kNone << 50;
    QTest::newRow("write answered late") << "write" << late << 330 << kNone << 330;
    QTest::newRow("write answered at the window's end")
        << "write" << QStringList{"wait 599", "answer"} << 599 << kNone << 599;
    QTest::newRow("write without answer")
        << "write" << QStringList{"wait 1000"} << 600 << kTimeout << -1;
    QTest::newRow("write, damaged answer late")
        << "write" << QStringList{"wait 330", "damaged"} << 330 << kTimeout << -1;
    QTest::newRow("write, another register's answer late")
        << "write" << QStringList{"wait 330", "other"} << 330 << kTimeout << -1;
    QTest::newRow("write, damaged answer in time: no late window")
        << "write" << QStringList{"wait 50", "damaged", "wait 1000"} << 200 << kTimeout << -1;
    QTest::newRow("write, port closed in the late window")
        << "write" << QStringList{"wait 300", "close"} << 300 << kTimeout << -1;
    QTest::newRow("read answered late: dropped") << "read" << late << 200 << kTimeout << -1;
    QTest::newRow("read that takes a late answer")
        << "read, late taken" << late << 330 << kNone << 330;
}

void TestBoardSession::lateAnswersOfRequestsThatTakeThem() {
    QFETCH(QString, request);
    QFETCH(QStringList, steps);
    QFETCH(int, finishedAtMs);
    QFETCH(int, error);
    QFETCH(int, answerMs);
    Fixture f;
    const bool write = request == QLatin1String("write");
    BoardReply *reply = write ? f.session.writeRegister(8, 45)
                              : f.session.readRegister(8, request == QLatin1String("read")
                                                              ? BoardSession::LateAnswer::Drop
                                                              : BoardSession::LateAnswer::Take);
    int finishedAt = -1;
    BoardReply::Error ended = BoardReply::Error::None;
    bool answeredLate = false;
    std::int64_t tookMs = -1;
    std::uint16_t value = 0;
    connect(reply, &BoardReply::finished, reply, [&] {
        finishedAt = static_cast<int>(f.clock.nowMs());
        ended = reply->error();
        answeredLate = reply->answeredLate();
        tookMs = reply->error() == BoardReply::Error::None ? reply->answerMs() : -1;
        value = reply->registerValue();
    });
    const QByteArray answer = write ? withCrc(hex("01 10 00 08 00 01")) : readAnswer(45);
    for (const QString &step : std::as_const(steps)) {
        if (step.startsWith(QLatin1String("wait "))) {
            for (int ms = step.mid(5).toInt(); ms > 0; --ms)
                f.timePasses(1);
        } else if (step == QLatin1String("answer")) {
            f.port.inject(answer);
        } else if (step == QLatin1String("damaged")) {
            QByteArray damaged = answer;
            damaged[damaged.size() - 1] = static_cast<char>(damaged.back() ^ 0x55);
            f.port.inject(damaged);
        } else if (step == QLatin1String("other")) {
            f.port.inject(withCrc(hex("01 10 00 09 00 01")));
        } else if (step == QLatin1String("close")) {
            f.session.close();
        }
    }
    QCOMPARE(finishedAt, finishedAtMs);
    QCOMPARE(static_cast<int>(ended), error);
    QCOMPARE(tookMs, std::int64_t(answerMs));
    QCOMPARE(answeredLate, answerMs > 200);
    if (!write && ended == BoardReply::Error::None)
        QCOMPARE(value, 45);
    // Counted as the link counts it: a time-out, and a late answer when one came.
    QCOMPARE(f.session.counters().timeouts, finishedAtMs >= 200 ? 1u : 0u);
}

QTEST_GUILESS_MAIN(TestBoardSession)
#include "tst_boardsession.moc"
