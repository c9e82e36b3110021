/*
 * Tests ModbusLink end to end against a fake port and a fake clock. Requests go out one at a time
 * through SendRequest, and bytes come back through the port's inject() or arrive(). Answers,
 * time-outs, late answers, echoes and stray bytes each end up in a signal, a counter and the
 * record of the request they belong to. Time moves only when a test advances the clock, and
 * time-outs and late windows take effect only when checkTimeout() runs, which
 * Fixture::timePasses() arranges. Records rebuilds every counter from the records the link hands
 * out, so the scripted and random tests can check that the counters are exactly the sum of those
 * records.
 */
#include "fakeclock.h"
#include "goldenframes.h"
#include "hexbytes.h"
#include "fakeseriallink.h"
#include "protocol/frames.h"
#include "link/modbuslink.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>
#include <map>

using namespace qvd;

namespace {
struct Fixture {
    FakeSerialLink port;
    FakeClock clock;
    // Declared after port and clock so both exist when the link is built from them, since members
    // are constructed in declaration order.
    ModbusLink link{port, clock};
    // The board the test asks next: each request carries it.
    std::uint8_t address = 1;
    // Every answerReceived, in order, with the request it answered.
    QList<QPair<Request, Answer>> handled;

    Fixture() {
        // The port is open from the start. Tests that need it closed close it themselves.
        port.open(QStringLiteral("ttyTEST"));
        QObject::connect(&link, &ModbusLink::answerReceived,
                         [this](const Request &r, const Answer &a) {
                             handled.append({r, a});
                         });
    }
    void timePasses(std::int64_t ms) {
        // The fake clock has no timer, so the link looks at the time only when checkTimeout() is
        // called. Advancing the clock alone lets time pass without any time-out firing.
        clock.advance(ms);
        link.checkTimeout();
    }
};

// Every record the link has given out, by request id, as last heard of; the
// events outside any request apart.
struct Records {
    // Each snapshot replaces the previous one for its id, so byId holds the latest state of every
    // record.
    std::map<std::uint64_t, ExchangeRecord> byId;
    QList<ExchangeEvent> outside;
    QList<std::uint64_t> sent; // in the order the requests went out

    explicit Records(ModbusLink &link) {
        QObject::connect(&link, &ModbusLink::exchangeEvent,
                         [this](const ExchangeRecord &record, const ExchangeEvent &event) {
                             // Events on a record with id 0 belong to no request and are kept
                             // apart in outside.
                             if (record.id == 0)
                                 outside.append(event);
                             else
                                 byId[record.id] = record;
                         });
        // An answer is no event: the record as it stands then says it.
        QObject::connect(&link, &ModbusLink::answerReceived, [this, &link](const Request &r) {
            // The link's record must already be the answered request's when this signal comes.
            QCOMPARE(link.record().id, r.id);
            byId[r.id] = link.record();
        });
        QObject::connect(&link, &ModbusLink::requestSent, [this, &link](const Request &r) {
            QCOMPARE(link.record().id, r.id);
            byId[r.id] = link.record();
            sent.append(r.id);
        });
    }

    // What the records add up to.
    LinkCounters sums() const {
        // Counts each record once: requests from sent(), answers from answered(), and everything
        // else from the kind of each event. The kinds map to counters as in ExchangeRecords.
        // Outside events are added at the end.
        LinkCounters c;
        auto add = [&c](const ExchangeEvent &e) {
            using Kind = ExchangeEvent::Kind;
            switch (e.kind) {
            case Kind::Echo: ++c.echoes; break;
            case Kind::CrcError: ++c.crcErrors; break;
            case Kind::Unfit:
            case Kind::Unmatched: ++c.unmatched; break;
            case Kind::Timeout: ++c.timeouts; break;
            case Kind::Late: ++c.late; break;
            case Kind::CutShort:
            case Kind::NotSent: ++c.dropped; break;
            // A port error has no counter of its own.
            case Kind::PortError: break;
            }
        };
        for (const auto &[id, record] : byId) {
            c.requests += record.sent() ? 1 : 0;
            c.answers += record.answered() ? 1 : 0;
            for (const ExchangeEvent &e : record.events)
                add(e);
        }
        for (const ExchangeEvent &e : outside)
            add(e);
        return c;
    }
};

QString kindName(ExchangeEvent::Kind kind) {
    using Kind = ExchangeEvent::Kind;
    switch (kind) {
    case Kind::Echo: return QStringLiteral("Echo");
    case Kind::CrcError: return QStringLiteral("CrcError");
    case Kind::Unfit: return QStringLiteral("Unfit");
    case Kind::Unmatched: return QStringLiteral("Unmatched");
    case Kind::Timeout: return QStringLiteral("Timeout");
    case Kind::Late: return QStringLiteral("Late");
    case Kind::CutShort: return QStringLiteral("CutShort");
    case Kind::NotSent: return QStringLiteral("NotSent");
    case Kind::PortError: return QStringLiteral("PortError");
    }
    // Reached only for a value outside the enum, which gets an empty name.
    return {};
}

QString kindsOf(const ExchangeRecord &record) {
    QStringList kinds;
    for (const ExchangeEvent &e : record.events)
        kinds.append(kindName(e.kind));
    // Kinds are joined by single spaces, as the rows of eventsLandInTheRecordOfTheirRequest_data
    // spell them. A record with no events gives an empty string.
    return kinds.join(QLatin1Char(' '));
}

bool sameCounters(const LinkCounters &a, const LinkCounters &b) {
    // Compares all eight counters, so a failed check can print both sets with countersText.
    return a.requests == b.requests && a.answers == b.answers && a.crcErrors == b.crcErrors &&
           a.unmatched == b.unmatched && a.timeouts == b.timeouts && a.late == b.late &&
           a.dropped == b.dropped && a.echoes == b.echoes;
}

QString countersText(const LinkCounters &c) {
    return QStringLiteral("requests %1 answers %2 crc %3 unmatched %4 timeouts %5 late %6 "
                          "dropped %7 echoes %8")
        .arg(c.requests)
        .arg(c.answers)
        .arg(c.crcErrors)
        .arg(c.unmatched)
        .arg(c.timeouts)
        .arg(c.late)
        .arg(c.dropped)
        .arg(c.echoes);
}
} // namespace

class TestModbusLink : public QObject {
    Q_OBJECT
private slots:
    void requestWaitsForTheOneOnTheLine();
    void timeoutFreesTheLine();
    void answerToEarlierRequestIsNotDecodedAsLater();
    void unfitAnswers_data();
    void unfitAnswers();
    void closingDropsQueue();
    void bootModeKeepsBytesFromTheAssembler();
    void staleBytesAreDropped();
    void sendOnClosedPortIsAnError();
    void bootFrameBypassesTheQueue();
    void responseTime();
    void longerTimeout();
    void lateAnswerIsNotTakenForTheNextRequest_data();
    void lateAnswerIsNotTakenForTheNextRequest();
    void anotherAddressNeedsNoLateWindow();
    void lateAnswerFromAnotherAddressIsTheTimedOutRequests();
    void bytesThatBeginNoAnswerAreDroppedAtOnce_data();
    void bytesThatBeginNoAnswerAreDroppedAtOnce();
    void lateWindowCanBeSet();
    void echoIsDroppedBeforeTheAnswer_data();
    void echoIsDroppedBeforeTheAnswer();
    void echoOfABootFrameNeverReachesTheUpload();
    void eventsLandInTheRecordOfTheirRequest_data();
    void eventsLandInTheRecordOfTheirRequest();
    void countersAreTheSumsOfTheRecords_data();
    void countersAreTheSumsOfTheRecords();
    void bytesWaitingInThePortAreTakenBeforeATimeOut_data();
    void bytesWaitingInThePortAreTakenBeforeATimeOut();
    void lateAnswerWaitingAtTheWindowsEndIsNotTheNextRequests();
    void networkLateWindowFitsTheRoundTrip_data();
    void networkLateWindowFitsTheRoundTrip();
    void answersNobodyAskedForAreCounted_data();
    void answersNobodyAskedForAreCounted();
};

void TestModbusLink::requestWaitsForTheOneOnTheLine() {
    Fixture f;
    // The first request goes out at once; the second waits in the queue.
    QVERIFY(f.link.SendRequest(f.address, 3, 8, readPayload(1)).ok());
    QVERIFY(f.link.SendRequest(f.address, 3, 9, readPayload(1)).ok());
    QCOMPARE(f.port.written.size(), 1);
    QCOMPARE(f.link.queued(), 1u);
    // CurrentRegister() already gives 9, the register asked for last, while 8 is still on the
    // line.
    QCOMPARE(f.link.CurrentRegister(), 9);

    f.port.inject(hex("01 03 02 00 3C B8 55")); // register 8 holds 60
    QCOMPARE(f.handled.size(), 1);
    QCOMPARE(f.handled[0].first.reg, 8);
    // The answer for 8 frees the line, and the queued read of 9 is written straight away.
    QCOMPARE(f.port.written.size(), 2);
    QCOMPARE(spacedHex(f.port.written[1]), spacedHex(buildRequest(1, 3, 9, readPayload(1))));
    QVERIFY(!f.link.isIdle());

    f.port.inject(hex("01 03 02 00 1E 38 4C")); // register 9 holds 30
    QCOMPARE(f.handled.size(), 2);
    QCOMPARE(f.handled[1].first.reg, 9);
    // data[2] is the low byte of the value, after the byte count and the high byte.
    QCOMPARE(static_cast<std::uint8_t>(f.handled[1].second.data[2]), 30);
    QVERIFY(f.link.isIdle());
    QCOMPARE(f.link.counters().requests, 2u);
    QCOMPARE(f.link.counters().answers, 2u);
}

void TestModbusLink::timeoutFreesTheLine() {
    Fixture f;
    QSignalSpy timedOut(&f.link, &ModbusLink::requestTimedOut);
    // true marks this as the status block read. With the default time-out it times out at 200 ms.
    QVERIFY(f.link.SendRequest(f.address, 3, 1, readPayload(7), true).ok());
    QVERIFY(f.link.SendRequest(f.address, 3, 4, readPayload(1)).ok());
    f.timePasses(199);
    QCOMPARE(timedOut.size(), 0);
    QCOMPARE(f.port.written.size(), 1);
    f.timePasses(1);
    QCOMPARE(timedOut.size(), 1);
    QCOMPARE(f.link.counters().timeouts, 1u);
    // The late window: the status block's answer may still come.
    QCOMPARE(f.port.written.size(), 1);
    QVERIFY(!f.link.isIdle());
    // 600 ms is the 200 ms time-out plus a late window twice as long, 400 ms.
    QCOMPARE(f.link.nextWakeMs(), 600);
    f.timePasses(399);
    QCOMPARE(f.port.written.size(), 1);
    f.timePasses(1);
    // At 600 ms the window ends. The read of register 4, held back because it goes to the same
    // address, is then written.
    QCOMPARE(f.port.written.size(), 2);
    QVERIFY(f.link.inFlight().has_value());
    QCOMPARE(f.link.inFlight()->reg, 4);
}

void TestModbusLink::answerToEarlierRequestIsNotDecodedAsLater() {
    // A late status block must not be taken for the single read that followed it.
    Fixture f;
    QVERIFY(f.link.SendRequest(f.address, 3, 1, readPayload(7), true).ok());
    f.timePasses(200);
    // The status block has timed out and its window runs, so this read to the same address is
    // queued behind it.
    QVERIFY(f.link.SendRequest(f.address, 3, 1, readPayload(1)).ok());
    // An answer with fourteen data bytes, the status block's, arrives while the single read is
    // still queued.
    f.port.inject(hex("01 03 0E 00 05 00 00 00 00 00 00 00 00 00 00 00 00 E3 10"));
    QCOMPARE(f.handled.size(), 0);
    // It counts as late and is not handed to the waiting read.
    QCOMPARE(f.link.counters().late, 1u);
    // The late answer is in whole: nothing more is owed, the read goes out.
    QCOMPARE(f.port.written.size(), 2);
    f.port.inject(golden::kHolds5);
    QCOMPARE(f.handled.size(), 1);
    // The handled request is the read, with its own answer.
    QVERIFY(!f.handled[0].first.statusBlock);
}

void TestModbusLink::unfitAnswers_data() {
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("reg");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("fits");
    QTest::newRow("read answered") << 3 << 4 << readPayload(1) << golden::kInputs0181 << true;
    // kHolds5 carries one register's value, so it does not fit a read of seven registers.
    QTest::newRow("read, wrong count") << 3 << 1 << readPayload(7) << golden::kHolds5 << false;
    // An exception answer ends a read just as data does.
    QTest::newRow("read, exception")
        << 3 << 200 << readPayload(1) << golden::kIllegalAddress << true;
    QTest::newRow("write echoed") << 16 << 100 << writePayload(1) << golden::kWrote100 << true;
    // A write's answer repeats its register, so an answer for register 100 does not fit a write to
    // register 8.
    QTest::newRow("write, other register echoed")
        << 16 << 8 << writePayload(1) << golden::kWrote100 << false;
    QTest::newRow("write answered by read")
        << 16 << 1 << writePayload(5) << golden::kHolds5 << false;
    QTest::newRow("read answered by write echo")
        << 3 << 100 << readPayload(1) << golden::kWrote100 << false;
}

void TestModbusLink::unfitAnswers() {
    QFETCH(int, function);
    QFETCH(int, reg);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, answer);
    QFETCH(bool, fits);
    Fixture f;
    QVERIFY(f.link
                .SendRequest(f.address, static_cast<std::uint8_t>(function),
                             static_cast<std::uint16_t>(reg), payload)
                .ok());
    f.port.inject(answer);
    QCOMPARE(f.handled.size(), fits ? 1 : 0);
    // Each unfit answer raises unmatched by exactly one.
    QCOMPARE(f.link.counters().unmatched, fits ? 0u : 1u);
    // An answer that does not fit leaves the request waiting for its own.
    QCOMPARE(f.link.isIdle(), fits);
}

void TestModbusLink::closingDropsQueue() {
    Fixture f;
    QVERIFY(f.link.SendRequest(f.address, 3, 8, readPayload(1)).ok());
    QVERIFY(f.link.SendRequest(f.address, 3, 9, readPayload(1)).ok());
    // Half an answer sits in the link's buffer when the port closes.
    f.port.inject(hex("01 03 02"));
    f.port.close();
    // reset() must drop that buffer and both requests, the one on the line and the queued one, so
    // dropped is 2.
    f.link.reset();
    QVERIFY(f.link.isIdle());
    QVERIFY(f.link.RxBuffer().isEmpty());
    QCOMPARE(f.link.counters().dropped, 2u);
    f.timePasses(1000);
    // Nothing is left to time out, and nothing more is written.
    QCOMPARE(f.link.counters().timeouts, 0u);
    QCOMPARE(f.port.written.size(), 1);
}

void TestModbusLink::bootModeKeepsBytesFromTheAssembler() {
    // At address 33 every "!" of the bootloader would look like an answer's start.
    Fixture f;
    // 33 is 0x21, the byte "!".
    f.address = 33;
    QSignalSpy rx(&f.link, &ModbusLink::bytesReceived);
    // In boot mode each chunk goes straight out through bytesReceived, two signals for two chunks,
    // and nothing collects in the answer buffer.
    f.link.setBootMode(true);
    f.port.inject("!!");
    f.port.inject("!");
    QCOMPARE(rx.size(), 2);
    QCOMPARE(rx[0][0].toByteArray(), QByteArray("!!"));
    QVERIFY(f.link.RxBuffer().isEmpty());
    f.link.setBootMode(false);
    QVERIFY(f.link.SendRequest(f.address, 3, 100, readPayload(1)).ok());
    // Out of boot mode, an answer from address 0x21 is assembled as usual.
    f.port.inject(withCrc(hex("21 03 02 04 01")));
    QCOMPARE(f.handled.size(), 1);
}

void TestModbusLink::staleBytesAreDropped() {
    Fixture f;
    // Bytes arrive with no request behind them.
    f.port.inject(hex("01 03 02 00"));
    // clock.advance(), not timePasses(), so the link is not polled and nothing times out.
    f.clock.advance(500);
    QVERIFY(f.link.SendRequest(f.address, 3, 1, readPayload(1))
                .ok()); // clears by itself; test the silent path too
    // Half an answer arrives, followed by a 500 ms pause with no poll.
    f.port.inject(hex("01 03"));
    f.clock.advance(500);
    QSignalSpy rx(&f.link, &ModbusLink::bytesReceived);
    // After the pause the old "01 03" must be gone. The last bytesReceived then carries kHolds5
    // alone and the answer is handled.
    f.port.inject(golden::kHolds5);
    QVERIFY(!rx.isEmpty());
    // The old half answer did not survive the pause.
    QCOMPARE(spacedHex(rx.last()[1].toByteArray()), spacedHex(golden::kHolds5));
    QCOMPARE(f.handled.size(), 1);
}

void TestModbusLink::sendOnClosedPortIsAnError() {
    Fixture f;
    f.port.close();
    // On success the Result carries the new request's id.
    const Result<std::uint64_t> closed = f.link.SendRequest(f.address, 3, 100, readPayload(1));
    QVERIFY(!closed.ok());
    QCOMPARE(closed.error().kind, Error::Kind::Port);
    QVERIFY(!closed.error().text.isEmpty());
    // A request that never went out is not counted.
    QCOMPARE(f.link.counters().requests, 0u);
    f.port.open("ttyTEST");
    // From here every write fails with this text, and the text must reach the caller unchanged.
    f.port.failWrites("Input/output error");
    const Result<std::uint64_t> failed = f.link.SendRequest(f.address, 3, 100, readPayload(1));
    QVERIFY(!failed.ok());
    QCOMPARE(failed.error().kind, Error::Kind::Port);
    QCOMPARE(failed.error().text, QStringLiteral("Input/output error"));
    // The failed request is not left on the line.
    QVERIFY(f.link.isIdle());
    // Boot frames report the same write error.
    const Result<void> boot = f.link.SendBootFrame(BootCommand::Finish, "K");
    QVERIFY(!boot.ok());
    QCOMPARE(boot.error().text, QStringLiteral("Input/output error"));
}

void TestModbusLink::bootFrameBypassesTheQueue() {
    Fixture f;
    QSignalSpy sent(&f.link, &ModbusLink::bootFrameSent);
    // A write is on the line and still unanswered.
    QVERIFY(f.link.SendRequest(f.address, 16, 100, writePayload(1)).ok());
    QVERIFY(f.link.SendBootFrame(BootCommand::Finish, "K").ok());
    // The boot frame is written anyway, without waiting in the queue.
    QCOMPARE(f.port.written.size(), 2);
    QCOMPARE(f.port.written[1], golden::kFinishFrame);
    QCOMPARE(sent.size(), 1);
}

void TestModbusLink::responseTime() {
    Fixture f;
    // -1 until an answer has been timed.
    QCOMPARE(f.link.lastResponseMs(), -1);
    QVERIFY(f.link.SendRequest(f.address, 3, 1, readPayload(1)).ok());
    f.clock.advance(12);
    f.port.inject(golden::kHolds5);
    // The time from the request going out to its answer, 12 ms on the fake clock.
    QCOMPARE(f.link.lastResponseMs(), 12);
}

void TestModbusLink::longerTimeout() {
    Fixture f;
    f.link.setResponseTimeout(std::chrono::milliseconds(1000));
    QVERIFY(f.link.SendRequest(f.address, 3, 100, readPayload(1)).ok());
    // At 999 ms nothing has timed out; at 1000 ms the request does.
    f.timePasses(999);
    QCOMPARE(f.link.counters().timeouts, 0u);
    f.timePasses(1);
    QCOMPARE(f.link.counters().timeouts, 1u);
}

void TestModbusLink::lateAnswerIsNotTakenForTheNextRequest_data() {
    QTest::addColumn<int>("latencyMs"); // -1: the board never answers
    QTest::addColumn<QList<int>>("shownRegisters");
    QTest::addColumn<QList<int>>("sentAtMs");
    QTest::addColumn<quint64>("late");
    // Register 8 holds 11, register 9 holds 22; 9 is asked for 20 ms after 8.
    QTest::newRow("in time") << 50 << QList<int>{8, 9} << QList<int>{0, 50} << quint64(0);
    QTest::newRow("just in time") << 199 << QList<int>{8, 9} << QList<int>{0, 199} << quint64(0);
    // A late answer frees the line as soon as it is in.
    QTest::newRow("after the time-out") << 300 << QList<int>{} << QList<int>{0, 300} << quint64(2);
    QTest::newRow("twice the time-out") << 450 << QList<int>{} << QList<int>{0, 450} << quint64(2);
    QTest::newRow("end of the late window")
        << 599 << QList<int>{} << QList<int>{0, 599} << quint64(2);
    // Never answered: 8 times out at 200 and its window ends at 600. 9 goes out then and times out
    // as well, so nothing is late.
    QTest::newRow("never") << -1 << QList<int>{} << QList<int>{0, 600} << quint64(0);
}

void TestModbusLink::lateAnswerIsNotTakenForTheNextRequest() {
    QFETCH(int, latencyMs);
    QFETCH(QList<int>, shownRegisters);
    QFETCH(QList<int>, sentAtMs);
    QFETCH(quint64, late);
    Fixture f;
    // A board that answers every request latencyMs after it went out.
    QList<QPair<std::int64_t, QByteArray>> due;
    QList<int> sent;
    // Plays the board: every request written gets its answer queued latencyMs later.
    QObject::connect(&f.link, &ModbusLink::requestSent, [&](const Request &request) {
        sent.append(static_cast<int>(f.clock.nowMs()));
        // Register 8 answers 11 and any other register answers 22.
        const std::uint16_t value = request.reg == 8 ? 11 : 22;
        const QByteArray answer =
            hex("01 03 02") + QByteArray(1, char(value >> 8)) + QByteArray(1, char(value));
        // A negative latency queues no answer.
        if (latencyMs >= 0)
            due.append({f.clock.nowMs() + latencyMs, withCrc(answer)});
    });
    QVERIFY(f.link.SendRequest(f.address, 3, 8, readPayload(1)).ok());
    f.clock.advance(20);
    QVERIFY(f.link.SendRequest(f.address, 3, 9, readPayload(1)).ok());
    // Steps 1 ms at a time. Answers due by now are injected before the link is polled.
    for (int ms = 20; ms < 3000; ++ms) {
        // Answers come due in the order they were queued, because every latency is the same.
        while (!due.isEmpty() && due.first().first <= f.clock.nowMs())
            f.port.inject(due.takeFirst().second);
        f.timePasses(1);
    }
    QList<int> shown;
    for (const auto &[request, answer] : std::as_const(f.handled)) {
        shown.append(request.reg);
        QCOMPARE(static_cast<std::uint8_t>(answer.data[2]), request.reg == 8 ? 11 : 22);
    }
    QCOMPARE(shown, shownRegisters);
    QCOMPARE(sent, sentAtMs);
    QCOMPARE(f.link.counters().late, late);
    // lastLateMs() is the time from the late request going out to its answer, here the latency.
    if (late > 0)
        QCOMPARE(f.link.lastLateMs(), latencyMs);
    // Every request that went out ended as either an answer or a time-out. A late answer does not
    // count as an answer.
    QCOMPARE(f.link.counters().requests, f.link.counters().answers + f.link.counters().timeouts);
}

void TestModbusLink::anotherAddressNeedsNoLateWindow() {
    // An answer carries its board's address: a scan moves on at once.
    Fixture f;
    QVERIFY(f.link.SendRequest(f.address, 3, 100, readPayload(1)).ok());
    // The read at address 1 times out at 200 ms.
    f.timePasses(200);
    f.address = 2;
    QVERIFY(f.link.SendRequest(f.address, 3, 100, readPayload(1)).ok());
    // Address 2 is not held back by address 1's window.
    QCOMPARE(f.port.written.size(), 2);
    f.port.inject(withCrc(hex("02 03 02 7B 01")));
    QCOMPARE(f.handled.size(), 1);
    QCOMPARE(f.handled[0].first.address, 2);
    // Back to the first address while its window runs: that request waits.
    f.address = 1;
    QVERIFY(f.link.SendRequest(f.address, 3, 100, readPayload(1)).ok());
    QCOMPARE(f.port.written.size(), 2);
    // The window opened at 200 and ends at 600, so 400 ms later the read goes out.
    f.timePasses(400);
    QCOMPARE(f.port.written.size(), 3);
}

void TestModbusLink::lateAnswerFromAnotherAddressIsTheTimedOutRequests() {
    // A slow board at address 1 answers while address 2 is asked (a scan): its
    // answer is the late answer of the request that timed out, no damage to the other.
    Fixture f;
    QVERIFY(f.link.SendRequest(f.address, 3, 100, readPayload(1)).ok());
    f.timePasses(200);
    f.address = 2;
    QVERIFY(f.link.SendRequest(f.address, 3, 100, readPayload(1)).ok());
    QCOMPARE(f.port.written.size(), 2);
    f.port.inject(hex("01 03 02 7B 01 BA 04")); // the first board, late
    // Bytes from address 1 go to its late window and reach no request.
    QCOMPARE(f.handled.size(), 0);
    f.port.inject(withCrc(hex("02 03 02 7B 01")));
    QCOMPARE(f.handled.size(), 1);
    QCOMPARE(f.handled[0].first.address, 2);
    QCOMPARE(f.link.counters().late, 1u);
    QCOMPARE(f.link.counters().unmatched, 0u);
    // 200 ms after it went out: it timed out at 200 and the clock has not moved since.
    QCOMPARE(f.link.lastLateMs(), 200);
    // Its late answer is in whole: nothing more is owed, the first address is free.
    f.address = 1;
    QVERIFY(f.link.SendRequest(f.address, 3, 100, readPayload(1)).ok());
    // Written at once, without waiting for the window to end.
    QCOMPARE(f.port.written.size(), 3);
}

void TestModbusLink::bytesThatBeginNoAnswerAreDroppedAtOnce_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("noise");
    QTest::addColumn<quint64>("crcErrors");
    // Each "!" is 0x21, the address, but is never followed by an answer's next bytes, so the bytes
    // must not pile up.
    QTest::newRow("acknowledgements at address 33") << 33 << QByteArray(500, '!') << quint64(0);
    QTest::newRow("other address") << 1 << hex("02 03 02 00 05 3C 47") << quint64(0);
    QTest::newRow("wrong byte count") << 1 << hex("01 03 FF") << quint64(0);
    QTest::newRow("stray address byte") << 1 << hex("01") << quint64(0);
    // Only the damaged answer counts as a CRC error. The other noise is dropped without being
    // counted.
    QTest::newRow("damaged answer") << 1 << hex("01 03 02 00 05 78 48") << quint64(1);
}

void TestModbusLink::bytesThatBeginNoAnswerAreDroppedAtOnce() {
    QFETCH(int, address);
    QFETCH(QByteArray, noise);
    QFETCH(quint64, crcErrors);
    Fixture f;
    f.address = static_cast<std::uint8_t>(address);
    QVERIFY(f.link.SendRequest(f.address, 3, 1, readPayload(1)).ok());
    f.port.inject(noise);
    // At most two bytes may stay, such as a lone "01" that could still begin an answer.
    QVERIFY2(f.link.RxBuffer().size() < 3, qPrintable(spacedHex(f.link.RxBuffer())));
    // The real answer from the same address must still be found after the noise.
    QByteArray answer(1, static_cast<char>(address));
    answer += hex("03 02 00 05");
    f.port.inject(withCrc(answer));
    QCOMPARE(f.handled.size(), 1);
    QCOMPARE(f.link.counters().crcErrors, crcErrors);
    QVERIFY(f.link.RxBuffer().isEmpty());
}

void TestModbusLink::lateWindowCanBeSet() {
    Fixture f;
    f.link.setResponseTimeout(std::chrono::milliseconds(500));
    // With a 500 ms time-out the late window is twice that, 1000 ms, until it is set by hand.
    QCOMPARE(f.link.lateWindow().count(), 1000);
    f.link.setLateWindow(std::chrono::milliseconds(50));
    QVERIFY(f.link.SendRequest(f.address, 3, 100, readPayload(1)).ok());
    QVERIFY(f.link.SendRequest(f.address, 3, 100, readPayload(1)).ok());
    f.timePasses(500);
    // The time-out at 500 opens the 50 ms window, which holds back the second request to the same
    // address.
    QCOMPARE(f.port.written.size(), 1);
    f.timePasses(50);
    QCOMPARE(f.port.written.size(), 2);
}

void TestModbusLink::bytesWaitingInThePortAreTakenBeforeATimeOut_data() {
    // The board answers 5 ms after the request; the event loop is busy and the
    // link's timer fires only at `pollAtMs`, with the bytes still in the port.
    QTest::addColumn<QList<QByteArray>>("waiting"); // chunks, as the port got them
    QTest::addColumn<int>("pollAtMs");
    QTest::addColumn<quint64>("answers");
    QTest::addColumn<quint64>("timeouts");
    const QByteArray answer = golden::kHolds5;
    QTest::newRow("whole answer, timer on time")
        << QList<QByteArray>{answer} << 200 << quint64(1) << quint64(0);
    QTest::newRow("whole answer, timer 300 ms late")
        << QList<QByteArray>{answer} << 500 << quint64(1) << quint64(0);
    QTest::newRow("answer in two chunks")
        << QList<QByteArray>{answer.first(3), answer.sliced(3)} << 260 << quint64(1) << quint64(0);
    // Four bytes are not a whole answer, so the time-out stands and the partial bytes are not
    // counted late.
    QTest::newRow("only the start of the answer")
        << QList<QByteArray>{answer.first(4)} << 200 << quint64(0) << quint64(1);
    QTest::newRow("nothing waiting") << QList<QByteArray>{} << 200 << quint64(0) << quint64(1);
}

void TestModbusLink::bytesWaitingInThePortAreTakenBeforeATimeOut() {
    QFETCH(QList<QByteArray>, waiting);
    QFETCH(int, pollAtMs);
    QFETCH(quint64, answers);
    QFETCH(quint64, timeouts);
    Fixture f;
    QSignalSpy timedOut(&f.link, &ModbusLink::requestTimedOut);
    QVERIFY(f.link.SendRequest(f.address, 3, 1, readPayload(1)).ok());
    // The bytes reach the port at 5 ms through arrive(), which leaves them waiting rather than
    // delivering them.
    f.clock.advance(5);
    for (const QByteArray &chunk : std::as_const(waiting))
        f.port.arrive(chunk);
    // The clock is already at 5 ms, so this brings it to pollAtMs before the single poll.
    f.timePasses(pollAtMs - 5);
    // The poll must have read everything waiting in the port before it decided on a time-out.
    QCOMPARE(f.port.arrivedBytes(), 0);
    QCOMPARE(f.link.counters().answers, answers);
    QCOMPARE(f.link.counters().timeouts, timeouts);
    QCOMPARE(quint64(timedOut.size()), timeouts);
    QCOMPARE(f.link.counters().late, 0u);
    QCOMPARE(quint64(f.handled.size()), answers);
    if (answers > 0) {
        QCOMPARE(f.handled[0].first.reg, 1);
        // An answer found at the poll leaves no Timeout in the record.
        QVERIFY(!f.link.record().has(ExchangeEvent::Kind::Timeout));
        QVERIFY(f.link.isIdle());
    }
}

void TestModbusLink::lateAnswerWaitingAtTheWindowsEndIsNotTheNextRequests() {
    // The late answer came inside the late window but the event loop was busy
    // until after the window's end: it is the timed-out request's late answer,
    // and the request queued behind the window never sees it.
    Fixture f;
    QVERIFY(f.link.SendRequest(f.address, 3, 8, readPayload(1)).ok());
    QVERIFY(f.link.SendRequest(f.address, 3, 9, readPayload(1)).ok());
    // 8 times out at 200 ms. Its window runs to 600 and 9 waits.
    f.timePasses(200);
    QCOMPARE(f.link.counters().timeouts, 1u);
    // The clock moves to 500 ms with no poll, as if the event loop were busy.
    f.clock.advance(300);
    f.port.arrive(withCrc(hex("01 03 02 00 0B"))); // register 8 holds 11
    f.timePasses(150);                             // the window ended at 600
    // At 650 ms the poll first reads the waiting answer as 8's late answer, then ends the window
    // and writes 9.
    QCOMPARE(f.link.counters().late, 1u);
    QCOMPARE(f.port.written.size(), 2);
    QVERIFY(f.link.inFlight().has_value());
    QCOMPARE(f.link.inFlight()->reg, 9);
    QVERIFY(f.handled.isEmpty());
    f.port.inject(withCrc(hex("01 03 02 00 16"))); // register 9 holds 22
    QCOMPARE(f.handled.size(), 1);
    QCOMPARE(f.handled[0].first.reg, 9);
    QCOMPARE(static_cast<std::uint8_t>(f.handled[0].second.data[2]), 22);
}

void TestModbusLink::networkLateWindowFitsTheRoundTrip_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("connectMs"); // -1: the port is ready at once
    QTest::addColumn<int>("answerMs");  // the board's answer to one read; -1: none
    QTest::addColumn<bool>("reopened"); // the port is opened again afterwards
    QTest::addColumn<int>("windowMs");
    const QString tcp = QStringLiteral("tcp:192.0.2.10:502");
    // The rows expect a window of twice the longest of the time-out, the connect time and the
    // slowest answer, and at least 1000 ms on a network line. On the serial line the window stays
    // at twice the time-out, 400 ms.
    QTest::newRow("nothing measured") << tcp << 200 << -1 << -1 << false << 1000;
    QTest::newRow("answer in time") << tcp << 200 << -1 << 150 << false << 1000;
    QTest::newRow("slow answer in time") << tcp << 1000 << -1 << 900 << false << 2000;
    QTest::newRow("late answer") << tcp << 200 << -1 << 900 << false << 1800;
    QTest::newRow("very late answer") << tcp << 200 << -1 << 1150 << false << 2300;
    QTest::newRow("slow connection") << tcp << 200 << 800 << -1 << false << 1600;
    QTest::newRow("slow connection, quicker answer") << tcp << 200 << 800 << 600 << false << 1600;
    // Reopening forgets what was measured, so the window falls back to 1000 ms.
    QTest::newRow("opened again") << tcp << 200 << 800 << 900 << true << 1000;
    QTest::newRow("serial port") << QStringLiteral("ttyTEST") << 200 << 800 << 900 << false << 400;
}

void TestModbusLink::networkLateWindowFitsTheRoundTrip() {
    QFETCH(QString, port);
    QFETCH(int, timeoutMs);
    QFETCH(int, connectMs);
    QFETCH(int, answerMs);
    QFETCH(bool, reopened);
    QFETCH(int, windowMs);
    Fixture f;
    f.port.open(port);
    // What kind of line it is, the port tells (a network bridge, or a serial line).
    f.port.timing.kind = port.startsWith(QLatin1String("tcp:")) ? LineTiming::Kind::Network
                                                                : LineTiming::Kind::PseudoTerminal;
    f.link.setResponseTimeout(std::chrono::milliseconds(timeoutMs));
    // portOpened() reads the line kind from the port, which is why the kind is set on the port
    // first.
    f.link.portOpened();
    if (connectMs >= 0) {
        f.clock.advance(connectMs);
        f.port.connected();
    }
    QVERIFY(f.link.SendRequest(f.address, 3, 1, readPayload(1)).ok());
    if (answerMs >= 0) {
        // answerMs may be past the time-out. The answer is then late and its delay is what gets
        // measured.
        f.timePasses(answerMs);
        f.port.inject(golden::kHolds5);
    }
    // These waits finish any time-out and window still running, so the link is idle before the
    // window length is read.
    f.timePasses(timeoutMs);
    f.timePasses(10000);
    QVERIFY(f.link.isIdle());
    if (reopened) {
        f.port.close();
        f.link.reset();
        f.port.open(port);
        f.link.portOpened();
    }
    QCOMPARE(f.link.lateWindow().count(), windowMs);
    // The window held after a time-out is that long.
    QVERIFY(f.link.SendRequest(f.address, 3, 2, readPayload(1)).ok());
    QVERIFY(f.link.SendRequest(f.address, 3, 3, readPayload(1)).ok());
    const qsizetype written = f.port.written.size();
    f.timePasses(timeoutMs);
    // One ms before the window ends nothing new is written; the next ms writes the second read.
    f.timePasses(windowMs - 1);
    QCOMPARE(f.port.written.size(), written);
    f.timePasses(1);
    QCOMPARE(f.port.written.size(), written + 1);
}

void TestModbusLink::answersNobodyAskedForAreCounted_data() {
    // A read of register 1 goes out; then, `waitMs` later, these bytes come.
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("unasked");
    const QByteArray holds5 = golden::kHolds5;
    const QByteArray statusBlock = hex("01 03 0E 00 05 00 00 00 00 00 00 00 00 00 00 00 00 E3 10");
    // 10 ms: in time, before the 200 ms time-out.
    QTest::newRow("its answer") << 10 << holds5 << quint64(0);
    // 300 ms: late, inside the window from 200 to 600 ms, and still this request's answer.
    QTest::newRow("its answer, late") << 300 << holds5 << quint64(0);
    // The second copy has no request left to answer.
    QTest::newRow("its answer twice") << 10 << holds5 + holds5 << quint64(1);
    // The status block answers nothing on the line and is counted once; kHolds5 after it still
    // answers the read.
    QTest::newRow("a status block while it waits") << 10 << statusBlock + holds5 << quint64(1);
    // At 700 ms the window that opened at 200 ms has ended, so the answer belongs to no request.
    QTest::newRow("after the late window") << 700 << holds5 << quint64(1);
    // Neither damaged bytes nor another board's answer count as unasked.
    QTest::newRow("damaged") << 10 << hex("01 03 02 00 05 78 48") << quint64(0);
    QTest::newRow("another board's") << 10 << hex("02 03 02 00 05 3C 47") << quint64(0);
}

void TestModbusLink::answersNobodyAskedForAreCounted() {
    QFETCH(int, waitMs);
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, unasked);
    Fixture f;
    f.link.portOpened();
    QVERIFY(f.link.SendRequest(f.address, 3, 1, readPayload(1)).ok());
    // Splitting the wait makes the time-out fire at 200 ms, so the window runs from 200 to 600 ms
    // before the later wait is polled.
    f.timePasses(std::min(waitMs, 200));
    if (waitMs > 200)
        f.timePasses(waitMs - 200);
    // Split anywhere, the count is the same.
    for (qsizetype cut = 1; cut < bytes.size(); cut += 5)
        f.port.inject(bytes.sliced(cut - 1, std::min<qsizetype>(5, bytes.size() - cut + 1)));
    // The loop injected 5-byte pieces starting at offsets 0, 5, 10 and so on, the last one
    // shorter, so 14 bytes go in as 5, 5 and 4. The count must not depend on where the cuts fall.
    QCOMPARE(f.link.unaskedAnswers(), unasked);
    // portOpened() starts the count again from zero.
    f.link.portOpened();
    QCOMPARE(f.link.unaskedAnswers(), 0u);
}

QTEST_GUILESS_MAIN(TestModbusLink)
#include "tst_modbuslink.moc"

void TestModbusLink::echoIsDroppedBeforeTheAnswer_data() {
    // An adapter that hears its own sending hands each request back before the
    // board's answer; the pieces come however the adapter passes them on.
    QTest::addColumn<int>("function");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("echoes");
    const QByteArray read = golden::kReadVersion;
    const QByteArray write = golden::kRestart;
    QTest::newRow("read: echo and answer in one chunk")
        << 3 << read << QList<QByteArray>{read + golden::kVersion004Mode0}
        << golden::kVersion004Mode0 << 1;
    // One chunk per byte of the echo, followed by the whole answer.
    QTest::newRow("read: echo byte by byte, then the answer") << 3 << read << [&] {
        QList<QByteArray> chunks;
        for (char c : read)
            chunks.append(QByteArray(1, c));
        chunks.append(golden::kVersion004Mode0);
        return chunks;
    }() << golden::kVersion004Mode0 << 1;
    QTest::newRow("read: echo split, its end in the answer's chunk")
        << 3 << read
        << QList<QByteArray>{read.left(5), read.mid(5) + golden::kVersion004Mode0.left(3),
                             golden::kVersion004Mode0.mid(3)}
        << golden::kVersion004Mode0 << 1;
    // A write's answer repeats the first six bytes of its request, so the echo and the answer
    // begin alike.
    QTest::newRow("write: echo, then the answer that repeats the echo's start")
        << 16 << write << QList<QByteArray>{write, golden::kWrote100} << golden::kWrote100 << 1;
    QTest::newRow("no echo: an answer that begins as the request did")
        << 3 << read
        << QList<QByteArray>{golden::kVersion004Mode0.left(2), golden::kVersion004Mode0.mid(2)}
        << golden::kVersion004Mode0 << 0;
    QTest::newRow("no echo: a write's answer, its first six bytes the request's")
        << 16 << write << QList<QByteArray>{golden::kWrote100.left(6), golden::kWrote100.mid(6)}
        << golden::kWrote100 << 0;
}

void TestModbusLink::echoIsDroppedBeforeTheAnswer() {
    QFETCH(int, function);
    QFETCH(QByteArray, request);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, answer);
    QFETCH(int, echoes);
    Fixture f;
    QSignalSpy echoed(&f.link, &ModbusLink::echoReceived);
    // Register 100 in both cases, so the written request matches the golden frame.
    const QByteArray payload = function == 3 ? readPayload(1) : writePayload(1);
    QVERIFY(f.link.SendRequest(f.address, static_cast<std::uint8_t>(function), 100, payload).ok());
    QCOMPARE(f.port.written.last(), request);
    for (const QByteArray &chunk : chunks)
        f.port.inject(chunk);
    QCOMPARE(f.handled.size(), 1);
    // The data is the answer without its address and function bytes at the front and its two CRC
    // bytes at the end.
    QCOMPARE(f.handled[0].second.data, answer.mid(2, answer.size() - 4));
    QCOMPARE(echoed.size(), echoes);
    // The echo signal carries the request's bytes as sent.
    if (echoes > 0)
        QCOMPARE(echoed[0][0].toByteArray(), request);
    // The echo is counted as such, and as nothing else.
    const LinkCounters &c = f.link.counters();
    QCOMPARE(c.echoes, quint64(echoes));
    QCOMPARE(c.crcErrors, 0u);
    QCOMPARE(c.unmatched, 0u);
    QCOMPARE(c.answers, 1u);
}

void TestModbusLink::echoOfABootFrameNeverReachesTheUpload() {
    // A data block often holds 0x21, the bootloader's "!": its echo must not
    // be taken for an acknowledgement.
    Fixture f;
    f.link.setBootMode(true);
    QSignalSpy rx(&f.link, &ModbusLink::bytesReceived);
    // Every payload byte but the first is "!", the byte the bootloader acknowledges with.
    QByteArray payload(129, '!');
    payload[0] = 4;
    QVERIFY(f.link.SendBootFrame(BootCommand::DataBlock, payload).ok());
    // The echo to feed back is exactly what was written.
    const QByteArray frame = f.port.written.last();
    f.port.inject(frame.left(40));
    f.port.inject(frame.mid(40));
    // Neither piece of the echo reaches bytesReceived, and the link counts one echo.
    QCOMPARE(rx.size(), 0);
    QCOMPARE(f.link.counters().echoes, 1u);
    f.port.inject("!");
    // A "!" after the echo is the bootloader's and is passed on.
    QCOMPARE(rx.size(), 1);
    QCOMPARE(rx[0][0].toByteArray(), QByteArray("!"));
    // Half an echo and then something else: all of it is passed on.
    QVERIFY(f.link.SendBootFrame(BootCommand::DataBlock, payload).ok());
    // The fourth byte differs from the frame, so the three held bytes must be passed on together
    // with it.
    f.port.inject(frame.left(3) + "\x35");
    // Signal 0 was the earlier "!". The rest may come as one signal or several, so their bytes are
    // joined.
    QByteArray passed;
    for (qsizetype i = 1; i < rx.size(); ++i)
        passed += rx[i][0].toByteArray();
    QCOMPARE(passed, frame.left(3) + "\x35");
}

void TestModbusLink::eventsLandInTheRecordOfTheirRequest_data() {
    // A script of the line: "send" (a read of register 100 at the address set),
    // "write" (1 into register 8),
    // "address N", "in HEX" (bytes from the line), "wait MS", "close" (the port
    // closed), "vanish" (the port failed). Then the kinds recorded for each
    // request in the order they were asked for.
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<int>("lateMs"); // of the first request's late answer; -1: none
    const QString answer = QStringLiteral("in ") + spacedHex(golden::kVersion004Mode0);
    const QString echo = QStringLiteral("in ") + spacedHex(golden::kReadVersion);
    const QString at2 = QStringLiteral("in ") + spacedHex(withCrc(hex("02 03 02 04 00")));
    // The echo lands in the first request's record, and the later answer finds the second request.
    QTest::newRow("echo, then the answer")
        << QStringList{"send", echo, answer, "send", answer} << QStringList{"Echo", ""} << -1;
    QTest::newRow("echo of a request that timed out")
        << QStringList{"send", echo, "wait 200", "wait 400", "send", answer}
        << QStringList{"Echo Timeout", ""} << -1;
    // After a CRC error the request times out, but no window holds the next read. It goes out and
    // is answered at once, which the empty kinds together with the answered() check require.
    QTest::newRow("CRC error; no late window after it")
        << QStringList{"send", "in 01 03 02 04 00 BA 85", "wait 200", "send", answer}
        << QStringList{"CrcError Timeout", ""} << -1;
    QTest::newRow("an answer to another request")
        << QStringList{"write",    "in " + spacedHex(golden::kWrote100),
                       "wait 200", "wait 400",
                       "send",     answer}
        << QStringList{"Unfit Timeout", ""} << -1;
    QTest::newRow("bytes that begin no answer")
        << QStringList{"send", "in 01 03 FF", "wait 200", "wait 400", "send", answer}
        << QStringList{"Unmatched Timeout", ""} << -1;
    // Bytes after an answer count as Unmatched on the request just answered, not in outside.
    QTest::newRow("bytes after the answer, before the next request")
        << QStringList{"send", answer, "in AA BB", "send", answer} << QStringList{"Unmatched", ""}
        << -1;
    QTest::newRow("late answer") << QStringList{"send", "wait 250", answer, "send", answer}
                                 << QStringList{"Timeout Late", ""} << 250;
    // A damaged late answer is still Late first and then a CrcError, both on the timed-out
    // request's record.
    QTest::newRow("damaged late answer")
        << QStringList{"send", "wait 300", "in 01 03 02 04 00 BA 85", "send", answer}
        << QStringList{"Timeout Late CrcError", ""} << 300;
    // 230 ms is the 200 ms time-out plus the 30 ms waited after the request to address 2.
    QTest::newRow("late answer while another address is asked")
        << QStringList{"send", "wait 200", "address 2", "send", "wait 30", answer, at2}
        << QStringList{"Timeout Late", ""} << 230;
    QTest::newRow("late answer after the answer at another address")
        << QStringList{"send",    "wait 200", "address 2", "send", at2,
                       "wait 30", answer,     "address 1", "send", answer}
        << QStringList{"Timeout Late", "", ""} << 230;
    // The request on the line is CutShort and the queued one NotSent.
    QTest::newRow("port closed") << QStringList{"send", "send", "close"}
                                 << QStringList{"CutShort", "NotSent"} << -1;
    // A vanished port adds a PortError before the CutShort.
    QTest::newRow("port failed") << QStringList{"send", "send", "vanish"}
                                 << QStringList{"PortError CutShort", "NotSent"} << -1;
}

void TestModbusLink::eventsLandInTheRecordOfTheirRequest() {
    QFETCH(QStringList, script);
    QFETCH(QStringList, kinds);
    QFETCH(int, lateMs);
    Fixture f;
    Records records(f.link);
    QList<std::uint64_t> asked;
    for (const QString &step : std::as_const(script)) {
        // Everything after the first space.
        const QString arg = step.section(QLatin1Char(' '), 1);
        if (step == QLatin1String("send")) {
            const Result<std::uint64_t> id = f.link.SendRequest(f.address, 3, 100, readPayload(1));
            QVERIFY(id.ok());
            asked.append(id.value());
        } else if (step == QLatin1String("write")) {
            const Result<std::uint64_t> id = f.link.SendRequest(f.address, 16, 8, writePayload(1));
            QVERIFY(id.ok());
            asked.append(id.value());
        } else if (step.startsWith(QLatin1String("address "))) {
            f.address = static_cast<std::uint8_t>(arg.toInt());
        } else if (step.startsWith(QLatin1String("in "))) {
            // qPrintable gives the hex text as bytes for hex().
            f.port.inject(hex(qPrintable(arg)));
        } else if (step.startsWith(QLatin1String("wait "))) {
            f.timePasses(arg.toInt());
        } else if (step == QLatin1String("close")) {
            f.port.close();
            f.link.reset();
        } else if (step == QLatin1String("vanish")) {
            f.port.vanish(QStringLiteral("Input/output error"));
        } else {
            // An unknown step fails the row at once and names the step.
            QFAIL(qPrintable(step));
        }
    }
    QCOMPARE(asked.size(), kinds.size());
    for (qsizetype i = 0; i < asked.size(); ++i) {
        const auto it = records.byId.find(asked[i]);
        // Only a request expected to have no events may lack a record.
        QVERIFY2(it != records.byId.end() || kinds[i].isEmpty(), qPrintable(kinds[i]));
        const QString recorded = it != records.byId.end() ? kindsOf(it->second) : QString();
        QVERIFY2(recorded == kinds[i],
                 qPrintable(
                     QStringLiteral("request %1: %2, not %3").arg(i + 1).arg(recorded, kinds[i])));
    }
    const ExchangeRecord &first = records.byId[asked.first()];
    const ExchangeEvent *late = first.find(ExchangeEvent::Kind::Late);
    // late->ms is measured from the moment the request went out.
    QCOMPARE(late ? late->ms : -1, lateMs);
    // The requests that ended well have their answer time, and nothing else does.
    for (qsizetype i = 0; i < asked.size(); ++i) {
        const ExchangeRecord &r = records.byId[asked[i]];
        const bool clean = !r.has(ExchangeEvent::Kind::Timeout) &&
                           !r.has(ExchangeEvent::Kind::CutShort) &&
                           !r.has(ExchangeEvent::Kind::NotSent);
        // answered() must hold exactly for the requests with no Timeout, CutShort or NotSent.
        QCOMPARE(r.answered(), clean);
    }
    // Every event in these scripts belongs to some request.
    QCOMPARE(records.outside.size(), 0);
    QVERIFY2(sameCounters(records.sums(), f.link.counters()),
             qPrintable(countersText(f.link.counters())));
}

void TestModbusLink::countersAreTheSumsOfTheRecords_data() {
    QTest::addColumn<quint32>("seed");
    // Fixed seeds make every failing run repeat exactly.
    for (quint32 seed = 1; seed <= 40; ++seed)
        QTest::addRow("seed %u", seed) << seed;
}

void TestModbusLink::countersAreTheSumsOfTheRecords() {
    // A random line: requests to two boards, answers in time, late, damaged,
    // answering another request, echoed, cut short; the port closing and failing.
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    Fixture f;
    Records records(f.link);
    // A fitting read answer carries one register and an unfit one carries four data bytes. A write
    // is answered with bytes 2 to 5 of its own frame.
    auto answerOf = [](const Request &request, bool fits) {
        QByteArray a(1, static_cast<char>(request.address));
        if (request.function == 3 && fits)
            a += hex("03 02 01 2C");
        else if (request.function == 3)
            a += hex("03 04 00 01 00 02");
        else
            a += QByteArray(1, char(16)) + request.frame().mid(2, 4);
        return withCrc(a);
    };
    for (int step = 0; step < 400; ++step) {
        // Action bands: 0-24 send, 25-44 answer, 45-51 damaged, 52-56 unfit, 57-61 echo, 62-66
        // noise, 67-69 close, 70-71 vanish, the rest wait.
        const quint32 action = random.bounded(100);
        const std::optional<Request> onLine = f.link.inFlight();
        // A band guarded by onLine falls through to the next one that applies when nothing is on
        // the line.
        if (action < 25) {
            // One request in four goes to address 2.
            f.address = random.bounded(4) == 0 ? 2 : 1;
            // The result is not needed, since the counters check follows every step.
            if (random.bounded(2) == 0)
                (void)f.link.SendRequest(f.address, 3, 100, readPayload(1));
            else
                (void)f.link.SendRequest(f.address, 16, 8, writePayload(3));
        } else if (action < 45) {
            if (onLine)
                f.port.inject(answerOf(*onLine, true));
            else if (!f.port.written.isEmpty()) // a late answer, or one to nothing
                f.port.inject(withCrc(hex("01 03 02 01 2C")));
        } else if (action < 52 && onLine) {
            QByteArray damaged = answerOf(*onLine, true);
            // Flipping the lowest bit of the last CRC byte damages the answer.
            damaged[damaged.size() - 1] = static_cast<char>(damaged.back() ^ 0x01);
            f.port.inject(damaged);
        } else if (action < 57 && onLine) {
            f.port.inject(answerOf(*onLine, false));
        } else if (action < 62 && !f.port.written.isEmpty()) {
            const QByteArray last = f.port.written.last();
            // left(1 + bounded(size)) gives 1 to size bytes, so the echo may be partial or whole.
            f.port.inject(last.left(1 + random.bounded(last.size())));
        } else if (action < 67) {
            QByteArray noise;
            // bounded(1, 6) gives 1 to 5 noise bytes.
            for (quint32 n = random.bounded(1, 6); n > 0; --n)
                noise += static_cast<char>(random.bounded(256));
            f.port.inject(noise);
        } else if (action < 70) {
            f.port.close();
            // Closes, resets and reopens in one step.
            f.link.reset();
            f.port.open(QStringLiteral("ttyTEST"));
        } else if (action < 72) {
            f.port.vanish(QStringLiteral("Input/output error"));
            // No reset() follows vanish(), so the link must handle the failure on its own, as the
            // "port failed" script shows.
            f.port.open(QStringLiteral("ttyTEST"));
        } else {
            // Waits of 0 to 699 ms, long enough to reach time-outs and window ends.
            f.timePasses(random.bounded(700));
        }
        const LinkCounters sums = records.sums();
        QVERIFY2(sameCounters(sums, f.link.counters()),
                 qPrintable(QStringLiteral("step %1: counters %2; records %3")
                                .arg(step)
                                .arg(countersText(f.link.counters()), countersText(sums))));
        for (const auto &[id, record] : records.byId) {
            // For each record: at most one Unfit or Unmatched, at most one Timeout, no more Late
            // than Timeout, and never both answered and timed out.
            QVERIFY(record.count(ExchangeEvent::Kind::Unfit) +
                        record.count(ExchangeEvent::Kind::Unmatched) <=
                    1);
            QVERIFY(record.count(ExchangeEvent::Kind::Timeout) <= 1);
            QVERIFY(record.count(ExchangeEvent::Kind::Late) <=
                    record.count(ExchangeEvent::Kind::Timeout));
            QVERIFY(!(record.answered() && record.has(ExchangeEvent::Kind::Timeout)));
        }
    }
    // The run must have sent enough requests for the checks to mean something.
    QVERIFY(f.link.counters().requests > 20);
}
