// flash over several boards and lines, in-process on a fake clock: every
// board a simulated one, each line with its own simulator, each board's run a
// session of its own on a fresh port to that line.
#include "caughtstream.h"
#include "commandline.h"
#include "fakeclock.h"
#include "fakeseriallink.h"
#include "firmwareimage.h"
#include "fleetflash.h"
#include "qvdctlrun.h"
#include "session.h"
#include "simulatedline.h"
#include "simulatedtime.h"
#include "sim/simulatorhost.h"

#include "board/procedures.h"
#include "firmware/clockpause.h"
#include "firmware/firmwareupload.h"
#include "protocol/codes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <map>
#include <memory>
#include <unistd.h>

using namespace qvd;
using namespace qvd::ctl;

namespace {

// A line of one or more simulated boards, and the port of the session on it now.
struct SimulatedPort {
    // The settings are moved into the simulator, which keeps every board of the line. The boards'
    // state outlives each session, so tests can read boot images after the run.
    explicit SimulatedPort(SimSettings settings) : board(std::move(settings)) {}
    BoardSimulator board;
    // runFleet resets this line when the session's FakeSerialLink is destroyed. While it is null,
    // the tick loop drops whatever the boards send.
    std::unique_ptr<SimulatedLine> line; // while a session's port is on it
    QString openFails;                   // not empty: the port cannot be opened, for this reason
    int sessions = 0;                    // made on this line
};

// Everything one qvdctl run left behind, gathered by runFleet.
struct FleetRun {
    // The code stays -1 unless the main session ended exactly once, or when parsing or making the
    // job failed.
    int code = -1;
    QString out;
    QString err;
    QList<QJsonObject> events; // stdout's lines
    std::int64_t ms = 0;       // from the start to the end, on the fake clock
    int sessionsLeft = -1;     // boards' sessions still there once the run has ended

    // Returns the events whose "event" field equals kind, in stdout order.
    QList<QJsonObject> of(const QString &kind) const {
        QList<QJsonObject> found;
        for (const QJsonObject &e : events) {
            if (e.value("event").toString() == kind)
                found << e;
        }
        return found;
    }
    // Returns the first summary that matches both the address and the port, or an empty object
    // when none does. Reads on an empty object give defaults, so toInt(-1) returns -1.
    QJsonObject summary(int address, const QString &port = QStringLiteral("a")) const {
        for (const QJsonObject &e : of(QStringLiteral("summary"))) {
            if (e.value("address").toInt() == address && e.value("port").toString() == port)
                return e;
        }
        return {};
    }
};

// qvdctl with `args` (the ports among them are names in `ports`), until it has ended.
FleetRun runFleet(const QStringList &args, const std::map<QString, SimulatedPort *> &ports,
                  FakeClock &clock) {
    FleetRun result;
    // The program name is prepended to stand in for argv[0], as the parser expects.
    const Result<ParsedCommandLine> parsed = parseCommandLine(QStringList{"qvdctl"} + args);
    // A refused command line or job ends the run here, with err holding the reason. No session is
    // made and no clock time passes.
    if (!parsed.ok()) {
        result.err = parsed.error().text;
        return result;
    }
    const Invocation &invocation = parsed.value().invocation;
    std::vector<Session *> sessions;
    Result<std::unique_ptr<Job>> made = makeJob(invocation);
    if (!made.ok()) {
        result.err = made.error().text;
        return result;
    }
    const std::unique_ptr<Job> job = std::move(made.value());
    // Only a FleetFlashJob accepts a session maker, so any other job is reported as an error
    // instead of being run.
    auto *fleet = dynamic_cast<FleetFlashJob *>(job.get());
    if (!fleet) {
        result.err = QStringLiteral("not a run over several boards");
        return result;
    }
    // The fleet job calls this once for each board's run, passing options whose port is a key of
    // ports (at() throws for an unknown name). Each call makes a fresh FakeSerialLink, arms its
    // open failure when openFails is set, and puts a new SimulatedLine over it in place of any
    // earlier one.
    fleet->setSessionMaker([&](const GlobalOptions &options, Console &console) {
        SimulatedPort *simulated = ports.at(options.port);
        auto link = std::make_unique<FakeSerialLink>();
        FakeSerialLink *port = link.get();
        ++simulated->sessions;
        if (!simulated->openFails.isEmpty())
            port->failNextOpen(simulated->openFails);
        simulated->line = std::make_unique<SimulatedLine>(*port, clock, simulated->board);
        // When the port object goes, its line goes with it. The tick loop then only advances that
        // line's boards and discards their output.
        QObject::connect(port, &QObject::destroyed, [simulated] { simulated->line.reset(); });
        auto session =
            std::make_unique<Session>(options, console, PortHandle(std::move(link)), clock);
        Session *s = session.get();
        sessions.push_back(s);
        // Each session is removed from the list when it is destroyed, so sessionsLeft counts only
        // the sessions never freed.
        QObject::connect(s, &QObject::destroyed, [&sessions, s] {
            sessions.erase(std::find(sessions.begin(), sessions.end(), s));
        });
        return session;
    });
    // Every code that the main session's ended signal carries is collected here.
    QList<int> codes;
    {
        // stdout and stderr are captured only inside this block, and their text is read before the
        // block closes.
        CaughtStream out(STDOUT_FILENO);
        CaughtStream err(STDERR_FILENO);
        Console console(invocation.global.json);
        // The main session's FakeSerialLink has no line behind it. The job only uses this session
        // to report the run's end.
        Session main(invocation.global, console, std::make_unique<FakeSerialLink>(), clock);
        QObject::connect(&main, &Session::ended, &main, [&codes](int code) { codes << code; });
        SimulatedTime time(clock);
        // This first callback moves every party forward at the current fake time. The second
        // returns the earliest time any party wants to wake, or -1 if none does.
        time.add(
            [&] {
                for (const auto &[name, simulated] : ports) {
                    if (simulated->line) {
                        simulated->line->exchange();
                    } else {
                        // No port on the line: what the boards send is lost.
                        simulated->board.advance(clock.nowMs());
                        simulated->board.takeOutput();
                    }
                }
                // The loop runs over a copy because a poll can end a session, whose destroyed
                // handler erases it from the vector during iteration.
                for (Session *s : std::vector<Session *>(sessions))
                    s->board().poll();
                // Uploads, pauses and come-back waits are children of the job that appear and
                // disappear during the run, so they are looked up again on every tick.
                for (FirmwareUpload *upload : job->findChildren<FirmwareUpload *>())
                    upload->poll();
                for (ClockPause *pause : job->findChildren<ClockPause *>())
                    pause->poll();
                for (BoardComeBack *comeBack : job->findChildren<BoardComeBack *>())
                    comeBack->poll();
                // Queued calls: a run's end, the next board's start.
                QCoreApplication::sendPostedEvents();
            },
            [&] {
                // A value of -1 means no party has asked for a wake time yet.
                std::int64_t next = -1;
                // Keeps the smallest non-negative time seen. For example, wakes of -1, 500 and 120
                // leave 120.
                const auto take = [&next](std::int64_t wake) {
                    if (wake >= 0 && (next < 0 || wake < next))
                        next = wake;
                };
                for (const auto &[name, simulated] : ports) {
                    // Frames written since the last look reach the board now.
                    if (simulated->line)
                        simulated->line->exchange();
                    // A line with a port reports its own next event. A line without one falls back
                    // to its boards' timer.
                    take(simulated->line ? simulated->line->nextEventMs()
                                         : simulated->board.nextWakeMs());
                }
                // No copy is needed here, because reading wake times destroys no session.
                for (Session *s : sessions)
                    take(s->board().nextWakeMs());
                for (FirmwareUpload *upload : job->findChildren<FirmwareUpload *>())
                    take(upload->nextWakeMs());
                for (ClockPause *pause : job->findChildren<ClockPause *>())
                    take(pause->nextWakeMs());
                for (BoardComeBack *comeBack : job->findChildren<BoardComeBack *>())
                    take(comeBack->nextWakeMs());
                return next;
            });
        const std::int64_t startMs = clock.nowMs();
        // run() only starts the job. The posted events that follow deliver queued calls, such as
        // the first board's start, before time begins to move.
        job->run(main);
        QCoreApplication::sendPostedEvents();
        // The clock stops once the main session has ended, or after 600000 ms of fake time. In the
        // second case codes stays empty.
        time.runUntil([&codes] { return !codes.isEmpty(); }, 600000);
        // The duration is measured on the fake clock only, so it does not depend on the speed of
        // the host.
        result.ms = clock.nowMs() - startMs;
        // Each board's session, and its port, goes before the run ends.
        result.sessionsLeft = static_cast<int>(sessions.size());
        result.out = out.text();
        result.err = err.text();
    }
    // Exactly one ended signal is required. None, or more than one, gives -1, which the tests read
    // as "did not end".
    result.code = codes.size() == 1 ? codes.first() : -1;
    // Each non-empty stdout line is parsed as one JSON object. A line that is not JSON becomes an
    // empty object and matches no kind.
    for (const QString &line : result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        result.events << QJsonDocument::fromJson(line.toUtf8()).object();
    return result;
}

// A board passed ackedBlocks of -1 acknowledges every block, as the random test's comment says. A
// value of 3 stops acknowledging after three blocks.
SimBoardSettings boardAt(int address, int version, int ackedBlocks = -1) {
    SimBoardSettings board;
    board.address = static_cast<std::uint8_t>(address);
    board.firmwareVersion = static_cast<std::uint8_t>(version);
    board.ackedBlocksPerUpload = ackedBlocks;
    return board;
}

// Rounds the firmware up to whole boot blocks and pads the rest with 0xFF. If kBootBlockSize is
// 128, 1000 bytes take (1000 + 127) / 128 = 8 blocks and are padded to 1024.
QByteArray expectedImage(const QByteArray &firmware) {
    const qsizetype blocks = (firmware.size() + kBootBlockSize - 1) / kBootBlockSize;
    return firmware.leftJustified(blocks * kBootBlockSize, '\xFF');
}

} // namespace

class TestFleetFlash : public QObject {
    Q_OBJECT
private slots:
    void boardsOfALineOneAfterAnother_data();
    void boardsOfALineOneAfterAnother();
    void linesRunAtOnce();
    void silentBoardDoesNotStopTheOthers();
    void programOverTwoLines();
    void randomLinesKeepTheRules();
    void lineThatCannotBeOpened();
    void nothingIsSentUnlessAllowed_data();
    void nothingIsSentUnlessAllowed();
    void commandLine_data();
    void commandLine();

private:
    // One temporary directory serves every slot. Names that change per row or per seed keep the
    // reports of different rows apart.
    QTemporaryDir m_dir;
};

void TestFleetFlash::boardsOfALineOneAfterAnother_data() {
    QTest::addColumn<int>("failing");
    // The rows put the failing board first, in the middle and last, so a failure in any position
    // must not stop the boards after it.
    QTest::newRow("the last board drops acknowledgements") << 9;
    QTest::newRow("the middle board drops acknowledgements") << 5;
    QTest::newRow("the first board drops acknowledgements") << 1;
}

// Three boards on one line, one of them giving no acknowledgement after its
// third block: the other two are updated with exact images, the third fails
// with its own summary, the run ends with the upload's failure, and the report
// lists all three.
void TestFleetFlash::boardsOfALineOneAfterAnother() {
    QFETCH(int, failing);
    const QByteArray firmware = firmwareBytes(1000); // 8 blocks
    const QString path = m_dir.filePath(QStringLiteral("fw.qvx"));
    QVERIFY(writeFirmwareFile(path, firmware));
    const QString report = m_dir.filePath(QStringLiteral("fleet-%1.json").arg(failing));
    SimSettings settings;
    for (const int address : {1, 5, 9})
        settings.boards << boardAt(address, address == 5 ? 7 : 4, address == failing ? 3 : -1);
    SimulatedPort line(settings);
    FakeClock clock;
    const FleetRun r = runFleet(
        {"--port", "a", "--json", "flash", path, "--address", "1,5,9", "--yes", "--report", report},
        {{QStringLiteral("a"), &line}}, clock);
    // Exit 5 is the upload failure, the same code the failing board's summary carries.
    QVERIFY2(r.code == 5, qPrintable(r.err));
    QCOMPARE(r.sessionsLeft, 0);
    // Each board gets a session of its own, even though all three share one line.
    QCOMPARE(line.sessions, 3);
    const QList<QJsonObject> summaries = r.of(QStringLiteral("summary"));
    QCOMPARE(summaries.size(), 3);
    // One after the other, in the order given: each board's start after the
    // summary of the one before.
    QList<int> order;
    // Starts are recorded as +address and summaries as -address. The order 1, -1, 5, -5, 9, -9
    // then proves that no board started before the previous one's summary.
    for (const QJsonObject &e : r.events) {
        const QString kind = e.value("event").toString();
        if (kind == QLatin1String("start") || kind == QLatin1String("summary"))
            order << e.value("address").toInt() * (kind == QLatin1String("start") ? 1 : -1);
    }
    QCOMPARE(order, (QList<int>{1, -1, 5, -5, 9, -9}));
    for (const int address : {1, 5, 9}) {
        const QJsonObject summary = r.summary(address);
        const QString was = address == 5 ? QStringLiteral("0.07") : QStringLiteral("0.04");
        QCOMPARE(summary.value("firmware_before").toString(), was);
        QCOMPARE(summary.value("blocks").toInt(), 8);
        if (address == failing) {
            QCOMPARE(summary.value("outcome").toString(), QStringLiteral("upload-failed"));
            QCOMPARE(summary.value("exit_code").toInt(), 5);
            // Three acknowledged blocks means the failure falls on block 4 of 8, as the message
            // must say.
            QCOMPARE(summary.value("blocks_acknowledged").toInt(), 3);
            QVERIFY(summary.value("firmware_after").isNull());
            QVERIFY2(summary.value("message").toString().contains(
                         QLatin1String("upload failed at block 4 of 8")),
                     qPrintable(summary.value("message").toString()));
            continue;
        }
        QCOMPARE(summary.value("outcome").toString(), QStringLiteral("done"));
        QCOMPARE(summary.value("exit_code").toInt(), 0);
        QCOMPARE(summary.value("blocks_acknowledged").toInt(), 8);
        QVERIFY(!summary.value("firmware_after").toString().isEmpty());
        QVERIFY(summary.value("firmware_after") != summary.value("firmware_before"));
        QVERIFY(summary.value("seconds").toDouble() > 0);
        // The board holds the padded firmware exactly and finished exactly one upload, so no retry
        // wrote it twice.
        QCOMPARE(line.board.boardWithAddress(address)->bootImage(), expectedImage(firmware));
        QCOMPARE(line.board.boardWithAddress(address)->bootUploadsFinished(), 1);
    }
    const QList<QJsonObject> ends = r.of(QStringLiteral("end"));
    QCOMPARE(ends.size(), 1);
    QCOMPARE(ends.first().value("succeeded").toInt(), 2);
    QCOMPARE(ends.first().value("failed").toInt(), 1);
    QCOMPARE(ends.first().value("exit_code").toInt(), 5);
    // The report: the same summaries, whole.
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray boards = written.value("boards").toArray();
    QCOMPARE(boards.size(), 3);
    // The report's boards must list the same summaries in the same order, equal field for field
    // once "event" is removed.
    for (qsizetype i = 0; i < boards.size(); ++i) {
        QJsonObject summary = summaries[i];
        summary.remove(QStringLiteral("event"));
        QCOMPARE(boards[i].toObject(), summary);
    }
    QCOMPARE(written.value("exit_code").toInt(), 5);
}

// Three lines with a board each and a 512-block file: the lines run at once,
// so the whole run takes hardly longer than one board's.
void TestFleetFlash::linesRunAtOnce() {
    // Five bytes short of 512 full blocks of 128, which makes a long upload so the timing
    // comparison means something.
    const QByteArray firmware = firmwareBytes(512 * 128 - 5);
    const QString path = m_dir.filePath(QStringLiteral("big.qvx"));
    QVERIFY(writeFirmwareFile(path, firmware));
    // Each block's acknowledgement comes some milliseconds after it, as the
    // wire and the board take their time.
    SimSettings paced;
    // The acknowledgement delay gives every block a cost on the fake clock. Without it, both runs
    // could take almost no time and the ratio would say nothing.
    paced.ackDelayMs = 12;

    SimulatedPort alone(paced);
    FakeClock clock;
    // The one-line run gives the baseline duration. The clock is shared with the next run, but
    // each run measures from its own start.
    const FleetRun one =
        runFleet({"--port", "a", "flash", path, "--yes", "--report", m_dir.filePath("one.json")},
                 {{QStringLiteral("a"), &alone}}, clock);
    QVERIFY2(one.code == 0, qPrintable(one.err));
    QCOMPARE(alone.board.bootImage(), expectedImage(firmware));

    SimulatedPort a(paced), b(paced), c(paced);
    const FleetRun three = runFleet(
        {"--port", "a", "--port", "b", "--port", "c", "flash", path, "--yes"},
        {{QStringLiteral("a"), &a}, {QStringLiteral("b"), &b}, {QStringLiteral("c"), &c}}, clock);
    QVERIFY2(three.code == 0, qPrintable(three.err));
    for (SimulatedPort *line : {&a, &b, &c})
        QCOMPARE(line->board.bootImage(), expectedImage(firmware));
    QCOMPARE(three.of(QStringLiteral("summary")).size(), 3);
    qInfo("one line %lld ms, three lines %lld ms", static_cast<long long>(one.ms),
          static_cast<long long>(three.ms));
    // Three lines may take at most 20% longer than one. For example, a 10000 ms single run allows
    // up to 12000 ms for three.
    QVERIFY2(three.ms * 10 <= one.ms * 12,
             qPrintable(QStringLiteral("three lines %1 ms, one %2 ms").arg(three.ms).arg(one.ms)));
}

// A board that does not answer before its upload is left untouched (nothing
// sent to it), and the others are updated; the run ends with its status.
void TestFleetFlash::silentBoardDoesNotStopTheOthers() {
    const QByteArray firmware = firmwareBytes(300);
    const QString path = m_dir.filePath(QStringLiteral("small.qvx"));
    QVERIFY(writeFirmwareFile(path, firmware));
    SimSettings settings;
    // Address 3 is asked for below, but there is no board behind it.
    settings.boards << boardAt(1, 4) << boardAt(9, 4);
    SimulatedPort line(settings);
    FakeClock clock;
    const FleetRun r = runFleet({"--port", "a", "flash", path, "--address", "1,3,9", "--yes"},
                                {{QStringLiteral("a"), &line}}, clock);
    // Exit 1 is the no-answer code, the worst of the three boards' results (0, 1, 0).
    QVERIFY2(r.code == 1, qPrintable(r.err));
    QCOMPARE(r.summary(3).value("outcome").toString(), QStringLiteral("no-answer"));
    QCOMPARE(r.summary(3).value("exit_code").toInt(), 1);
    QVERIFY(r.summary(3).value("firmware_before").isNull());
    QVERIFY2(r.summary(3).value("message").toString().contains(
                 QLatin1String("no board answers at address 3; nothing was sent")),
             qPrintable(r.summary(3).value("message").toString()));
    for (const int address : {1, 9}) {
        QCOMPARE(r.summary(address).value("outcome").toString(), QStringLiteral("done"));
        QCOMPARE(line.board.boardWithAddress(static_cast<std::uint8_t>(address))->bootImage(),
                 expectedImage(firmware));
    }
    // Each board's messages name where it is.
    QVERIFY2(r.err.contains(QLatin1String("a, address 3: qvdctl: no board answers at address 3")),
             qPrintable(r.err));
}

// The program itself on two simulated lines (pseudo-terminals): boards 1 and 5
// on the first, 1 alone on the second; address 5 has no board on the second
// line. Every board that is there is updated, the missing one is left with
// nothing sent, and the report holds all four.
void TestFleetFlash::programOverTwoLines() {
    const QByteArray firmware = firmwareBytes(200);
    const QString path = m_dir.filePath(QStringLiteral("program.qvx"));
    QVERIFY(writeFirmwareFile(path, firmware));
    const QString report = m_dir.filePath(QStringLiteral("program.json"));
    SimSettings two;
    two.boards << boardAt(1, 4) << boardAt(5, 7);
    SimulatorHost first(two);
    SimSettings one;
    one.boards << boardAt(1, 9);
    SimulatorHost second(one);
    QVERIFY2(first.startPty(), qPrintable(first.errorString()));
    QVERIFY2(second.startPty(), qPrintable(second.errorString()));
    // This test runs the built program as a separate process over real pseudo-terminals, instead
    // of the in-process fake ports used elsewhere.
    const QvdctlRun r = runQvdctl(QStringLiteral(QVDCTL_PATH),
                                  {"--port", first.portPath(), "--port", second.portPath(), "flash",
                                   path, "--address", "1,5", "--yes", "--report", report},
                                  QvdctlOptions{{}, {}, 60000});
    // The no-answer at address 5 on the second line is the worst result, so the run exits with 1.
    QVERIFY2(r.code == 1, qPrintable(r.err));
    QList<QJsonObject> summaries;
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        if (event.value("event").toString() == QLatin1String("summary"))
            summaries << event;
    }
    QCOMPARE(summaries.size(), 4);
    // Returns an empty string when no summary matches the port and address, which then fails the
    // comparison.
    const auto outcome = [&summaries](const QString &port, int address) {
        for (const QJsonObject &s : summaries) {
            if (s.value("port").toString() == port && s.value("address").toInt() == address)
                return s.value("outcome").toString();
        }
        return QString();
    };
    QCOMPARE(outcome(first.portPath(), 1), QStringLiteral("done"));
    QCOMPARE(outcome(first.portPath(), 5), QStringLiteral("done"));
    QCOMPARE(outcome(second.portPath(), 1), QStringLiteral("done"));
    QCOMPARE(outcome(second.portPath(), 5), QStringLiteral("no-answer"));
    QCOMPARE(first.board().boardWithAddress(1)->bootImage(), expectedImage(firmware));
    QCOMPARE(first.board().boardWithAddress(5)->bootImage(), expectedImage(firmware));
    QCOMPARE(second.board().boardWithAddress(1)->bootImage(), expectedImage(firmware));
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(written.value("boards").toArray().size(), 4);
    QCOMPARE(written.value("succeeded").toInt(), 3);
    QCOMPARE(written.value("exit_code").toInt(), 1);
}

// Random lines, boards and faults: whatever happens, each board given has one
// summary, in its line's order; a board reported updated holds exactly the
// file, and the run's status is the worst board's.
void TestFleetFlash::randomLinesKeepTheRules() {
    // Twenty bytes short of three 128-byte blocks, keeping each of the 40 runs short.
    const QByteArray firmware = firmwareBytes(3 * 128 - 20);
    const QString path = m_dir.filePath(QStringLiteral("random.qvx"));
    QVERIFY(writeFirmwareFile(path, firmware));
    constexpr int kRuns = 40;
    // Seeds 1 to 40 are fixed, so any failure can be replayed from the seed printed in its
    // message.
    for (quint32 seed = 1; seed <= kRuns; ++seed) {
        QRandomGenerator random(seed);
        // The upper bound of bounded() is exclusive, so each run has 1 to 3 lines.
        const int lineCount = random.bounded(1, 4);
        // Addresses asked on every line; some have no board behind them.
        QList<int> addresses;
        // Each of the four addresses is picked with a one-in-two chance, and the draw repeats
        // until at least one is picked.
        while (addresses.isEmpty()) {
            for (const int address : {1, 2, 7, 30}) {
                if (random.bounded(2) == 1)
                    addresses << address;
            }
        }
        std::vector<std::unique_ptr<SimulatedPort>> lines;
        std::map<QString, SimulatedPort *> ports;
        QStringList args;
        for (int i = 0; i < lineCount; ++i) {
            SimSettings settings;
            // seed * 10 + i gives each line its own simulator seed, because i is below 3.
            settings.seed = seed * 10 + static_cast<quint32>(i);
            for (const int address : {1, 2, 7, 30}) {
                // One address in five is left with no board on this line.
                if (random.bounded(5) == 0)
                    continue; // nobody there
                // Acknowledgements for all blocks, or for the first few only.
                const int acked = random.bounded(4) == 0 ? random.bounded(3) : -1;
                settings.boards << boardAt(address, 4 + address, acked);
            }
            // A line where every address was skipped gets board 99, which is never asked for.
            if (settings.boards.isEmpty())
                settings.boards << boardAt(99, 4);
            // Lost, late and corrupted acknowledgements are each turned on for roughly a third or
            // a quarter of the lines, independently.
            settings.dropAckFraction = random.bounded(3) == 0 ? 0.2 : 0;
            settings.lateFraction = random.bounded(3) == 0 ? 0.3 : 0;
            settings.lateMaxMs = 900;
            settings.corruptCrcFraction = random.bounded(4) == 0 ? 0.2 : 0;
            settings.ackDelayMs = random.bounded(30);
            lines.push_back(std::make_unique<SimulatedPort>(settings));
            // One line in eight refuses to open.
            if (random.bounded(8) == 0)
                lines.back()->openFails = QStringLiteral("Permission denied");
            const QString name = QStringLiteral("line%1").arg(i);
            ports[name] = lines.back().get();
            args << QStringLiteral("--port") << name;
        }
        QStringList addressTexts;
        for (const int address : addresses)
            addressTexts << QString::number(address);
        args << QStringLiteral("--json") << QStringLiteral("flash") << path
             << QStringLiteral("--address") << addressTexts.join(QLatin1Char(','))
             << QStringLiteral("--yes") << QStringLiteral("--report")
             << m_dir.filePath(QStringLiteral("random-%1.json").arg(seed));
        FakeClock clock;
        const FleetRun r = runFleet(args, ports, clock);
        const QString what = QStringLiteral("seed %1: %2").arg(seed).arg(args.join(' '));
        // A code of -1 means the main session did not end exactly once within the time cap.
        QVERIFY2(r.code >= 0, qPrintable(what + QStringLiteral(": did not end\n") + r.err));
        QVERIFY2(r.sessionsLeft == 0, qPrintable(what));
        int worst = 0;
        int done = 0;
        for (int i = 0; i < lineCount; ++i) {
            const QString name = QStringLiteral("line%1").arg(i);
            // This line's starts and summaries: start a, summary a, start b, ...
            QList<int> order;
            for (const QJsonObject &e : r.events) {
                const QString kind = e.value("event").toString();
                if (e.value("port").toString() != name)
                    continue;
                if (kind == QLatin1String("start"))
                    order << e.value("address").toInt();
                else if (kind == QLatin1String("summary"))
                    order << -e.value("address").toInt();
            }
            QList<int> expected;
            for (const int address : addresses)
                expected << address << -address;
            // Every line must show start and summary for each address in the order given, whatever
            // failed on it.
            QVERIFY2(order == expected, qPrintable(what));
            for (const int address : addresses) {
                const QJsonObject summary = r.summary(address, name);
                // A missing summary reads as -1 and fails the check that follows.
                const int code = summary.value("exit_code").toInt(-1);
                QVERIFY2(code >= 0, qPrintable(what));
                // The run's exit code must equal the largest board code, since 0 is success and
                // higher numbers are the failures.
                worst = std::max(worst, code);
                const SimulatedBoard *board =
                    ports[name]->board.boardWithAddress(static_cast<std::uint8_t>(address));
                if (summary.value("outcome").toString() != QLatin1String("done"))
                    continue;
                ++done;
                // Updated: a board was there, it took the whole file, and it came back.
                QVERIFY2(code == 0 && board, qPrintable(what));
                QVERIFY2(board->bootImage() == expectedImage(firmware),
                         qPrintable(QStringLiteral("%1: address %2").arg(what).arg(address)));
                QVERIFY2(board->bootUploadsFinished() >= 1, qPrintable(what));
                QVERIFY2(!summary.value("firmware_after").toString().isEmpty(), qPrintable(what));
            }
        }
        QVERIFY2(
            r.code == worst,
            qPrintable(QStringLiteral("%1: exit %2, worst %3").arg(what).arg(r.code).arg(worst)));
        const QJsonObject end = r.of(QStringLiteral("end")).value(0);
        QVERIFY2(end.value("succeeded").toInt() == done, qPrintable(what));
        // Every address is tried on every line, so the run counts lines × addresses boards.
        QVERIFY2(end.value("boards").toInt() == lineCount * addresses.size(), qPrintable(what));
    }
}

// A port that cannot be opened fails each of its boards; the other line is
// updated; the run ends with the port's status.
void TestFleetFlash::lineThatCannotBeOpened() {
    const QByteArray firmware = firmwareBytes(300);
    const QString path = m_dir.filePath(QStringLiteral("small.qvx"));
    QVERIFY(writeFirmwareFile(path, firmware));
    SimSettings settings;
    settings.boards << boardAt(1, 4) << boardAt(2, 4);
    SimulatedPort good(settings);
    SimulatedPort gone(settings);
    // Every session opened on line b fails to open, with this reason.
    gone.openFails = QStringLiteral("No such file or directory");
    FakeClock clock;
    const FleetRun r =
        runFleet({"--port", "a", "--port", "b", "flash", path, "--address", "1,2", "--yes"},
                 {{QStringLiteral("a"), &good}, {QStringLiteral("b"), &gone}}, clock);
    // Exit 3 is the port failure, worse than the other line's successes.
    QVERIFY2(r.code == 3, qPrintable(r.err));
    QCOMPARE(r.sessionsLeft, 0);
    for (const int address : {1, 2}) {
        QCOMPARE(r.summary(address, QStringLiteral("a")).value("outcome").toString(),
                 QStringLiteral("done"));
        QCOMPARE(good.board.boardWithAddress(static_cast<std::uint8_t>(address))->bootImage(),
                 expectedImage(firmware));
        const QJsonObject failed = r.summary(address, QStringLiteral("b"));
        QCOMPARE(failed.value("outcome").toString(), QStringLiteral("port"));
        QCOMPARE(failed.value("exit_code").toInt(), 3);
        QVERIFY2(failed.value("message").toString().contains(QLatin1String("cannot open port b")),
                 qPrintable(failed.value("message").toString()));
        // Nothing reached the boards behind the port that could not be opened.
        QCOMPARE(gone.board.boardWithAddress(static_cast<std::uint8_t>(address))->framesReceived(),
                 0);
    }
    const QJsonObject end = r.of(QStringLiteral("end")).value(0);
    QCOMPARE(end.value("succeeded").toInt(), 2);
    QCOMPARE(end.value("failed").toInt(), 2);
}

// --file-is-broken is a marker for the test only. It is removed before qvdctl sees the options and
// swaps the firmware for a broken file.
void TestFleetFlash::nothingIsSentUnlessAllowed_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("no --yes, no terminal to ask on")
        << QStringList{} << 2 << "pass --yes to upload without asking";
    QTest::newRow("a report that cannot be written")
        << QStringList{"--yes", "--report", "/nonexistent-dir/fleet.json"} << 7
        << "cannot write the report to /nonexistent-dir/fleet.json";
    QTest::newRow("a file that is no firmware")
        << QStringList{"--yes", "--file-is-broken"} << 4 << "nothing was sent";
}

// Before anything is sent the run can still end: no confirmation, a report
// that could not be written, a bad file. No board's session is made then.
void TestFleetFlash::nothingIsSentUnlessAllowed() {
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, message);
    // With a terminal on standard input, the no --yes row would wait for an answer instead of
    // refusing.
    if (!options.contains(QStringLiteral("--yes")) && ::isatty(STDIN_FILENO))
        QSKIP("standard input is a terminal: the run would ask on it");
    QString path = m_dir.filePath(QStringLiteral("small.qvx"));
    QVERIFY(writeFirmwareFile(path, firmwareBytes(300)));
    // removeAll returns how many markers it removed, so one found marker replaces the firmware
    // with a short file that the run must reject with exit 4.
    if (options.removeAll(QStringLiteral("--file-is-broken")) > 0) {
        path = m_dir.filePath(QStringLiteral("broken.qvx"));
        QVERIFY(writeFileBytes(path, QByteArrayLiteral("qvx\x01\x02")));
    }
    SimSettings settings;
    settings.boards << boardAt(1, 4) << boardAt(5, 4);
    SimulatedPort line(settings);
    FakeClock clock;
    const FleetRun r =
        runFleet(QStringList{"--port", "a", "flash", path, "--address", "1,5"} + options,
                 {{QStringLiteral("a"), &line}}, clock);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // No session was made and no frame reached the line, so each refusal came before anything was
    // sent.
    QCOMPARE(line.sessions, 0);
    QCOMPARE(line.board.framesReceived(), 0);
}

void TestFleetFlash::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    // An empty refusal means the arguments must parse and produce a fleet job.
    QTest::addColumn<QString>("refusal"); // empty: taken
    QTest::newRow("a list of addresses for flash")
        << QStringList{"--port", "a", "flash", "f.qvx", "--address", "1,5,9"} << "";
    QTest::newRow("several ports for flash")
        << QStringList{"--port", "a", "-p", "b", "--port=c", "flash", "f.qvx"} << "";
    QTest::newRow("a report of one board")
        << QStringList{"--port", "a", "flash", "f.qvx", "--report", "r.json"} << "";
    QTest::newRow("a list of addresses for status")
        << QStringList{"--port", "a", "--address", "1,5", "status"}
        << "--address takes one address here; a list (1,5) is for flash";
    QTest::newRow("several ports for info")
        << QStringList{"--port", "a", "--port", "b", "info"}
        << "--port is given 2 times; only flash takes several ports";
    QTest::newRow("a port twice") << QStringList{"--port", "a", "--port", "a", "flash", "f.qvx"}
                                  << "port a is given twice";
    QTest::newRow("an address twice")
        << QStringList{"--port", "a", "flash", "f.qvx", "--address", "1,5,1"}
        << "address 1 is given twice in --address";
    QTest::newRow("broadcast in a list")
        << QStringList{"--port", "a", "flash", "f.qvx", "--address", "0,5"}
        << "each address of --address must be a whole number from 1 to 247, not '0'";
    QTest::newRow("an empty item")
        << QStringList{"--port", "a", "flash", "f.qvx", "--address", "1,,5"}
        << "each address of --address must be a whole number from 1 to 247, not ''";
    QTest::newRow("--force with several addresses")
        << QStringList{"--port", "a", "flash", "f.qvx", "--address", "1,5", "--force"}
        << "--force with several addresses";
    // --force across several lines is accepted with no address list, unlike --force with several
    // addresses, which is refused.
    QTest::newRow("--force on several lines")
        << QStringList{"--port", "a", "--port", "b", "flash", "f.qvx", "--force"} << "";
    QTest::newRow("a report of another command")
        << QStringList{"--port", "a", "info", "--report", "r.json"}
        << "--report is an option of flash, not of info";
    QTest::newRow("an empty report name")
        << QStringList{"--port", "a", "flash", "f.qvx", "--report", ""}
        << "the report's file name is empty";
}

void TestFleetFlash::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(QString, refusal);
    const Result<ParsedCommandLine> parsed = parseCommandLine(QStringList{"qvdctl"} + args);
    if (!refusal.isEmpty()) {
        QVERIFY(!parsed.ok());
        QVERIFY2(parsed.error().text.contains(refusal), qPrintable(parsed.error().text));
        return;
    }
    // The ternary calls error() only when parsing failed.
    QVERIFY2(parsed.ok(), parsed.ok() ? "" : qPrintable(parsed.error().text));
    Result<std::unique_ptr<Job>> made = makeJob(parsed.value().invocation);
    QVERIFY(made.ok());
    QVERIFY(dynamic_cast<FleetFlashJob *>(made.value().get()));
    const Invocation &inv = parsed.value().invocation;
    // Every accepted flash command line fills both lists, including the rows that name one port
    // and no --address at all.
    QVERIFY(!inv.flashPorts.isEmpty());
    QVERIFY(!inv.flashAddresses.isEmpty());
}

QTEST_GUILESS_MAIN(TestFleetFlash)
#include "tst_fleetflash.moc"
