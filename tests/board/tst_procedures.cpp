// The board's procedures against simulated boards in simulated time: the scan
// of an address range, the address change with its check at the new address,
// and the wait for the board after an upload.
#include "fakeclock.h"
#include "link/modbuslink.h"
#include "board/boardsession.h"
#include "board/linecheck.h"
#include "board/procedures.h"
#include "board/registers.h"
#include "protocol/frames.h"
#include "fakeseriallink.h"
#include "hexbytes.h"
#include "protocol/crc16.h"
#include "simulatedline.h"

#include <QSignalSpy>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

using namespace qvd;

namespace {

// A bus of simulated boards on one fake port, in a fake clock's time.
struct Bus {
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session{port, clock};
    std::vector<std::unique_ptr<BoardSimulator>> boards;
    std::vector<std::unique_ptr<SimulatedLine>> lines;
    // Bytes a scripted device sends back, at the next step.
    QList<QByteArray> scripted;
    // What happens to the line at the next step (the port failing, say).
    QList<std::function<void()>> events;

    explicit Bus(int timeoutMs = 100) {
        session.open(QStringLiteral("ttySIM"));
        session.setResponseTimeout(std::chrono::milliseconds(timeoutMs));
    }

    BoardSimulator &add(const SimSettings &settings) {
        boards.push_back(std::make_unique<BoardSimulator>(settings));
        lines.push_back(std::make_unique<SimulatedLine>(port, clock, *boards.back()));
        return *boards.back();
    }

    // Answers every request to `address` with exception `code`.
    void refuseAt(std::uint8_t address, std::uint8_t code) {
        QObject::connect(&session, &BoardSession::requestSent,
                         [this, address, code](const Request &request, const QByteArray &) {
                             if (request.address != address)
                                 return;
                             QByteArray answer;
                             answer.append(static_cast<char>(address));
                             answer.append(static_cast<char>(request.function | 0x80));
                             answer.append(static_cast<char>(code));
                             scripted.append(withCrc(answer));
                         });
    }

    void exchange() {
        while (!events.isEmpty())
            events.takeFirst()();
        for (;;) {
            for (auto &line : lines)
                line->exchange();
            if (scripted.isEmpty())
                break;
            port.inject(scripted.takeFirst());
        }
        // A write that failed ends its reply from the event loop.
        QCoreApplication::sendPostedEvents();
    }

    // Steps the line, the session and the procedure until it has finished or
    // nothing waits for time any more.
    template <class Procedure> void run(Procedure &procedure, std::int64_t limitMs = 120000) {
        while (!procedure.isFinished() && clock.nowMs() < limitMs) {
            exchange();
            procedure.poll();
            exchange();
            if (procedure.isFinished())
                break;
            // The session's too: a procedure waiting on a reply may leave it out.
            std::int64_t next = earliestWake({procedure.nextWakeMs(), session.nextWakeMs()});
            for (auto &line : lines)
                next = earliestWake({next, line->nextEventMs()});
            if (next < 0)
                break;
            clock.advance(std::max<std::int64_t>(1, next - clock.nowMs()));
        }
    }

    // When a request goes out to `address` (the n-th such, from 1), `what`
    // happens: at once (before the board hears the request), or at the next step.
    void onRequest(std::uint8_t address, int nth, std::function<void()> what) {
        auto count = std::make_shared<int>(0);
        QObject::connect(&session, &BoardSession::requestSent,
                         [address, nth, count, what](const Request &request, const QByteArray &) {
                             if (request.address == address && ++*count == nth)
                                 what();
                         });
    }
    // Steps the line and the session until nothing is asked or awaited.
    void settle(std::int64_t limitMs = 120000) {
        while (clock.nowMs() < limitMs) {
            exchange();
            session.poll();
            exchange();
            std::int64_t next = session.nextWakeMs();
            for (auto &line : lines)
                next = earliestWake({next, line->nextEventMs()});
            if (next < 0)
                break;
            clock.advance(std::max<std::int64_t>(1, next - clock.nowMs()));
        }
    }

    void onRequestLater(std::uint8_t address, int nth, std::function<void()> what) {
        onRequest(address, nth, [this, what] { events.append(what); });
    }
};

SimSettings boardAt(int address, int latencyMs = 5, int version = 4) {
    SimSettings s;
    s.address = static_cast<std::uint8_t>(address);
    s.answerDelayMs = latencyMs;
    s.firmwareVersion = static_cast<std::uint8_t>(version);
    return s;
}

// The addresses the requests went to, in order.
QList<int> addressesAsked(const FakeSerialLink &port) {
    QList<int> asked;
    for (const QByteArray &frame : port.written)
        asked.append(static_cast<std::uint8_t>(frame[0]));
    return asked;
}

QString versionText(int version) {
    return QStringLiteral("%1.%2").arg(version / 100).arg(version % 100, 2, 10, QLatin1Char('0'));
}

} // namespace

Q_DECLARE_METATYPE(qvd::AddressChange::Outcome)
Q_DECLARE_METATYPE(qvd::BoardComeBack::Outcome)

class TestProcedures : public QObject {
    Q_OBJECT
private slots:
    void scanFindsTheBoards_data();
    void scanFindsTheBoards();
    void scanTellsRefusingBoards();
    void scanEndsWhenThePortFails_data();
    void scanEndsWhenThePortFails();
    void scanStops_data();
    void scanStops();
    void addressChange_data();
    void addressChange();
    void addressChangeEndsWhenThePortFails_data();
    void addressChangeEndsWhenThePortFails();
    void comeBack_data();
    void comeBack();
    void comeBackEndsWhenThePortFails();
    void ownReadsKeepTheirAddress_data();
    void ownReadsKeepTheirAddress();
};

// --- the scan ---------------------------------------------------------------------

void TestProcedures::scanFindsTheBoards_data() {
    QTest::addColumn<QList<int>>("addresses");   // where boards are
    QTest::addColumn<QList<int>>("latenciesMs"); // each board's
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("one board at 1") << QList<int>{1} << QList<int>{5} << 1 << 5 << QList<int>{1};
    QTest::newRow("boards at 2 and 5")
        << QList<int>{2, 5} << QList<int>{5, 30} << 1 << 6 << QList<int>{2, 5};
    QTest::newRow("none") << QList<int>{} << QList<int>{} << 1 << 4 << QList<int>{};
    QTest::newRow("outside the range") << QList<int>{7} << QList<int>{5} << 1 << 6 << QList<int>{};
    // Its answer comes after the time-out, while address 4 is asked.
    QTest::newRow("slow board at 3") << QList<int>{3} << QList<int>{150} << 1 << 5 << QList<int>{};
    // ... and comes in while the quick board at 4 is being asked.
    QTest::newRow("slow board at 3, quick one at 4")
        << QList<int>{3, 4} << QList<int>{130, 50} << 1 << 5 << QList<int>{4};
    QTest::newRow("slow board at 3, quicker one at 4")
        << QList<int>{3, 4} << QList<int>{150, 20} << 2 << 5 << QList<int>{4};
}

void TestProcedures::scanFindsTheBoards() {
    QFETCH(QList<int>, addresses);
    QFETCH(QList<int>, latenciesMs);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QList<int>, expected);
    constexpr int kTimeoutMs = 100;
    Bus bus(kTimeoutMs);
    bus.session.setAddress(9);
    for (qsizetype i = 0; i < addresses.size(); ++i)
        bus.add(boardAt(addresses[i], latenciesMs[i], 100 + addresses[i]));
    AddressScan scan(bus.session, from, to);
    QList<int> asking;
    QList<int> foundAt;
    connect(&scan, &AddressScan::asking, this, [&](int address) { asking.append(address); });
    connect(&scan, &AddressScan::found, this,
            [&](const VersionAnswer &answer) { foundAt.append(answer.address); });
    QSignalSpy finished(&scan, &AddressScan::finished);
    scan.start();
    bus.run(scan);

    QCOMPARE(finished.size(), 1);
    const AddressScan::Result &r = scan.result();
    QCOMPARE(r.outcome, AddressScan::Outcome::Done);
    QCOMPARE(foundAt, expected);
    QList<int> range;
    for (int a = from; a <= to; ++a)
        range.append(a);
    // Each address asked once, in order, and told before.
    QCOMPARE(asking, range);
    QCOMPARE(addressesAsked(bus.port), range);
    QCOMPARE(static_cast<qsizetype>(r.found.size()), expected.size());
    for (const VersionAnswer &answer : r.found) {
        QVERIFY(!answer.refused);
        QVERIFY(answer.firmware.has_value());
        // The board's own version, not another's.
        QCOMPARE(answer.firmware->version(), versionText(100 + answer.address));
        QCOMPARE(answer.value >> 8, 100 + answer.address);
    }
    // A silent or slow address holds the line for its own time-out only.
    QVERIFY2(bus.clock.nowMs() <= range.size() * (kTimeoutMs + 1) + 50,
             qPrintable(QString::number(bus.clock.nowMs())));
    // The session's address as it was.
    QCOMPARE(bus.session.address(), 9);
    // Silent addresses are what a scan looks through, no loss on the line:
    // the line's verdict and answer times hold none of its requests, while
    // the counters count them as sent.
    const LinkFigures figures = bus.session.diagnosis();
    QCOMPARE(figures.exchanges, 0);
    QCOMPARE(figures.timedOut, 0);
    QCOMPARE(figures.verdict, LinkVerdict::Unknown);
    QVERIFY(bus.session.answerTimes().entries().empty());
    QCOMPARE(bus.session.counters().requests, static_cast<std::uint64_t>(range.size()));
}

void TestProcedures::scanTellsRefusingBoards() {
    Bus bus;
    bus.add(boardAt(1));
    bus.refuseAt(2, 4);
    AddressScan scan(bus.session, 1, 3);
    scan.start();
    bus.run(scan);
    const AddressScan::Result &r = scan.result();
    QCOMPARE(r.outcome, AddressScan::Outcome::Done);
    QCOMPARE(r.found.size(), std::size_t{2});
    QCOMPARE(r.found[0].address, 1);
    QVERIFY(!r.found[0].refused);
    QCOMPARE(r.found[1].address, 2);
    QVERIFY(r.found[1].refused);
    QCOMPARE(r.found[1].exceptionCode, 4);
    QVERIFY(!r.found[1].firmware.has_value());
}

void TestProcedures::scanEndsWhenThePortFails_data() {
    QTest::addColumn<bool>("vanishes"); // else the write fails
    QTest::newRow("port vanishes while address 3 is asked") << true;
    QTest::newRow("the write to address 3 fails") << false;
}

void TestProcedures::scanEndsWhenThePortFails() {
    QFETCH(bool, vanishes);
    Bus bus;
    bus.add(boardAt(1));
    if (vanishes)
        bus.onRequestLater(3, 1, [&bus] { bus.port.vanish(QStringLiteral("device gone")); });
    else
        bus.onRequest(2, 1, [&bus] { bus.port.failWrites(QStringLiteral("device gone")); });
    AddressScan scan(bus.session, 1, 10);
    QSignalSpy finished(&scan, &AddressScan::finished);
    scan.start();
    bus.run(scan);
    QCOMPARE(finished.size(), 1);
    const AddressScan::Result &r = scan.result();
    QCOMPARE(r.outcome, AddressScan::Outcome::LineFailed);
    QCOMPARE(r.failure.error, BoardReply::Error::Port);
    QCOMPARE(r.failure.request.address, 3);
    QVERIFY2(r.failure.errorText.contains(QLatin1String("device gone")),
             qPrintable(r.failure.errorText));
    // What was found before stays; nothing more was asked.
    QCOMPARE(r.found.size(), std::size_t{1});
    QCOMPARE(r.found[0].address, 1);
    QCOMPARE(addressesAsked(bus.port).last(), vanishes ? 3 : 2);
}

void TestProcedures::scanStops_data() {
    QTest::addColumn<bool>("closing"); // the session begins to close, else stop()
    QTest::newRow("stop() while address 4 is told") << false;
    QTest::newRow("the session closes while address 3 is asked") << true;
}

void TestProcedures::scanStops() {
    QFETCH(bool, closing);
    Bus bus;
    AddressScan scan(bus.session, 1, 20);
    QSignalSpy closed(&bus.session, &BoardSession::closed);
    if (closing)
        bus.onRequestLater(3, 1, [&bus] { bus.session.closeDelayed(); });
    else
        connect(&scan, &AddressScan::asking, this, [&scan](int address) {
            if (address == 4)
                scan.stop();
        });
    scan.start();
    bus.run(scan);
    QCOMPARE(scan.result().outcome, AddressScan::Outcome::Stopped);
    QCOMPARE(addressesAsked(bus.port), (QList<int>{1, 2, 3}));
    if (closing) {
        // Nothing more asked: the line goes idle and the port closes.
        for (std::int64_t next = bus.session.nextWakeMs(); next >= 0 && closed.isEmpty();
             next = bus.session.nextWakeMs()) {
            bus.clock.advance(std::max<std::int64_t>(1, next - bus.clock.nowMs()));
            bus.session.poll();
        }
        QCOMPARE(closed.size(), 1);
        QVERIFY(!bus.port.isOpen());
    }
}

// --- the address change ------------------------------------------------------------

void TestProcedures::addressChange_data() {
    QTest::addColumn<int>("newAddress");
    QTest::addColumn<bool>("boardPresent");
    QTest::addColumn<bool>("silentAtNew");  // stops answering once it took the command
    QTest::addColumn<bool>("refusesAtNew"); // refuses register 100 at the new address
    QTest::addColumn<AddressChange::Outcome>("outcome");
    QTest::addColumn<bool>("moved"); // the board lives at the new address
    QTest::addColumn<int>("requests");
    using O = AddressChange::Outcome;
    QTest::newRow("moves to 9") << 9 << true << false << false << O::Verified << true << 2;
    QTest::newRow("refuses register 100 at 9, but answers")
        << 9 << true << false << true << O::Verified << true << 2;
    QTest::newRow("silent at 9") << 9 << true << true << false << O::SilentAtNew << true << 2;
    QTest::newRow("address 0 refused")
        << 0 << true << false << false << O::CommandRefused << false << 1;
    QTest::newRow("nobody at 1") << 9 << false << false << false << O::CommandUnanswered << false
                                 << 1;
}

void TestProcedures::addressChange() {
    QFETCH(int, newAddress);
    QFETCH(bool, boardPresent);
    QFETCH(bool, silentAtNew);
    QFETCH(bool, refusesAtNew);
    QFETCH(AddressChange::Outcome, outcome);
    QFETCH(bool, moved);
    QFETCH(int, requests);
    Bus bus(200);
    BoardSimulator *board = boardPresent ? &bus.add(boardAt(1, 10, 7)) : nullptr;
    if (silentAtNew) {
        bus.onRequest(static_cast<std::uint8_t>(newAddress), 1, [board] {
            SimSettings s = board->settings();
            s.silent = true;
            board->setSettings(s);
        });
    }
    if (refusesAtNew) {
        // Another device answers the read there in its place: the board is quiet for it.
        bus.refuseAt(static_cast<std::uint8_t>(newAddress), 2);
        bus.onRequest(static_cast<std::uint8_t>(newAddress), 1, [board] {
            SimSettings s = board->settings();
            s.silent = true;
            board->setSettings(s);
        });
    }
    AddressChange change(bus.session, static_cast<std::uint8_t>(newAddress));
    QSignalSpy finished(&change, &AddressChange::finished);
    change.start();
    bus.run(change);
    QCOMPARE(finished.size(), 1);
    const AddressChange::Result &r = change.result();
    QCOMPARE(r.outcome, outcome);
    QCOMPARE(r.oldAddress, 1);
    QCOMPARE(r.newAddress, newAddress);
    QCOMPARE(r.moved, moved);
    // The session's own address is its owner's to move.
    QCOMPARE(bus.session.address(), 1);
    QCOMPARE(bus.port.written.size(), requests);
    QCOMPARE(r.command.request.address, 1);
    switch (outcome) {
    case AddressChange::Outcome::Verified:
        QCOMPARE(board->address(), newAddress);
        QVERIFY(r.answer.has_value());
        QCOMPARE(r.answer->address, newAddress);
        QCOMPARE(r.answer->refused, refusesAtNew);
        if (!refusesAtNew)
            QCOMPARE(r.answer->firmware->version(), versionText(7));
        break;
    case AddressChange::Outcome::SilentAtNew:
        QVERIFY(r.verify.has_value());
        QCOMPARE(r.verify->error, BoardReply::Error::Timeout);
        QCOMPARE(r.verify->request.address, newAddress);
        break;
    case AddressChange::Outcome::CommandRefused:
        QCOMPARE(r.command.error, BoardReply::Error::Exception);
        QCOMPARE(r.command.exceptionCode, 3);
        QVERIFY(!r.verify.has_value());
        QCOMPARE(board->address(), 1);
        break;
    case AddressChange::Outcome::CommandUnanswered:
        QCOMPARE(r.command.error, BoardReply::Error::Timeout);
        QVERIFY(!r.verify.has_value());
        break;
    default: QFAIL("an outcome this test does not expect"); break;
    }
}

void TestProcedures::addressChangeEndsWhenThePortFails_data() {
    QTest::addColumn<bool>("atVerify"); // else while the command is on the line
    QTest::newRow("during the command") << false;
    QTest::newRow("during the read at the new address") << true;
}

void TestProcedures::addressChangeEndsWhenThePortFails() {
    QFETCH(bool, atVerify);
    Bus bus;
    bus.add(boardAt(1));
    bus.onRequestLater(atVerify ? 9 : 1, 1,
                       [&bus] { bus.port.vanish(QStringLiteral("device gone")); });
    AddressChange change(bus.session, 9);
    change.start();
    bus.run(change);
    const AddressChange::Result &r = change.result();
    QCOMPARE(r.outcome, AddressChange::Outcome::LineFailed);
    QCOMPARE(r.failure.error, BoardReply::Error::Port);
    QCOMPARE(r.failure.request.address, atVerify ? 9 : 1);
    QCOMPARE(r.failure.errorText, QStringLiteral("device gone"));
    QCOMPARE(r.verify.has_value(), atVerify);
}

// --- the wait after an upload --------------------------------------------------------

void TestProcedures::comeBack_data() {
    QTest::addColumn<int>("silentReads"); // reads the board leaves unanswered; -1: all
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<BoardComeBack::Outcome>("outcome");
    QTest::addColumn<int>("reads"); // -1: as many as fit in the wait
    // From one unanswered read to the next, with a 200 ms time-out: its
    // time-out, then the pause, or the late window (twice the time-out) held
    // for its answer when that ends later and no answer ends it early.
    QTest::addColumn<int>("cycleMs");
    using O = BoardComeBack::Outcome;
    QTest::newRow("answers at once") << 0 << 10 << O::Answered << 1 << 0;
    QTest::newRow("answers the fifth read") << 4 << 10 << O::Answered << 5 << 600;
    QTest::newRow("silent") << -1 << 10 << O::Silent << -1 << 600;
    QTest::newRow("answers only after the time-out") << 0 << 350 << O::AnsweredLate << -1 << 450;
}

void TestProcedures::comeBack() {
    QFETCH(int, silentReads);
    QFETCH(int, latencyMs);
    QFETCH(BoardComeBack::Outcome, outcome);
    QFETCH(int, reads);
    QFETCH(int, cycleMs);
    constexpr int kTimeoutMs = 200;
    Bus bus(kTimeoutMs);
    SimSettings settings = boardAt(1, latencyMs, 5);
    settings.silent = silentReads != 0;
    BoardSimulator &board = bus.add(settings);
    if (silentReads > 0) {
        // Up as the read after the last silent one goes out: the board hears it up.
        bus.onRequest(1, silentReads + 1, [&board] {
            SimSettings s = board.settings();
            s.silent = false;
            board.setSettings(s);
        });
    }
    BoardComeBack comeBack(bus.session);
    QSignalSpy finished(&comeBack, &BoardComeBack::finished);
    comeBack.start();
    bus.run(comeBack);
    QCOMPARE(finished.size(), 1);
    const BoardComeBack::Result &r = comeBack.result();
    QCOMPARE(r.outcome, outcome);
    const std::int64_t waitMs = BoardComeBack::kWait.count();
    QCOMPARE(bus.session.link().lateWindow().count(), 2 * kTimeoutMs);
    QCOMPARE(BoardComeBack::kPollInterval.count(), 250);
    switch (outcome) {
    case BoardComeBack::Outcome::Answered:
        QVERIFY(r.answer.has_value());
        QCOMPARE(r.answer->firmware->version(), versionText(5));
        QVERIFY2(r.waitedMs >= (reads - 1) * cycleMs + latencyMs &&
                     r.waitedMs <= (reads - 1) * (cycleMs + 2) + latencyMs + 2,
                 qPrintable(QString::number(r.waitedMs)));
        break;
    case BoardComeBack::Outcome::Silent:
    case BoardComeBack::Outcome::AnsweredLate:
        QVERIFY(!r.answer.has_value());
        // Gives up with the first read that ends past the wait.
        QVERIFY2(r.waitedMs >= waitMs && r.waitedMs <= waitMs + cycleMs + kTimeoutMs,
                 qPrintable(QString::number(r.waitedMs)));
        // The read that gave up was sent a time-out before the end.
        reads = static_cast<int>((r.waitedMs - kTimeoutMs) / cycleMs) + 1;
        break;
    default: break;
    }
    QCOMPARE(r.reads, reads);
    QCOMPARE(bus.port.written.size(), reads);
    if (outcome == BoardComeBack::Outcome::AnsweredLate) {
        QVERIFY2(r.lateAnswerMs >= latencyMs, qPrintable(QString::number(r.lateAnswerMs)));
        QVERIFY2(r.suggestedTimeoutMs >= latencyMs,
                 qPrintable(QString::number(r.suggestedTimeoutMs)));
    } else {
        QCOMPARE(r.lateAnswerMs, -1);
    }
    QCOMPARE(r.last.request.address, 1);
}

void TestProcedures::comeBackEndsWhenThePortFails() {
    Bus bus;
    SimSettings settings = boardAt(1);
    settings.silent = true;
    bus.add(settings);
    bus.onRequestLater(1, 3, [&bus] { bus.port.vanish(QStringLiteral("device gone")); });
    BoardComeBack comeBack(bus.session);
    comeBack.start();
    bus.run(comeBack);
    const BoardComeBack::Result &r = comeBack.result();
    QCOMPARE(r.outcome, BoardComeBack::Outcome::LineFailed);
    QCOMPARE(r.last.error, BoardReply::Error::Port);
    QCOMPARE(r.last.errorText, QStringLiteral("device gone"));
    QCOMPARE(r.reads, 3);
    // Nothing more after the port failed.
    QCOMPARE(bus.port.written.size(), 3);
}

// --- the session's own requests while a procedure asks other boards -----------------

void TestProcedures::ownReadsKeepTheirAddress_data() {
    QTest::addColumn<bool>("lineCheck"); // else the address scan
    QTest::newRow("address scan") << false;
    QTest::newRow("line check") << true;
}

// The session works with the board at 5 (the window's address box). A status
// read asked while a procedure has another address's request on the line goes
// to 5 and is answered from 5, not by the board the procedure asks.
void TestProcedures::ownReadsKeepTheirAddress() {
    QFETCH(bool, lineCheck);
    constexpr std::uint8_t kOwn = 5;
    Bus bus(100);
    bus.session.setAddress(kOwn);
    SimSettings own = boardAt(kOwn, 5, 105);
    // Silent to the line check's probes: it goes on to ask the addresses around.
    own.silent = lineCheck;
    BoardSimulator &ownBoard = bus.add(own);
    bus.add(boardAt(2, 5, 102));
    bus.add(boardAt(3, 5, 103));

    std::optional<Request> asked;
    std::optional<Answer> answered;
    std::optional<BoardReply::Error> error;
    int otherAddress = -1;
    connect(&bus.session, &BoardSession::requestSent, this,
            [&](const Request &request, const QByteArray &) {
                if (request.address == kOwn || otherAddress >= 0)
                    return;
                // Another board's request is on the line: the status read waits behind it.
                otherAddress = request.address;
                SimSettings s = ownBoard.settings();
                s.silent = false;
                ownBoard.setSettings(s);
                BoardReply *reply = bus.session.readStatus();
                QVERIFY(!bus.session.isIdle());
                connect(reply, &BoardReply::finished, this, [&, reply] {
                    QCOMPARE(reply->address(), kOwn);
                    asked = reply->request();
                    answered = reply->answer();
                    error = reply->error();
                });
            });

    if (lineCheck) {
        LineCheck check(bus.session, 100);
        check.start();
        bus.run(check);
        QVERIFY2(check.isFinished(), qPrintable(QString::number(bus.clock.nowMs())));
        QCOMPARE(check.result().address, kOwn);
    } else {
        AddressScan scan(bus.session, 1, 3);
        scan.start();
        bus.run(scan);
        QCOMPARE(scan.result().outcome, AddressScan::Outcome::Done);
        QCOMPARE(scan.result().found.size(), std::size_t{2});
    }
    bus.settle();
    QVERIFY(otherAddress >= 0);
    QVERIFY(otherAddress != kOwn);
    QVERIFY(asked.has_value());
    QCOMPARE(asked->address, kOwn);
    QVERIFY(asked->statusBlock);
    QVERIFY(error == BoardReply::Error::None);
    QCOMPARE(answered->address, kOwn);
    // On the line as well: every status block read went to 5 (the line
    // check's own probes alternate with status block reads to the board it checks).
    const QByteArray statusRead =
        Request{kOwn, Function::ReadHolding, Register::Display, readPayload(kStatusBlockRegisters)}
            .frame();
    int statusReads = 0;
    for (const QByteArray &frame : bus.port.written) {
        if (frame.mid(1, 5) == statusRead.mid(1, 5)) {
            ++statusReads;
            QCOMPARE(frame, statusRead);
        }
    }
    QVERIFY(statusReads >= 1);
    if (!lineCheck)
        QCOMPARE(statusReads, 1);
    // The session's address as its owner set it.
    QCOMPARE(bus.session.address(), kOwn);
}

QTEST_GUILESS_MAIN(TestProcedures)
#include "tst_procedures.moc"
