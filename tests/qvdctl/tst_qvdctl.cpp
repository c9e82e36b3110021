// qvdctl run as a program against the simulated board on a pseudo-terminal:
// what each command puts on the wire, prints and exits with; and its command
// line and session in-process.
#include "caughtstream.h"
#include "fakeclock.h"
#include "commandline.h"
#include "commands.h"
#include "jobs.h"
#include "portlock.h"
#include "session.h"

#include "board/boardsession.h"
#include "board/procedures.h"
#include "firmware/clockpause.h"
#include "firmware/firmwareloader.h"
#include "firmware/firmwareupload.h"
#include "goldenframes.h"
#include "hexbytes.h"
#include "protocol/codes.h"
#include "protocol/crc16.h"
#include "protocol/traceline.h"
#include "fakeseriallink.h"
#include "firmwareimage.h"
#include "qvdctlrun.h"
#include "sim/ptypair.h"
#include "sim/simulatorhost.h"
#include "simulatedtime.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace qvd;
using namespace qvd::ctl;

namespace {

using Run = QvdctlRun;

// Frame texts joined with " | ", as the rows of the tables give them.
QString framesText(const QList<QByteArray> &frames) {
    // Each frame becomes its spaced hex text, and the texts are joined in the order the frames
    // were written. An empty list gives an empty string, which is how a row of `commands_data`
    // says that nothing went out.
    QStringList parts;
    for (const QByteArray &f : frames)
        parts << spacedHex(f);
    return parts.join(QLatin1String(" | "));
}

// The frames a --trace run wrote, as its TX lines show them.
QStringList tracedFrames(const QString &err) {
    // Whole TX lines are kept, prefix included, so callers compare them with `traceLineText`
    // output built with the same prefix. The empty piece that follows a final newline starts with
    // no prefix and is dropped.
    QStringList frames;
    for (const QString &line : err.split(QLatin1Char('\n'))) {
        if (line.startsWith(kTracePrefixTx))
            frames << line;
    }
    return frames;
}

// "flash: 2/8 blocks, 25%" lines of a run, as [blocks, per cent] pairs.
QList<QList<int>> progressSteps(const QString &err) {
    // MultilineOption lets `^` match at the start of every line, so only lines that begin with
    // "flash: " count. The first group is the count of blocks done and the second the per cent;
    // the total after the slash is matched but not kept.
    static const QRegularExpression step(QStringLiteral("^flash: (\\d+)/\\d+ blocks, (\\d+)%"),
                                         QRegularExpression::MultilineOption);
    QList<QList<int>> steps;
    QRegularExpressionMatchIterator it = step.globalMatch(err);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        steps.append({m.captured(1).toInt(), m.captured(2).toInt()});
    }
    return steps;
}

// A board on a fake port that answers frame by frame, at once: the version
// read with `versionAnswer`; the restart request with its answer, after which
// it either waits in a bootloader that answers nothing (`restarts`) or runs on
// in its application, which ignores the request.
class ScriptedBoard {
public:
    // Keeps references to the port and the clock, not copies. The port is owned by the session
    // once the link has been moved into it, so `poll` and `nextWakeMs` may only run while that
    // session lives, as they do inside `runInProcess`.
    ScriptedBoard(FakeSerialLink &port, const FakeClock &clock, QByteArray versionAnswer,
                  bool restarts)
        : m_port(port), m_clock(clock), m_versionAnswer(std::move(versionAnswer)),
          m_restarts(restarts) {}

    // Takes every frame written since the last call exactly once, in order, so a frame is never
    // answered twice. Once the board is in its bootloader each new frame is still taken but gets
    // no answer. Frames other than the version read and the restart, such as the upload's blocks,
    // get no answer either, so no block is ever acknowledged.
    void poll() {
        while (m_seen < m_port.written.size()) {
            const QByteArray frame = m_port.written[m_seen++];
            if (m_inBootloader)
                continue;
            // The version read gets the row's bytes as they stand, even a wrong CRC or an
            // exception, and gets them again each time it is asked.
            if (frame == golden::kReadVersion) {
                m_port.inject(m_versionAnswer);
            } else if (frame == golden::kRestart) {
                // The restart always gets its answer first. Only then does `m_restarts` decide
                // whether later frames go unanswered (bootloader) or the version read is still
                // answered (the application runs on).
                m_port.inject(golden::kWrote100);
                m_inBootloader = m_restarts;
            }
        }
    }
    // Asks to be woken at the present moment while frames wait unread, so the answer comes with no
    // delay on the clock. Otherwise it returns -1, the value the other parties here give when
    // nothing is due.
    std::int64_t nextWakeMs() const {
        return m_seen < m_port.written.size() ? m_clock.nowMs() : -1;
    }

private:
    // The port whose `written` list this board reads and into which it injects answers.
    FakeSerialLink &m_port;
    // Read only for the present time in `nextWakeMs`.
    const FakeClock &m_clock;
    // The bytes that answer every version read.
    QByteArray m_versionAnswer;
    // True: after the restart the board answers nothing more. False: its application keeps
    // answering the version read.
    bool m_restarts;
    // Index into `m_port.written` of the next frame not yet taken; `poll` moves it on by one per
    // frame.
    qsizetype m_seen = 0;
    // Set only by a restart, and only to true when `m_restarts` is true.
    bool m_inBootloader = false;
};

// What an in-process run leaves behind: its stdout, stderr and exit code in `run`, and the frames
// it wrote. The frames are copied out because the port goes away with the session.
struct InProcessRun {
    Run run;
    QList<QByteArray> frames; // written to the port
};

// qvdctl with `args` after "--port fake", run in-process on `link` in `clock`'s
// time until it has ended, the late window of its last request included.
// `line` (may be null) carries frames to a simulated board; `more` adds other
// parties to the time (a scripted board) and watches the session.
InProcessRun runInProcess(const QStringList &args, std::unique_ptr<FakeSerialLink> link,
                          FakeClock &clock, SimulatedLine *line,
                          const std::function<void(SimulatedTime &, Session &)> &more = {}) {
    // A refused command line or job returns early with only `err` filled and no frames. Nothing
    // then goes on the clock.
    InProcessRun result;
    const Result<ParsedCommandLine> parsed =
        parseCommandLine(QStringList{"qvdctl", "--port", "fake"} + args);
    // A command line that parses but asks for help or the version is no run either; it is reported
    // as "not a run".
    if (!parsed.ok() || parsed.value().action != ParsedCommandLine::Action::Run) {
        result.run.err = parsed.ok() ? QStringLiteral("not a run") : parsed.error().text;
        return result;
    }
    Result<std::unique_ptr<Job>> made = makeJob(parsed.value().invocation);
    if (!made.ok()) {
        result.run.err = made.error().text;
        return result;
    }
    // The job is owned here and outlives the session block below. The raw pointer `j` is used only
    // in the lambdas handed to `time`, which live inside that block.
    const std::unique_ptr<Job> job = std::move(made.value());
    Job *j = job.get();
    // The reference is taken before the link is moved into the session. It stays valid until the
    // session is destroyed at the end of the block, which is why `port.written` is copied inside
    // the block.
    FakeSerialLink &port = *link;
    // Every `ended` code is collected. The result keeps one only when exactly one came.
    QList<int> codes;
    {
        // Both standard streams are caught for the lifetime of the block. Their text is read
        // before the closing brace, while the catch is still in place.
        CaughtStream out(STDOUT_FILENO);
        CaughtStream err(STDERR_FILENO);
        Console console(parsed.value().invocation.global.json);
        // The session gets the fake clock, so its time-outs and late windows pass in simulated
        // time, not on the wall clock.
        Session session(parsed.value().invocation.global, console, std::move(link), clock);
        QObject::connect(&session, &Session::ended, &session,
                         [&codes](int code) { codes.append(code); });
        // A null `line` means no simulated line moves bytes; a scripted board added through `more`
        // answers on the fake port instead.
        SimulatedTime time(clock, line);
        // The board session and `more`'s parties go on the clock before the job runs. Connections
        // made in `more` therefore already see the job's first frame.
        time.add(session.board());
        if (more)
            more(time, session);
        // The job's parts are looked up on each poll instead of once, because they are made while
        // the job runs. For example, the board's come-back wait exists only after the upload. A
        // part not yet made is skipped.
        time.add(
            [j] {
                if (auto *upload = j->findChild<FirmwareUpload *>())
                    upload->poll();
                if (auto *pause = j->findChild<ClockPause *>())
                    pause->poll();
                if (auto *comeBack = j->findChild<BoardComeBack *>())
                    comeBack->poll();
                // ended() comes from the event loop.
                QCoreApplication::sendPostedEvents();
            },
            [j] {
                // A part that does not exist yet gives -1, the same no-wake value `ScriptedBoard`
                // uses, so it does not hold back `earliestWake`.
                const auto *upload = j->findChild<FirmwareUpload *>();
                const auto *pause = j->findChild<ClockPause *>();
                const auto *comeBack = j->findChild<BoardComeBack *>();
                return earliestWake({upload ? upload->nextWakeMs() : -1,
                                     pause ? pause->nextWakeMs() : -1,
                                     comeBack ? comeBack->nextWakeMs() : -1});
            });
        // The job starts, then events it posted while starting are delivered before simulated time
        // begins to pass.
        job->run(session);
        QCoreApplication::sendPostedEvents();
        // Time passes until the session has ended, or until 120000 ms on the fake clock. The bound
        // stops a run that never ends from looping for good.
        time.runUntil([&codes] { return !codes.isEmpty(); }, 120000);
        result.frames = port.written; // the port goes with the session
        result.run.out = out.text();
        result.run.err = err.text();
    }
    // A code of -1 marks a run that never ended within the bound or ended more than once, so any
    // test comparing codes fails on it.
    result.run.code = codes.size() == 1 ? codes.first() : -1;
    return result;
}

// Runs a flash job's upload and its pauses on the simulated clock until the
// session has finished; false when the job started no upload.
bool runFlashJob(Job &job, Session &session, SimulatedTime &time) {
    // The upload has to exist as soon as `run` returns. If it does not, nothing goes on the clock
    // and the caller learns it from the false result.
    auto *upload = job.findChild<FirmwareUpload *>();
    if (!upload)
        return false;
    time.add(session.board());
    // The pause is used below without a null check. Callers only reach this point for flash jobs,
    // which go with an upload.
    auto *pause = job.findChild<ClockPause *>();
    time.add(
        [upload, pause] {
            upload->poll();
            pause->poll();
        },
        [upload, pause] {
            return earliestWake({upload->nextWakeMs(), pause->nextWakeMs()});
        });
    // Stops at `finished()`, not at `ended`. A caller that needs the exit code keeps time running
    // afterwards, as `flashWithoutAcknowledgementFails` does for the last read's late window. The
    // 60000 ms bound is on the fake clock.
    time.runUntil([&session] { return session.finished(); }, 60000);
    return true;
}

} // namespace

// Each test gets a fresh simulated board on a pseudo-terminal from `init`. `start` and `finish`
// run the built qvdctl as a child process on that board's port, and every frame the board receives
// is appended to `m_frames`. In-process tests build the command line, job and session themselves
// on a fake port and clock instead. Slots ending in `_data` supply the rows of the test of the
// same name.
class TestQvdctl : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void commandLineIsRefused_data();
    void commandLineIsRefused();
    void damagedAnswerIsShown_data();
    void damagedAnswerIsShown();
    void commands_data();
    void commands();
    void everyCommandIsNamedInTheDocuments_data();
    void everyCommandIsNamedInTheDocuments();
    void monitorPrintsEachChange_data();
    void monitorPrintsEachChange();
    void monitorShowsDamagedAnswers();
    void monitorKeepsItsPaceAfterDamagedAnswers();
    void portLostWhileMonitoring();
    void portLockHoldsTheDevice_data();
    void portLockHoldsTheDevice();
    void portInUseIsRefused_data();
    void portInUseIsRefused();
    void signalEndsTheRunAndFreesThePort_data();
    void signalEndsTheRunAndFreesThePort();
    void lateAnswersAreCounted_data();
    void lateAnswersAreCounted();
    void answerLeftInThePortIsNotTakenByTheNextRun();
    void lateAnsweredWriteWasCarriedOut_data();
    void lateAnsweredWriteWasCarriedOut();
    void lateAnswerStaysWithTheRunThatAsked();
    void flashUploadsAndReadsTheNewVersion_data();
    void flashUploadsAndReadsTheNewVersion();
    void flashWithoutAcknowledgementFails_data();
    void flashWithoutAcknowledgementFails();
    void flashTimesTheBlocksWithTheirResends();
    void flashWaitsForTheBoard_data();
    void flashWaitsForTheBoard();
    void flashGoesOnThroughOneSignal_data();
    void flashGoesOnThroughOneSignal();
    void flashRefusesABadFile();
    void flashRefusesWhatIsNoFile_data();
    void flashRefusesWhatIsNoFile();
    void flashAnsweredAtThePrompt_data();
    void flashAnsweredAtThePrompt();
    void flashAsksTheBoardFirst_data();
    void flashAsksTheBoardFirst();
    void flashSaysWhatTheBoardDoes_data();
    void flashSaysWhatTheBoardDoes();
    void flashAsksBeforeTheRestart_data();
    void flashAsksBeforeTheRestart();
    void flashProgressCountsAcknowledgedBlocks_data();
    void flashProgressCountsAcknowledgedBlocks();
    void flashBarEndsWithTheUpload();
    void resultThatCannotBeWrittenFails_data();
    void resultThatCannotBeWrittenFails();

private:
    // Replaces any board already running, including the one `init` started. A test that needs
    // other settings calls it again before running anything, so `m_frames` is still empty then.
    void startBoard(const SimSettings &settings = {});
    // `setup` prepares the process before it starts (its standard streams).
    QProcess *start(const QStringList &args, const std::function<void(QProcess &)> &setup = {});
    // Returns the file's path, or an empty string when writing failed; callers check for the empty
    // path.
    QString writeFirmwareFile(const QString &name, int firmwareSize);
    // The default wait is 60 s, long enough for a full upload of 512 blocks.
    Run finish(QProcess *process, int timeoutMs = 60000);
    // Starts with the board's port and waits for the end, for commands that need no setup of their
    // streams.
    Run run(const QStringList &args) { return finish(start(args)); }

    // The simulated board on its pseudo-terminal, made anew by every `startBoard`.
    std::unique_ptr<SimulatorHost> m_board;
    // Frames the board received, in order, across every run of one test.
    QList<QByteArray> m_frames;
    // The last child started by `start`; a later `start` replaces it.
    std::unique_ptr<QProcess> m_process;
    // Firmware files, links and FIFOs go here. The directory lives as long as the test object, so
    // names can survive from one row to the next; that is why links are removed before they are
    // made again.
    QTemporaryDir m_dir;
};

// Every test starts from the default board; tests that want other settings replace it.
void TestQvdctl::init() { startBoard(); }

// A test that failed half-way can leave its child running. It is killed and waited for up to 5 s.
// The process is then dropped before the board, and the frames are cleared for the next test.
void TestQvdctl::cleanup() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
    m_board.reset();
    m_frames.clear();
}

// The board counts from its pseudo-terminal starting. The register values below are what the
// expected status texts and JSON in `commands_data` and the monitor tests rest on.
void TestQvdctl::startBoard(const SimSettings &settings) {
    m_board = std::make_unique<SimulatorHost>(settings);
    QVERIFY2(m_board->startPty(), qPrintable(m_board->errorString()));
    // Frames reach `m_frames` through a queued signal, so they only arrive while the event loop
    // runs, as it does in `finish` and the QTRY macros.
    connect(m_board.get(), &SimulatorHost::frameReceived, this,
            [this](const QByteArray &frame) { m_frames.append(frame); });
    BoardSimulator &b = m_board->board();
    b.setReg(1, 41 * 256 + 200); // 456, hundreds and tens blank
    b.setReg(2, 0x8009);         // P1 green, P2 red, P8 red
    b.setReg(3, 1);              // PK1 on
    b.setReg(4, 0x0381);         // IN1, IN8; FAB bit set in a high byte of 3
    b.setReg(5, 3);
    b.setReg(6, 0);
    b.setReg(7, 12);
    b.setReg(8, 60);
    b.setReg(9, 30);
}

// Each call replaces the previous child process.
QProcess *TestQvdctl::start(const QStringList &args, const std::function<void(QProcess &)> &setup) {
    m_process = std::make_unique<QProcess>();
    QStringList all = args;
    // The board's port is put in front unless the args already hold the word "--port". Rows that
    // test port names therefore keep theirs, and a row with "--port" but no value still gets none
    // added.
    if (!all.contains(QLatin1String("--port")))
        all = QStringList{QStringLiteral("--port"), m_board->portPath()} + all;
    // `setup` is handed on so that callers can redirect stdin, stdout or stderr, or close a
    // stream, before the program starts.
    startQvdctl(*m_process, QStringLiteral(QVDCTL_PATH), all, setup);
    return m_process.get();
}

QString TestQvdctl::writeFirmwareFile(const QString &name, int firmwareSize) {
    // The image is `firmwareBytes(firmwareSize)`, the same content that
    // `flashUploadsAndReadsTheNewVersion` compares with the board's boot image.
    const QString path = m_dir.filePath(name);
    return qvd::writeFirmwareFile(path, firmwareBytes(firmwareSize)) ? path : QString();
}

// The wait also delivers the board's frame signals, so `m_frames` is complete once this returns.
Run TestQvdctl::finish(QProcess *process, int timeoutMs) {
    // Waiting through the event loop: the board on the pty answers meanwhile.
    return finishQvdctl(*process, timeoutMs);
}

// Each row gives the arguments after the program's name and a piece of the expected usage text. A
// row passes only if the parser or the job maker refuses it.
void TestQvdctl::commandLineIsRefused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // a part of the usage error's text

    // A script must not take a command line that does nothing for success.
    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("options only") << QStringList{"--json", "-a", "3"} << "no command given";
    QTest::newRow("empty command word") << QStringList{""} << "the command is empty";
    QTest::newRow("empty command word after options")
        << QStringList{"--port", "/dev/ttyUSB0", ""} << "the command is empty";
    // "info" is taken as the port's value, so no command is left. The message names what was taken
    // so that the user sees the slip.
    QTest::newRow("command taken as the port name")
        << QStringList{"--port", "info"} << "--port took 'info' as the port name";

    // --version and --help run nothing: what stands beside them is a mistake.
    QTest::newRow("--version with an argument")
        << QStringList{"--version", "extra"}
        << "--version takes no arguments ('extra' is left over)";
    QTest::newRow("-V after a command")
        << QStringList{"info", "-V"} << "--version takes no arguments";
    QTest::newRow("--help with arguments after the command")
        << QStringList{"read", "8", "--help"} << "--help takes at most a command name ('8' is left";

    // Options: only whole names; an unknown one is named as such.
    QTest::newRow("unknown option")
        << QStringList{"--frobnicate", "info"} << "unknown option '--frobnicate'";
    // Options are never matched by prefix: "--tim" is unknown, and the closest whole name is
    // offered in parentheses.
    QTest::newRow("abbreviated option")
        << QStringList{"--tim", "300", "info"} << "unknown option '--tim' (--timeout?)";
    QTest::newRow("abbreviated option after the command")
        << QStringList{"info", "--tim", "300"} << "unknown option '--tim' (--timeout?)";
    QTest::newRow("unknown short option") << QStringList{"-x", "info"} << "unknown option '-x'";
    QTest::newRow("option of another command")
        << QStringList{"read", "1", "--interval", "5"} << "--interval is an option of monitor";
    QTest::newRow("--force given to another command")
        << QStringList{"reset", "--force"} << "--force is an option of flash";
    QTest::newRow("option without its value")
        << QStringList{"info", "--timeout"} << "--timeout needs a value";
    QTest::newRow("value given to a switch")
        << QStringList{"--json=yes", "info"} << "--json takes no value";

    // Numbers: decimal or 0x, in range, and said in the tool's own words.
    QTest::newRow("display above 1023")
        << QStringList{"display", "1024"} << "NUMBER must be a whole number from 0 to 1023";
    QTest::newRow("display in hex above 1023")
        << QStringList{"display", "0x400"} << "from 0 to 1023, not '0x400'";
    QTest::newRow("display negative") << QStringList{"display", "-1"} << "from 0 to 1023, not '-1'";
    QTest::newRow("display not a number")
        << QStringList{"display", "12a"} << "from 0 to 1023, not '12a'";
    // A word that is no register is refused in its own words. A hex number that parses but lies
    // outside the map is named in decimal: "0x0A" is refused as register 10.
    QTest::newRow("register -1") << QStringList{"read", "-1"} << "register '-1' is not valid";
    QTest::newRow("register not a number")
        << QStringList{"read", "x"} << "register 'x' is not valid";
    QTest::newRow("register outside the map in hex")
        << QStringList{"read", "0x0A"} << "register 10 is not valid";
    // An empty value after an option is a refusal too, quoted as ''.
    QTest::newRow("address empty") << QStringList{"--address", "", "info"}
                                   << "--address must be a whole number from 0 to 255, not ''";
    QTest::newRow("address in hex above 255")
        << QStringList{"--address", "0x100", "info"} << "from 0 to 255, not '0x100'";
    QTest::newRow("interval empty")
        << QStringList{"monitor", "--interval", ""} << "--interval must be a whole number";
    QTest::newRow("mode index 3") << QStringList{"mode", "3"} << "the mode must be one of";

    // Empty words where a value belongs.
    QTest::newRow("empty firmware file name")
        << QStringList{"flash", ""} << "the firmware file name is empty";
    QTest::newRow("empty digit modes")
        << QStringList{"display", "5", "--modes", ""} << "--modes takes three digit modes";
    QTest::newRow("report without a file")
        << QStringList{"report"} << "missing arguments of report";
    QTest::newRow("empty report file name")
        << QStringList{"report", ""} << "the report file name is empty";
    QTest::newRow("report to two files")
        << QStringList{"report", "a.txt", "b.txt"} << "too many arguments of report";
}

// A refusal can come from the parser or from `makeJob`, which checks values against the board's
// map. Help and version lines parse as non-run actions and leave `refused` empty, so such a row
// fails as "taken".
void TestQvdctl::commandLineIsRefused() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    std::optional<Error> refused;
    const Result<ParsedCommandLine> parsed = parseCommandLine(QStringList{"qvdctl"} + args);
    if (!parsed) {
        refused = parsed.error();
    } else if (parsed.value().action == ParsedCommandLine::Action::Run) {
        const Result<std::unique_ptr<Job>> job = makeJob(parsed.value().invocation);
        if (!job)
            refused = job.error();
    }
    if (!refused)
        QFAIL("the command line was taken");
    // Every refusal here must be a usage error, the kind that maps to exit 2 in `commands`.
    QCOMPARE(refused->kind, Error::Kind::Usage);
    QVERIFY2(refused->text.contains(message), qPrintable(refused->text));
    // The tool's own English words, not the window's Polish ones.
    static const QRegularExpression polish(QStringLiteral("[ąćęłńóśźżĄĆĘŁŃÓŚŹŻ]| od | do "));
    QVERIFY2(!refused->text.contains(polish), qPrintable(refused->text));
}

// Each row pairs a command with the raw bytes that come back to its single request. `withCrc`
// appends a correct CRC, so that only the shape is wrong. Rows without it carry their bytes as
// they stand, CRC included.
void TestQvdctl::damagedAnswerIsShown_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("answer"); // what comes back to the request
    QTest::addColumn<QString>("cause");

    const QStringList info{"info"};
    QTest::newRow("CRC wrong") << info << hex("01 03 02 04 00 BA 85") << "its CRC is wrong";
    QTest::newRow("byte count of two registers")
        << info << withCrc(hex("01 03 04 04 00 00 00")) << "does not fit the request";
    QTest::newRow("exception without its code") << info << withCrc(hex("01 83")) << "incomplete";
    QTest::newRow("cut short") << info << hex("01 03 02 04") << "incomplete";
    QTest::newRow("write answered with a read's answer")
        << QStringList{"outputs", "1", "0"} << withCrc(hex("01 03 02 00 01"))
        << "does not fit the request";
    QTest::newRow("the request echoed")
        << info << hex("01 03 00 64 00 01 C5 D5") << "the request itself came back";
}

void TestQvdctl::damagedAnswerIsShown() {
    // The bytes came, but they are no answer: the message shows them and says so,
    // rather than blaming a silent board.
    QFETCH(QStringList, args);
    QFETCH(QByteArray, answer);
    QFETCH(QString, cause);
    // A short time-out of 100 ms bounds the run should the session wait past the damaged answer.
    const Result<ParsedCommandLine> parsedLine =
        parseCommandLine(QStringList{"qvdctl", "--port", "fake", "--timeout", "100"} + args);
    QVERIFY(parsedLine.ok());
    const ParsedCommandLine &parsed = parsedLine.value();
    Result<std::unique_ptr<Job>> made = makeJob(parsed.invocation);
    QVERIFY(made.ok());
    const std::unique_ptr<Job> job = std::move(made.value());
    auto port = std::make_unique<FakeSerialLink>();
    FakeSerialLink &line = *port;
    Console console;
    // No clock is passed, so the session runs on real time. That is why `ended.wait` is used here
    // and not a fake clock.
    Session session(parsed.invocation.global, console, std::move(port));
    // Each sent frame schedules its answer for the next pass of the event loop. The bytes
    // therefore arrive after the send has returned, not inside it.
    connect(&session.board(), &BoardSession::frameSent, &line, [&line, answer] {
        QTimer::singleShot(0, &line, [&line, answer] { line.inject(answer); });
    });
    QSignalSpy ended(&session, &Session::ended);
    job->run(session);
    QVERIFY(ended.wait(10000));
    // A damaged answer ends the run with exit code 1, the same as a board that refuses.
    QCOMPARE(ended.first().first().toInt(), 1);
    const QString message = session.endMessage();
    QVERIFY2(message.contains(QLatin1String("could not be read")), qPrintable(message));
    QVERIFY2(message.contains(spacedHex(answer)), qPrintable(message));
    QVERIFY2(message.contains(cause), qPrintable(message));
    QVERIFY2(!message.contains(QLatin1String("no answer")), qPrintable(message));
    // Exactly one frame went out: a damaged answer is reported, not asked again.
    QCOMPARE(line.written.size(), 1);
}

// `frames` is every frame the board received, joined by " | ", and empty when nothing may go out.
// `out` is the exact stdout, `code` the exit code, and `err` a piece of stderr or empty when
// stderr must stay empty.
void TestQvdctl::commands_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("frames");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err"); // a part of stderr; empty: stderr stays empty

    // These lines follow from the register values set in `startBoard`.
    const QString status = QStringLiteral("display: 456 (shows \"  6\")\n"
                                          "digit modes: blank, blank, figure\n"
                                          "leds P1-P8: green red off off off off off red\n"
                                          "outputs: PK1 on, PK2 off\n"
                                          "inputs IN1-IN8: on off off off off off off on\n"
                                          "FAB: on\n"
                                          "acceptor: 3\n"
                                          "tokarin: 0\n"
                                          "bill reader: 12\n");
    // The link's counters after one request answered, as every JSON result carries them.
    const QString counters = QStringLiteral(
        R"("counters":{"answers":1,"crc_errors":0,"dropped":0,"echoes":0,"late":0,"requests":1,"timeouts":0,"unmatched":0})");
    // The whole line is compared, so the keys must come in this order, which is alphabetical
    // throughout.
    const QString statusJson =
        QStringLiteral(R"({"acceptor":3,"address":1,"bill_reader":12,)") + counters +
        QStringLiteral(
            R"(,"display":{"modes":["blank","blank","figure"],"number":456,"shows":"  6"},)"
            R"("fab":true,"inputs":[true,false,false,false,false,false,false,true],)"
            R"("leds":["green","red","off","off","off","off","off","red"],)"
            R"("outputs":{"pk1":true,"pk2":false},"tokarin":0})"
            "\n");
    // The frame sent by `info`, `mode` with no value, and `read 100`; the rows reuse it.
    const QString info = QStringLiteral("01 03 00 64 00 01 C5 D5");

    QTest::newRow("info") << QStringList{"info"} << info << "firmware: 0.04\nmode: modbus (0)\n"
                          << 0 << "";
    QTest::newRow("info json")
        << QStringList{"--json", "info"} << info
        << R"({"address":1,)" + counters +
               R"(,"firmware":"0.04","mode":"modbus","mode_byte":0,"version_byte":4})"
               "\n"
        << 0 << "";
    // Tracing leaves stdout as it is. Stderr gets one TX line and one RX line, each byte followed
    // by a comma, and then the counters.
    QTest::newRow("info traced") << QStringList{"--trace", "info"} << info
                                 << "firmware: 0.04\nmode: modbus (0)\n"
                                 << 0
                                 << "TX: 01,03,00,64,00,01,C5,D5,\nRX: 01,03,02,04,00,BA,84,\n"
                                    "counters: requests 1, answers 1, timeouts 0, late 0, "
                                    "crcErrors 0, unmatched 0, dropped 0, echoes 0\n";
    QTest::newRow("status") << QStringList{"status"} << "01 03 00 01 00 07 55 C8" << status << 0
                            << "";
    QTest::newRow("status json") << QStringList{"status", "-j"} << "01 03 00 01 00 07 55 C8"
                                 << statusJson << 0 << "";
    QTest::newRow("read 100") << QStringList{"read", "100"} << info << "1024\n" << 0 << "";
    QTest::newRow("read 4 json") << QStringList{"read", "4", "--json"} << "01 03 00 04 00 01 C5 CB"
                                 << R"({"address":1,)" + counters +
                                        R"(,"register":4,"value":897})"
                                        "\n"
                                 << 0 << "";
    // The value is taken in hex and printed in decimal: 0x2d is 45.
    QTest::newRow("write 8") << QStringList{"write", "8", "0x2d"}
                             << "01 10 00 08 00 01 02 00 2D 67 05"
                             << "register 8 = 45\n"
                             << 0 << "";
    // Digit modes are taken in English or Polish and always printed in English.
    QTest::newRow("display") << QStringList{"display", "456", "--modes", "blank,cyfra,dash"}
                             << "01 10 00 01 00 01 02 49 C8 91 87"
                             << "display: 456, modes blank, figure, dash\n"
                             << 0 << "";
    QTest::newRow("display in the window's words")
        << QStringList{"display", "456", "--modes", QStringLiteral("Wyga\u015b,Cyfra,-----------")}
        << "01 10 00 01 00 01 02 49 C8 91 87"
        << "display: 456, modes blank, figure, dash\n"
        << 0 << "";
    QTest::newRow("outputs in Polish")
        << QStringList{"outputs", QStringLiteral("w\u0142\u0105czone"), QStringLiteral("wy\u0142")}
        << "01 10 00 03 00 01 02 00 01 67 A3"
        << "outputs: PK1 on, PK2 off\n"
        << 0 << "";
    QTest::newRow("display plain")
        << QStringList{"display", "123"} << "01 10 00 01 00 01 02 00 7B E7 A2"
        << "display: 123, modes figure, figure, figure\n"
        << 0 << "";
    QTest::newRow("leds") << QStringList{"leds", "1", "2", "0", "0", "0", "off", "0", "red"}
                          << "01 10 00 02 00 01 02 80 09 06 74"
                          << "leds P1-P8: green red off off off off off red\n"
                          << 0 << "";
    QTest::newRow("outputs") << QStringList{"outputs", "1", "0"}
                             << "01 10 00 03 00 01 02 00 01 67 A3"
                             << "outputs: PK1 on, PK2 off\n"
                             << 0 << "";
    QTest::newRow("outputs json")
        << QStringList{"--json", "outputs", "on", "on"} << "01 10 00 03 00 01 02 00 03 E6 62"
        << R"({"address":1,)" + counters +
               R"(,"outputs":{"pk1":true,"pk2":true},"register":3,"value":3})"
               "\n"
        << 0 << "";
    QTest::newRow("pulse read") << QStringList{"pulse", "vacuum"} << "01 03 00 08 00 01 05 C8"
                                << "vacuum pulse: 60 s\n"
                                << 0 << "";
    QTest::newRow("pulse write") << QStringList{"pulse", "dispenser", "30"}
                                 << "01 10 00 09 00 01 02 00 1E 26 C1"
                                 << "dispenser pulse: 30 s\n"
                                 << 0 << "";
    QTest::newRow("mode read") << QStringList{"mode"} << info << "mode: modbus (0)\n" << 0 << "";
    QTest::newRow("mode write") << QStringList{"mode", "dispenser"}
                                << "01 10 00 64 00 01 02 00 08 AF B2"
                                << "mode: dispenser (2)\n"
                                << 0 << "";
    QTest::newRow("reset") << QStringList{"reset"} << "01 10 00 64 00 01 02 00 01 6F B4"
                           << "reset: the board restarts; it answers nothing for about 10 s, so "
                              "wait before the next command\n"
                           << 0 << "";
    // The address is written at the old address and then read at the new one, hence two frames and
    // the hint about `--address 9`.
    QTest::newRow("set-address") << QStringList{"set-address", "9"}
                                 << "01 10 00 64 00 01 02 09 02 29 E5 | 09 03 00 64 00 01 C4 9D"
                                 << "address: 1 -> 9 (use --address 9 from now on)\n"
                                 << 0 << "";
    // The scan starts at address 1 and asks each address up to 3 once. Only address 1 answers, so
    // only it is printed and the run exits 0.
    QTest::newRow("scan")
        << QStringList{"scan", "--to", "3", "--timeout", "500"}
        << "01 03 00 64 00 01 C5 D5 | 02 03 00 64 00 01 C5 E6 | 03 03 00 64 00 01 C4 37"
        << "address 1: firmware 0.04, mode modbus (0)\n"
        << 0 << "";

    // The board refuses or stays silent: exit 1.
    QTest::newRow("refused command")
        << QStringList{"write", "100", "3"} << "01 10 00 64 00 01 02 00 03 EE 75"
        << "" << 1 << "exception 3 (illegal data value)";
    QTest::newRow("silent address")
        << QStringList{"--address", "7", "--timeout", "200", "info"} << "07 03 00 64 00 01 C5 B3"
        << "" << 1 << "no answer from address 7";
    // With no answer there is no RX line: the TX line, the counters, and then the error.
    QTest::newRow("silent address traced")
        << QStringList{"--trace", "--address", "7", "--timeout", "200", "info"}
        << "07 03 00 64 00 01 C5 B3"
        << "" << 1
        << "TX: 07,03,00,64,00,01,C5,B3,\ncounters: requests 1, answers 0, timeouts 1, late 0, "
           "crcErrors 0, unmatched 0, dropped 0, echoes 0\nqvdctl: no answer from address 7";
    QTest::newRow("scan finds none") << QStringList{"scan", "--from", "2", "--to", "3"}
                                     << "02 03 00 64 00 01 C5 E6 | 03 03 00 64 00 01 C4 37"
                                     << "" << 1 << "no board answered at addresses 2-3";

    // Nothing goes out for a bad command line (exit 2) or a missing port (exit 3).
    QTest::newRow("board's register") << QStringList{"write", "4", "1"} << ""
                                      << "" << 2 << "belongs to the board";
    QTest::newRow("register outside the map") << QStringList{"read", "10"} << ""
                                              << "" << 2 << "not in the board's register map";
    QTest::newRow("display above 1023") << QStringList{"display", "1024"} << ""
                                        << "" << 2 << "from 0 to 1023";
    QTest::newRow("display not a number") << QStringList{"display", "12a"} << ""
                                          << "" << 2 << "not '12a'";
    QTest::newRow("LED value 3") << QStringList{"leds", "1", "2", "3", "0", "0", "0", "0", "0"}
                                 << ""
                                 << "" << 2 << "LED P3 must be one of";
    QTest::newRow("pulse above 255") << QStringList{"pulse", "vacuum", "300"} << ""
                                     << "" << 2 << "from 0 to 255";
    QTest::newRow("unknown command") << QStringList{"blink"} << ""
                                     << "" << 2 << "unknown command";
    QTest::newRow("option of another command") << QStringList{"read", "1", "--modes", "1,1,1"} << ""
                                               << "" << 2 << "modes";
    QTest::newRow("missing argument") << QStringList{"outputs", "1"} << ""
                                      << "" << 2 << "missing arguments";
    QTest::newRow("report without a file") << QStringList{"report"} << ""
                                           << "" << 2 << "missing arguments of report";
    // An empty port value is refused outright. A port value that swallows the command word leaves
    // no command, and that is what is reported.
    QTest::newRow("no port") << QStringList{"--port", "", "info"} << ""
                             << "" << 2 << "no port given";
    QTest::newRow("no command") << QStringList{} << ""
                                << "" << 2 << "no command given";
    QTest::newRow("empty port value swallows the command") << QStringList{"--port", "info"} << ""
                                                           << "" << 2 << "no command given";
    // A port that cannot be opened exits with 3, not 2: the command line itself was fine.
    QTest::newRow("missing port") << QStringList{"--port", "/dev/ttyQVD-missing", "info"} << ""
                                  << "" << 3 << "cannot open port /dev/ttyQVD-missing";
    QTest::newRow("flash without a file name") << QStringList{"flash", "", "--yes"} << ""
                                               << "" << 2 << "the firmware file name is empty";
    QTest::newRow("read -1") << QStringList{"read", "-1"} << ""
                             << "" << 2 << "register '-1' is not valid";
    QTest::newRow("abbreviated option") << QStringList{"--tim", "300", "info"} << ""
                                        << "" << 2 << "unknown option '--tim'";

    // Numbers in hex wherever a command takes one.
    QTest::newRow("display in hex")
        << QStringList{"display", "0x1c8", "--modes", "blank,cyfra,dash"}
        << "01 10 00 01 00 01 02 49 C8 91 87"
        << "display: 456, modes blank, figure, dash\n"
        << 0 << "";
    // Address, time-out and register are all taken in hex in one line. The frame is the same as
    // for `info`.
    QTest::newRow("address, time-out and register in hex")
        << QStringList{"--address", "0x01", "--timeout", "0x3E8", "read", "0x64"} << info
        << "1024\n"
        << 0 << "";
    QTest::newRow("pulse in hex") << QStringList{"pulse", "dispenser", "0x1e"}
                                  << "01 10 00 09 00 01 02 00 1E 26 C1"
                                  << "dispenser pulse: 30 s\n"
                                  << 0 << "";
    QTest::newRow("leds in hex") << QStringList{"leds", "0x1", "0x2", "0",  "0",
                                                "0",    "0",   "0",   "0x2"}
                                 << "01 10 00 02 00 01 02 80 09 06 74"
                                 << "leds P1-P8: green red off off off off off red\n"
                                 << 0 << "";
    QTest::newRow("mode index in hex")
        << QStringList{"mode", "0x2"} << "01 10 00 64 00 01 02 00 08 AF B2"
        << "mode: dispenser (2)\n"
        << 0 << "";
    QTest::newRow("set-address in hex")
        << QStringList{"set-address", "0x9"}
        << "01 10 00 64 00 01 02 09 02 29 E5 | 09 03 00 64 00 01 C4 9D"
        << "address: 1 -> 9 (use --address 9 from now on)\n"
        << 0 << "";
    QTest::newRow("scan in hex") << QStringList{"scan", "--from", "0x1", "--to", "0x1"} << info
                                 << "address 1: firmware 0.04, mode modbus (0)\n"
                                 << 0 << "";

    // Something that is no serial port, told in words a technician knows.
    const QString file = m_dir.filePath(QStringLiteral("not-a-port.txt"));
    QFile plain(file);
    if (plain.open(QIODevice::WriteOnly))
        plain.write("text\n");
    const QString dangling = m_dir.filePath(QStringLiteral("unplugged"));
    QFile::link(QStringLiteral("/dev/ttyQVD-unplugged"), dangling);
    // Each of these rows is refused with exit 3 and names what the path really is, instead of a
    // system error text.
    QTest::newRow("regular file as the port")
        << QStringList{"--port", file, "info"} << ""
        << "" << 3 << "cannot open port " + file + ": it is a regular file, not a serial port";
    QTest::newRow("directory as the port") << QStringList{"--port", m_dir.path(), "info"} << ""
                                           << "" << 3 << "it is a directory, not a serial port";
    QTest::newRow("device that is no serial port")
        << QStringList{"--port", "/dev/null", "info"} << ""
        << "" << 3 << "it is a device, but not a serial port";
    QTest::newRow("link to a port that is gone")
        << QStringList{"--port", dangling, "info"} << ""
        << "" << 3 << "it leads to /dev/ttyQVD-unplugged, which does not exist";
}

// Each row runs the real program against the board on the pseudo-terminal.
void TestQvdctl::commands() {
    QFETCH(QStringList, args);
    QFETCH(QString, frames);
    QFETCH(QString, out);
    QFETCH(int, code);
    QFETCH(QString, err);

    // `run` waits through the event loop, so the board's frames are all in `m_frames` when it
    // returns.
    const Run r = run(args);
    QCOMPARE(r.out, out);
    // An empty `err` column means stderr must be exactly empty, not merely missing some text.
    if (err.isEmpty())
        QCOMPARE(r.err, QString());
    else
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
    // A refusal is one line of the tool's own, without the system's or Qt's words.
    if (code == 2 || code == 3) {
        // "One line" means the text starts with "qvdctl: " and has exactly one newline.
        QVERIFY2(r.err.startsWith(QLatin1String("qvdctl: ")) && r.err.count(QLatin1Char('\n')) == 1,
                 qPrintable(r.err));
        QVERIFY2(!r.err.contains(QLatin1String("Inappropriate ioctl")), qPrintable(r.err));
    }
    QCOMPARE(r.code, code);
    QCOMPARE(framesText(m_frames), frames);
}

// The completion and the man page name the commands by hand: one left out or
// misspelt there is a command the user cannot find.
void TestQvdctl::everyCommandIsNamedInTheDocuments_data() {
    // `section` picks the part of the file that lists the commands, in its first group; `name`
    // then finds each command's name within that part.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("section"); // the part that lists them, its first group
    QTest::addColumn<QString>("name");    // a command's name, its first group

    // The names are the words inside the single-quoted `commands` value of the completion script.
    QTest::newRow("bash completion") << "packaging/qvdctl.bash"
                                     << R"(local commands='([^']*)')"
                                     << R"(([a-z-]+))";
    // The part runs from the "# COMMANDS" heading to the next "# " heading, matched lazily. Names
    // are lines that start with a word between asterisks.
    QTest::newRow("man page") << "packaging/man/qvdctl.1.scd"
                              << R"(\n# COMMANDS\n(.*?)\n# )"
                              << R"((?m)^\*([a-z-]+)\*)";
}

void TestQvdctl::everyCommandIsNamedInTheDocuments() {
    QFETCH(QString, file);
    QFETCH(QString, section);
    QFETCH(QString, name);

    // Read from the source tree named by `QVD_SOURCE_DIR`, not from the build.
    QFile source(QStringLiteral(QVD_SOURCE_DIR "/") + file);
    QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(source.errorString()));
    const QString text = QString::fromUtf8(source.readAll());
    // DotMatchesEverythingOption lets ".*?" cross the man page's newlines. The name pattern
    // carries its own (?m) where it needs `^` on each line.
    const QRegularExpressionMatch part =
        QRegularExpression(section, QRegularExpression::DotMatchesEverythingOption).match(text);
    QVERIFY2(part.hasMatch(), "the list of commands is not where it was");

    QStringList named;
    QRegularExpressionMatchIterator it = QRegularExpression(name).globalMatch(part.captured(1));
    while (it.hasNext())
        named << it.next().captured(1);
    QStringList table;
    for (const qvd::ctl::Command &command : qvd::ctl::commands())
        table << QLatin1String(command.name);
    // Both lists are sorted, so order does not matter, but duplicates do: a command named twice
    // fails the comparison.
    named.sort();
    table.sort();
    QCOMPARE(named, table);
}

void TestQvdctl::monitorPrintsEachChange_data() {
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

void TestQvdctl::monitorPrintsEachChange() {
    QFETCH(bool, json);
    // A short interval lets several reads pass quickly; the 1000 ms time-out lets the silent
    // board's read end in about a second.
    QStringList args{"monitor", "--interval", "20", "--timeout", "1000"};
    if (json)
        args << "--json";
    QProcess *p = start(args);
    QString out;
    // The output arrives in pieces, so it is kept in `out` and split anew on each call, empty
    // lines skipped.
    const auto lines = [&] {
        out += QString::fromUtf8(p->readAllStandardOutput());
        return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    // The first answer always prints one line.
    QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 1, 10000);
    // Three more reads with the same answer must go out before the count of lines is checked
    // again.
    const int reads = m_frames.size();
    QTRY_VERIFY_WITH_TIMEOUT(m_frames.size() >= reads + 3, 10000);
    QCOMPARE(lines().size(), 1); // the same answer again prints nothing

    // One register changed gives one more line.
    m_board->board().setReg(5, 4);
    QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 2, 10000);
    // A silent board is a change too: the third line says there was no answer.
    SimSettings silent;
    silent.silent = true;
    m_board->setSettings(silent);
    QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 3, 10000);
    // Ended by SIGTERM, monitor exits 0, as `signalEndsTheRunAndFreesThePort` also expects.
    p->terminate();
    const Run r = finish(p);
    QCOMPARE(r.code, 0);

    const QStringList l = lines();
    QCOMPARE(l.size(), 3);
    if (json) {
        const QJsonObject first = QJsonDocument::fromJson(l[0].toUtf8()).object();
        const QJsonObject second = QJsonDocument::fromJson(l[1].toUtf8()).object();
        const QJsonObject third = QJsonDocument::fromJson(l[2].toUtf8()).object();
        QCOMPARE(first.value("acceptor").toInt(), 3);
        QCOMPARE(second.value("acceptor").toInt(), 4);
        // ISO 8601 with the zone: "Z" or an offset from UTC.
        const QString time = second.value("time").toString();
        QVERIFY2(QRegularExpression(
                     QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"))
                     .match(time)
                     .hasMatch(),
                 qPrintable(time));
        // The default of true makes a missing "answer" key fail as well as a true one.
        QCOMPARE(third.value("answer").toBool(true), false);
    } else {
        // `endsWith` is used because each text line begins with something before the display
        // field.
        QVERIFY2(l[0].endsWith(QLatin1String(
                     "display 456 \"  6\" modes blank,blank,figure leds "
                     "green,red,off,off,off,off,off,red PK1 on PK2 off inputs "
                     "on,off,off,off,off,off,off,on FAB on acceptor 3 tokarin 0 bill 12")),
                 qPrintable(l[0]));
        QVERIFY2(l[1].contains(QLatin1String("acceptor 4 ")), qPrintable(l[1]));
        QVERIFY2(l[2].endsWith(QLatin1String(" no answer")), qPrintable(l[2]));
    }
}

// Every answer the board sends has its CRC corrupted, so even the first line reports damage.
void TestQvdctl::monitorShowsDamagedAnswers() {
    SimSettings corrupt;
    corrupt.corruptCrcFraction = 1.0;
    startBoard(corrupt);
    QProcess *p = start({"monitor", "--interval", "20", "--timeout", "200", "--json"});
    QTRY_VERIFY_WITH_TIMEOUT(p->canReadLine(), 10000);
    // Only the first line is read and parsed; the run is then ended.
    const QJsonObject line = QJsonDocument::fromJson(p->readLine()).object();
    p->terminate();
    const Run r = finish(p);
    QCOMPARE(r.code, 0);
    QCOMPARE(line.value("answer").toBool(true), false);
    QCOMPARE(line.value("damaged").toString(), QStringLiteral("its CRC is wrong"));
    // The received bytes are shown as spaced hex; only their first bytes are checked.
    QVERIFY2(line.value("received").toString().startsWith(QLatin1String("01 03 0E ")),
             qPrintable(line.value("received").toString()));
}

void TestQvdctl::monitorKeepsItsPaceAfterDamagedAnswers() {
    // In-process, on a fake clock: every answer comes whole but with a wrong
    // CRC. Each read waits out its time-out, and then the next goes at the next
    // tick: a damaged answer owes no late one, so no late window holds it back.
    constexpr int kIntervalMs = 20;
    // The bound on the gap between two reads below is derived from these two values.
    constexpr int kTimeoutMs = 200;
    const Result<ParsedCommandLine> parsedLine =
        parseCommandLine({"qvdctl", "--port", "fake", "--timeout", QString::number(kTimeoutMs),
                          "monitor", "--interval", QString::number(kIntervalMs)});
    QVERIFY(parsedLine.ok());
    Result<std::unique_ptr<Job>> made = makeJob(parsedLine.value().invocation);
    QVERIFY(made.ok());
    const std::unique_ptr<Job> job = std::move(made.value());

    SimSettings corrupt;
    corrupt.corruptCrcFraction = 1.0;
    // The simulator stands on the fake clock through `SimulatedLine`, which moves bytes between
    // the port and the board on each `exchange`.
    BoardSimulator board(corrupt);
    auto link = std::make_unique<FakeSerialLink>();
    FakeSerialLink &port = *link;
    FakeClock clock;
    SimulatedLine line(port, clock, board);
    QList<std::int64_t> sentAt;
    QString out;
    bool tickerFound = false;
    {
        CaughtStream caught(STDOUT_FILENO);
        Console console(false);
        Session session(parsedLine.value().invocation.global, console, std::move(link), clock);
        job->run(session);
        // The job's QTimer would fire on wall time, so the loop below sends it its timer events by
        // hand, one every 20 simulated ms. The lookup is done once, after `run` has made the
        // timer.
        QTimer *ticker = job->findChild<QTimer *>();
        tickerFound = ticker != nullptr;
        // Simulated time passes 1 ms per turn, up to 3000 ms, or until the session finishes.
        for (int ms = 0; ticker && ms < 3000 && !session.finished(); ++ms) {
            clock.advance(1);
            // The tick falls on ms 19, 39, 59 and so on, once per interval.
            if (ms % kIntervalMs == kIntervalMs - 1) {
                QTimerEvent tick(ticker->timerId());
                QCoreApplication::sendEvent(ticker, &tick);
            }
            line.exchange();
            session.board().poll();
            // Each frame newly in `port.written` gets the time of the turn in which it appeared,
            // to the millisecond.
            while (sentAt.size() < port.written.size())
                sentAt.append(clock.nowMs());
        }
        out = caught.text();
    }
    QVERIFY(tickerFound);
    QVERIFY2(out.contains(QLatin1String("answer could not be read: its CRC is wrong")),
             qPrintable(out));
    // With each read at most 221 ms after the one before, 3000 ms leave room for about 13 reads.
    // The test asks for at least 12.
    QVERIFY2(sentAt.size() >= 12, qPrintable(QString::number(sentAt.size())));
    // 221 ms is the 200 ms time-out, plus up to 20 ms until the next tick, plus 1 ms for the
    // loop's step. A late window held after a damaged answer would push a gap past this.
    for (qsizetype i = 1; i < sentAt.size(); ++i)
        QVERIFY2(sentAt[i] - sentAt[i - 1] <= kTimeoutMs + kIntervalMs + 1,
                 qPrintable(QStringLiteral("read %1 went %2 ms after the one before")
                                .arg(i)
                                .arg(sentAt[i] - sentAt[i - 1])));
}

// The monitor is first seen running, by its first line, before the port is taken away under it.
void TestQvdctl::portLostWhileMonitoring() {
    QProcess *p = start({"monitor"});
    QTRY_VERIFY_WITH_TIMEOUT(p->canReadLine(), 10000);
    const QString port = m_board->portPath();
    m_board->dropPort();
    // A lost port exits with 3 and names the port path as it was given, with advice instead of the
    // system's ioctl text.
    const Run r = finish(p);
    QCOMPARE(r.code, 3);
    QVERIFY2(r.err.contains(QLatin1String("check the adapter")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("port %1 went away while in use").arg(port)),
             qPrintable(r.err));
    QVERIFY2(!r.err.contains(QLatin1String("Inappropriate ioctl")), qPrintable(r.err));
}

void TestQvdctl::portLockHoldsTheDevice_data() {
    // "same", "link", "link to link" or "other" choose how the second lock names its port.
    QTest::addColumn<QString>("second"); // how the second lock names its port
    QTest::addColumn<bool>("inUse");
    QTest::newRow("the same name") << "same" << true;
    QTest::newRow("a symbolic link to it") << "link" << true;
    QTest::newRow("a link to the link") << "link to link" << true;
    QTest::newRow("another device") << "other" << false;
}

// Locks are keyed on the device, not on its name. Any chain of symbolic links to the device must
// lead to the same lock file, and another device to a different one.
void TestQvdctl::portLockHoldsTheDevice() {
    QFETCH(QString, second);
    QFETCH(bool, inUse);
    PtyPair device;
    QVERIFY2(device.error().isEmpty(), qPrintable(device.error()));
    PtyPair otherDevice;
    QVERIFY2(otherDevice.error().isEmpty(), qPrintable(otherDevice.error()));
    const QString link = m_dir.filePath(QStringLiteral("lock-link"));
    const QString linkToLink = m_dir.filePath(QStringLiteral("lock-link-2"));
    // Links from an earlier row may still stand in the shared directory.
    QFile::remove(link);
    QFile::remove(linkToLink);
    QVERIFY(QFile::link(device.slavePath(), link));
    QVERIFY(QFile::link(link, linkToLink));
    const QString secondPort = second == QLatin1String("same")    ? device.slavePath()
                               : second == QLatin1String("link")  ? link
                               : second == QLatin1String("other") ? otherDevice.slavePath()
                                                                  : linkToLink;

    PortLock first;
    QCOMPARE(first.acquire(device.slavePath()), PortLock::Result::Locked);
    const QString file = PortLock::lockFilePath(device.slavePath());
    QVERIFY(QFile::exists(file));
    // The lock file path alone already tells whether the two names reach one device.
    QCOMPARE(PortLock::lockFilePath(secondPort) == file, inUse);

    PortLock other;
    // Both locks are taken in this one process, so an in-use lock names this process's id. It also
    // names the device's own path, not the name the second lock used.
    QCOMPARE(other.acquire(secondPort), inUse ? PortLock::Result::InUse : PortLock::Result::Locked);
    if (inUse) {
        QCOMPARE(other.holderPid(), qint64(::getpid()));
        QCOMPARE(other.holderPort(), device.slavePath());
    }
    // Releasing removes the file, so the port becomes free under every name.
    first.release();
    QVERIFY(!QFile::exists(file));
    other.release();
    QCOMPARE(other.acquire(secondPort), PortLock::Result::Locked);
    other.release();
    QVERIFY(!QFile::exists(PortLock::lockFilePath(secondPort)));
}

void TestQvdctl::portInUseIsRefused_data() {
    // True: the second run reaches the port through a symbolic link.
    QTest::addColumn<bool>("throughLink"); // the second run names the port by a symbolic link
    QTest::newRow("the same name") << false;
    QTest::newRow("another name of the same device") << true;
}

// The monitor is started directly, not through `start`, so that `m_process` stays free for the
// second run.
void TestQvdctl::portInUseIsRefused() {
    // One run holds the port; a second one must not open it, flush its input and
    // write between the first one's requests, under whatever name it reaches it.
    QFETCH(bool, throughLink);
    QProcess monitor;
    monitor.start(QStringLiteral(QVDCTL_PATH),
                  {"--port", m_board->portPath(), "monitor", "--interval", "50"});
    QTRY_VERIFY_WITH_TIMEOUT(monitor.canReadLine(), 10000);
    QString port = m_board->portPath();
    if (throughLink) {
        port = m_dir.filePath(QStringLiteral("qvd-link"));
        QFile::remove(port);
        QVERIFY(QFile::link(m_board->portPath(), port));
    }

    // The refusal names the port as the second run gave it, link or not, and the id of the monitor
    // that holds it.
    const Run r = run({"--port", port, "info"});
    QCOMPARE(r.code, 3);
    QVERIFY2(r.err.contains(QStringLiteral("port %1 is in use by another qvdctl").arg(port)),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("process %1").arg(monitor.processId())),
             qPrintable(r.err));
    // Every frame the board received is the monitor's read: the refused run wrote nothing.
    for (const QByteArray &frame : std::as_const(m_frames))
        QCOMPARE(spacedHex(frame), QStringLiteral("01 03 00 01 00 07 55 C8")); // monitor's only

    monitor.terminate();
    QVERIFY(monitor.waitForFinished(10000));
    QCOMPARE(monitor.exitCode(), 0);
    // The monitor's stderr stays empty, so the refused run left no trace in the monitor's output.
    QVERIFY2(monitor.readAllStandardError().isEmpty(), "the monitor ran undisturbed");
}

void TestQvdctl::signalEndsTheRunAndFreesThePort_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("signalNumber");
    // True: the process dies of the signal. False: it exits normally with 0.
    QTest::addColumn<bool>("endsBySignal"); // else it exits with 0
    const QStringList info{"info"};
    const QStringList scan{"scan", "--from", "9", "--to", "9"};
    const QStringList monitor{"monitor"};
    QTest::newRow("info, SIGINT") << info << int(SIGINT) << true;
    QTest::newRow("info, SIGTERM") << info << int(SIGTERM) << true;
    QTest::newRow("info, SIGPIPE") << info << int(SIGPIPE) << true;
    // A terminal or an ssh session gone.
    QTest::newRow("info, SIGHUP") << info << int(SIGHUP) << true;
    QTest::newRow("scan, SIGINT") << scan << int(SIGINT) << true;
    QTest::newRow("scan, SIGHUP") << scan << int(SIGHUP) << true;
    QTest::newRow("monitor, SIGTERM") << monitor << int(SIGTERM) << false;
    QTest::newRow("monitor, SIGHUP") << monitor << int(SIGHUP) << false;
}

void TestQvdctl::signalEndsTheRunAndFreesThePort() {
    QFETCH(QStringList, command);
    QFETCH(int, signalNumber);
    QFETCH(bool, endsBySignal);
    // A run waiting for a silent address holds the port when the signal comes.
    // monitor, ending with 0, holds the port through its read's time-out and
    // late window, so that no late answer is left for the next run: a short one.
    const QString timeoutMs = endsBySignal ? QStringLiteral("30000") : QStringLiteral("300");
    // The board answers only at its own address of 1, so address 9 never answers.
    QProcess *p = start(QStringList{"--address", "9", "--timeout", timeoutMs} + command);
    const qint64 pid = p->processId();
    // A frame on the line shows that the port is open and locked before the signal is sent.
    QTRY_VERIFY_WITH_TIMEOUT(!m_frames.isEmpty(), 10000);
    QCOMPARE(::kill(pid_t(pid), signalNumber), 0);
    const Run r = finish(p);
    QCOMPARE(p->state(), QProcess::NotRunning);
    if (endsBySignal) {
        // Ended by the signal, as a shell and a supervisor see it.
        QCOMPARE(p->exitStatus(), QProcess::CrashExit);
        QCOMPARE(p->exitCode(), signalNumber);
        QVERIFY2(r.err.contains(QStringLiteral("stopped by %1").arg(signalName(signalNumber))),
                 qPrintable(r.err));
    } else {
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }
    // A monitor may have printed its "no answer" line before the signal; other runs print nothing.
    if (command != QStringList{"monitor"})
        QCOMPARE(r.out, QString());

    // No lock of the run's is left behind under the port's name. The folders
    // are everyone's and the name is the pseudo-terminal's number, which other
    // programs had before (a killed one leaves its file): only the run's own
    // process id in a file counts.
    QString name = m_board->portPath();
    name.remove(QRegularExpression(QStringLiteral("^/dev/")));
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const QString &dir : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"),
                               QStringLiteral("/tmp"), QDir::tempPath()}) {
        QFile lock(dir + QStringLiteral("/LCK..") + name);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        // A file that cannot be read as a number gives 0, which is never the run's id, so only
        // this run's own lock fails the test.
        const qint64 holder = lock.readLine().trimmed().toLongLong();
        QVERIFY2(holder != pid, qPrintable(lock.fileName()));
    }
    // The device-keyed lock must be gone too, and a new run must get the port at once.
    const QString deviceLock = PortLock::lockFilePath(m_board->portPath());
    QVERIFY(!deviceLock.isEmpty());
    QVERIFY2(!QFile::exists(deviceLock), qPrintable(deviceLock));
    const Run next = run({"info"});
    QCOMPARE(next.code, 0);
}

void TestQvdctl::lateAnswersAreCounted_data() {
    QTest::addColumn<bool>("json");
    QTest::newRow("json results") << true;
    QTest::newRow("trace") << false;
}

// An answer delay of 150 ms against a 100 ms time-out puts each answer past the time-out.
void TestQvdctl::lateAnswersAreCounted() {
    // Each answer comes after the time-out but while the line is still held for
    // it: dropped and counted as late. Then the board answers in time again.
    QFETCH(bool, json);
    SimSettings slow;
    slow.answerDelayMs = 150;
    startBoard(slow);
    QSignalSpy written(m_board.get(), &SimulatorHost::bytesWritten);
    QProcess *p = start({"monitor", "--interval", "20", "--timeout", "100",
                         json ? QStringLiteral("--json") : QStringLiteral("--trace")});
    QString out;
    const auto lines = [&] {
        out += QString::fromUtf8(p->readAllStandardOutput());
        return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    // Two answers sent by the board mean at least two late ones are on record before the board is
    // made prompt again.
    QTRY_VERIFY_WITH_TIMEOUT(written.size() >= 2, 10000);
    m_board->setSettings(SimSettings{});
    // With prompt answers the next change prints the status: two lines in all.
    QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 2, 10000); // "no answer", then the status
    p->terminate();
    const Run r = finish(p);
    QCOMPARE(r.code, 0);

    // The counters come from the second JSON line, or from the last stderr line of a trace.
    quint64 requests = 0, answers = 0, timeouts = 0, late = 0;
    if (json) {
        const QJsonObject status = QJsonDocument::fromJson(lines()[1].toUtf8()).object();
        QCOMPARE(status.value("acceptor").toInt(), 3);
        const QJsonObject counters = status.value("counters").toObject();
        requests = counters.value("requests").toInteger();
        answers = counters.value("answers").toInteger();
        timeouts = counters.value("timeouts").toInteger();
        late = counters.value("late").toInteger();
    } else {
        const QStringList err = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!err.isEmpty());
        static const QRegularExpression counters(QStringLiteral(
            R"(^counters: requests (\d+), answers (\d+), timeouts (\d+), late (\d+), crcErrors 0, )"
            R"(unmatched 0, dropped 0, echoes 0$)"));
        // Only the last stderr line is matched, the counters printed when the run ends; the other
        // counters must all be 0.
        const QRegularExpressionMatch m = counters.match(err.last());
        QVERIFY2(m.hasMatch(), qPrintable(err.last()));
        requests = m.captured(1).toULongLong();
        answers = m.captured(2).toULongLong();
        timeouts = m.captured(3).toULongLong();
        late = m.captured(4).toULongLong();
    }
    // Each late answer follows a time-out of the same request, so timeouts can never be fewer than
    // late answers.
    QVERIFY2(late >= 1, qPrintable(r.err));
    QVERIFY(timeouts >= late);
    QVERIFY(answers >= 1);
    // Every request answered or timed out, but for one still on the line at the end.
    QVERIFY(requests >= answers + timeouts && requests <= answers + timeouts + 1);
}

void TestQvdctl::lateAnsweredWriteWasCarriedOut_data() {
    // The board answers 1100 ms after each request, qvdctl waits 1000 ms: the
    // answer comes inside the late window, so the write was carried out.
    QTest::addColumn<QStringList>("args");
    // The register read back from the board to see the write; 0 means the board's address instead.
    QTest::addColumn<int>("reg"); // the register that shows it; 0: the board's address
    QTest::addColumn<int>("value");
    QTest::newRow("write") << QStringList{"write", "1", "77"} << 1 << 77;
    QTest::newRow("pulse, JSON") << QStringList{"--json", "pulse", "vacuum", "30"} << 8 << 30;
    QTest::newRow("set-address") << QStringList{"set-address", "5"} << 0 << 5;
}

void TestQvdctl::lateAnsweredWriteWasCarriedOut() {
    QFETCH(QStringList, args);
    QFETCH(int, reg);
    QFETCH(int, value);
    SimSettings slow;
    // 1100 ms against a 1000 ms time-out: past the time-out but inside the late window.
    slow.answerDelayMs = 1100;
    startBoard(slow);
    const Run r = run(QStringList{"--timeout", "1000"} + args);
    // A late answer to a write still counts as success, exit 0.
    QVERIFY2(r.code == 0, qPrintable(r.err));
    if (reg > 0)
        QCOMPARE(int(m_board->board().reg(static_cast<std::uint16_t>(reg))), value);
    else
        QCOMPARE(int(m_board->board().address()), value);
    // Carried out late: said on stderr with the time and a time-out that fits.
    static const QRegularExpression warning(
        QStringLiteral(R"(warning: .*carried out .*after (\d+) ms.*--timeout (\d+))"));
    const QRegularExpressionMatch m = warning.match(r.err);
    QVERIFY2(m.hasMatch(), qPrintable(r.err));
    const int tookMs = m.captured(1).toInt();
    const int suggested = m.captured(2).toInt();
    // The suggestion must be above the time taken and a multiple of 100: for example, 1103 ms
    // taken with 1200 suggested passes.
    QVERIFY2(tookMs > 1000 && suggested > tookMs && suggested % 100 == 0, qPrintable(r.err));
    QVERIFY2(!r.err.contains(QLatin1String("no answer")), qPrintable(r.err));
    if (args.contains(QLatin1String("--json"))) {
        const QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8()).object();
        // The JSON result carries the same two numbers as the warning.
        QCOMPARE(json.value("late_answer_ms").toInt(), tookMs);
        QCOMPARE(json.value("suggested_timeout_ms").toInt(), suggested);
    } else if (reg == 0) {
        QVERIFY2(r.out.contains(QLatin1String("address: 1 -> 5")), qPrintable(r.out));
    }
}

void TestQvdctl::answerLeftInThePortIsNotTakenByTheNextRun() {
    // A slow board answers after the first run has given up; its answer waits in
    // the port until the next run opens it, and fits that run's read in shape.
    SimSettings slow;
    // 1500 ms is far beyond the first run's 100 ms time-out.
    slow.answerDelayMs = 1500;
    startBoard(slow);
    QSignalSpy written(m_board.get(), &SimulatorHost::bytesWritten);

    const Run first = run({"--timeout", "100", "info"});
    QCOMPARE(first.code, 1);
    QVERIFY2(first.err.contains(QLatin1String("no answer from address 1")), qPrintable(first.err));
    // The spy shows the board has written its answer into the port before the second run opens it.
    QTRY_VERIFY_WITH_TIMEOUT(!written.isEmpty(), 5000); // the answer to register 100 is in the port

    // Register 8 holds 60 from `startBoard`. Printing 60 and not the leftover answer shows the
    // second run did not take the stale bytes.
    const Run second = run({"--timeout", "3000", "read", "8"});
    QCOMPARE(second.out, QStringLiteral("60\n"));
    QCOMPARE(second.code, 0);
    // Exactly the two requests, so the second run did not have to ask again.
    QCOMPARE(framesText(m_frames),
             QStringLiteral("01 03 00 64 00 01 C5 D5 | 01 03 00 08 00 01 05 C8"));
}

void TestQvdctl::lateAnswerStaysWithTheRunThatAsked() {
    // A board slower than the time-out: the run that gave up holds the port
    // until the late answer is in, so the next run's read of another register
    // can never print it.
    SimSettings slow;
    // 350 ms against a 200 ms time-out: each first run gives up, then holds the port until the
    // answer is in.
    slow.answerDelayMs = 350;
    startBoard(slow);
    // Three rounds, so one lucky order of events cannot pass the test alone.
    for (int round = 0; round < 3; ++round) {
        const Run first = run({"--timeout", "200", "read", "8"});
        QCOMPARE(first.code, 1);
        const Run second = run({"--timeout", "200", "read", "9"});
        // 60 is register 8's value, the answer the first run asked for; the second run reads
        // register 9.
        QVERIFY2(second.out != QLatin1String("60\n"), qPrintable(second.out));
        // The second run also meets the slow board, so it too times out.
        QCOMPARE(second.code, 1);
    }
}

void TestQvdctl::flashUploadsAndReadsTheNewVersion_data() {
    QTest::addColumn<int>("firmwareBytes");
    QTest::addColumn<int>("blocks");
    QTest::newRow("one block") << 4 << 1;
    // 65531 bytes need 512 blocks of 128, since 512 × 128 = 65536, and the last block is padded
    // with 5 bytes.
    QTest::newRow("65,535-byte file") << 65531 << 512;
}

void TestQvdctl::flashUploadsAndReadsTheNewVersion() {
    QFETCH(int, firmwareBytes);
    QFETCH(int, blocks);
    const QByteArray image = qvd::firmwareBytes(firmwareBytes);
    const QString path = m_dir.filePath(QStringLiteral("new.qvx"));
    QVERIFY(qvd::writeFirmwareFile(path, image));

    // `--yes` skips the prompt, which would only be asked on a terminal anyway.
    const Run r = run({"flash", path, "--yes"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.endsWith(
                 QLatin1String("previous firmware: 0.04\nfirmware: 0.05\nmode: modbus (0)\n")),
             qPrintable(r.out));
    // "block" stands alone for one block, "blocks" for more.
    QVERIFY2(
        r.out.startsWith(QStringLiteral("flash: %1 %2, %3 bytes in ")
                             .arg(blocks)
                             .arg(blocks == 1 ? QStringLiteral("block") : QStringLiteral("blocks"))
                             .arg(firmwareBytes)),
        qPrintable(r.out));
    // English only: the window's Polish words stay in the window.
    QVERIFY2(!r.err.contains(QLatin1String("Aktualizacja")), qPrintable(r.err));
    QVERIFY2(!r.err.contains(QLatin1String("ZASILANIA")), qPrintable(r.err));
    // The warning stands once: not repeated when the upload begins.
    QCOMPARE(r.err.count(QLatin1String("do not switch the board off")), 1);
    QVERIFY2(r.err.contains(QLatin1String("upload finished")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("flash: %1/%1 blocks").arg(blocks)), qPrintable(r.err));
    // Piped, the progress ends at 100 %, never at the last block's 99 %.
    QVERIFY2(r.err.contains(QStringLiteral("flash: %1/%1 blocks, 100%").arg(blocks)),
             qPrintable(r.err));
    QVERIFY2(!r.err.contains(QStringLiteral("flash: %1/%1 blocks, 99%").arg(blocks)),
             qPrintable(r.err));

    // The board stores whole blocks. The image is padded with 0xFF up to a multiple of 128: 4
    // bytes get 124 bytes of padding.
    QByteArray expected = image;
    expected.append(QByteArray(blocks * 128 - firmwareBytes, '\xFF'));
    QCOMPARE(m_board->board().bootImage(), expected);
    QCOMPARE(m_board->board().firmwareVersion(), 5);
    // The version read, the restart request, the blocks (a block resent when
    // its "!" came after the wait, on a busy machine), the finish frame once,
    // the version read once the board is back.
    QVERIFY(m_frames.size() >= blocks + 4);
    QCOMPARE(spacedHex(m_frames[0]), QStringLiteral("01 03 00 64 00 01 C5 D5"));
    QCOMPARE(spacedHex(m_frames[1]), QStringLiteral("01 10 00 64 00 01 02 00 01 6F B4"));
    const QByteArray finish = QByteArray::fromHex("4D66014BFF");
    const qsizetype finishAt = m_frames.indexOf(finish);
    // Two frames come before the first block, so the finish frame stands at least `blocks + 2` in.
    QVERIFY2(finishAt >= blocks + 2, qPrintable(QString::number(finishAt)));
    QCOMPARE(m_frames.count(finish), 1);
    // Every frame between the restart and the finish is a block frame, resends included.
    for (qsizetype i = 2; i < finishAt; ++i)
        QVERIFY2(m_frames[i].startsWith(QByteArray::fromHex("4D65")),
                 qPrintable(spacedHex(m_frames[i])));
    QCOMPARE(spacedHex(m_frames.last()), QStringLiteral("01 03 00 64 00 01 C5 D5"));
}

void TestQvdctl::flashWithoutAcknowledgementFails_data() {
    QTest::addColumn<QStringList>("options"); // before the command
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << QStringList{} << false;
    // A failed upload has no result: stdout stays empty in JSON mode too.
    QTest::newRow("json") << QStringList{"--json"} << true;
}

void TestQvdctl::flashWithoutAcknowledgementFails() {
    // In-process, on a fake port and a fake clock: the board takes the restart
    // and every copy of the block, but none of its "!" reaches the line, so the
    // ten resends' acknowledgement time-outs pass in simulated time.
    QFETCH(QStringList, options);
    QFETCH(bool, json);
    const QString path = m_dir.filePath(QStringLiteral("small.qvx"));
    QVERIFY(writeFileBytes(path, golden::kFourByteFirmware));
    const Result<ParsedCommandLine> parsedLine = parseCommandLine(
        QStringList{"qvdctl", "--port", "fake"} + options + QStringList{"flash", path, "-y"});
    QVERIFY(parsedLine.ok());
    const ParsedCommandLine &parsed = parsedLine.value();
    QCOMPARE(parsed.invocation.global.json, json);
    Result<std::unique_ptr<Job>> made = makeJob(parsed.invocation);
    QVERIFY(made.ok());
    const std::unique_ptr<Job> job = std::move(made.value());

    SimSettings deaf;
    // A value of 1 drops every acknowledgement, so no block is ever acknowledged.
    deaf.dropEveryNthAck = 1;
    BoardSimulator board(deaf);
    auto link = std::make_unique<FakeSerialLink>();
    FakeSerialLink &port = *link;
    FakeClock clock;
    SimulatedLine line(port, clock, board);
    bool uploadFound = false;
    std::int64_t endedAtMs = -1;
    std::int64_t lastCopyAtMs = -1;  // the last copy of the block
    std::int64_t readAfterAtMs = -1; // the version read after the failure
    QList<int> codes;
    QList<QByteArray> frames; // what qvdctl wrote to the port
    Run r;
    {
        CaughtStream out(STDOUT_FILENO);
        CaughtStream err(STDERR_FILENO);
        Console console(json);
        Session session(parsed.invocation.global, console, std::move(link), clock);
        QObject::connect(&session, &Session::ended, &session,
                         [&codes](int code) { codes.append(code); });
        // Each copy of the block moves this time on, so it ends as the last copy's time.
        QObject::connect(&session.board(), &BoardSession::bootFrameSent, &session,
                         [&](const QByteArray &) { lastCopyAtMs = clock.nowMs(); });
        QObject::connect(&session.board(), &BoardSession::requestSent, &session,
                         [&](const Request &request) {
                             // Only a read after some copy has gone counts, which skips the
                             // version read before the restart.
                             if (request.function == Function::ReadHolding && lastCopyAtMs >= 0)
                                 readAfterAtMs = clock.nowMs();
                         });
        job->run(session);
        SimulatedTime time(clock, &line);
        // The upload must exist once `run` has returned; otherwise `uploadFound` stays false and
        // the test fails on it.
        uploadFound = runFlashJob(*job, session, time);
        if (uploadFound) {
            // The run ends once the late window of its last read has passed.
            time.add([] { QCoreApplication::sendPostedEvents(); }, [] { return -1; });
            time.runUntil([&codes] { return !codes.isEmpty(); }, 10000);
        }
        endedAtMs = clock.nowMs();
        frames = port.written; // the port goes with the session
        // ended() comes from the event loop, as the program's exit does.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        r.out = out.text();
        r.err = err.text();
        // Both streams were really caught, so the texts above are what the run wrote.
        QVERIFY(out.caught());
        QVERIFY(err.caught());
    }
    QVERIFY(uploadFound);
    QCOMPARE(codes.size(), 1);
    r.code = codes.first();

    QCOMPARE(r.code, 5);
    QVERIFY2(!r.err.contains(QLatin1String("Brak odpowiedzi")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("no answer from the board, the upload failed")),
             qPrintable(r.err));
    // Asked once more at once, the board in its bootloader does not answer.
    QVERIFY2(r.err.contains(QStringLiteral("upload failed at block 1 of 1 (no acknowledgement "
                                           "after all %1 resends); no board answers at address "
                                           "1 now: the board may wait in its bootloader")
                                .arg(FirmwareUpload::kUploadResends)),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("flash --force")), qPrintable(r.err));
    // No result; with --json the failure as one object.
    if (json) {
        const QJsonObject failure = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(failure.value("exit_code").toInt(), 5);
        QCOMPARE(failure.value("error").toObject().value("kind").toString(),
                 QStringLiteral("upload-failed"));
        QVERIFY(r.err.contains(failure.value("error").toObject().value("message").toString()));
    } else {
        QCOMPARE(r.out, QString());
    }
    // The version read, the restart request, the block and its ten resends,
    // all alike, no finish frame, and the version read after the failure.
    QCOMPARE(frames.size(), 14);
    QCOMPARE(frames.first(), golden::kReadVersion);
    QCOMPARE(frames[1], golden::kRestart);
    // Every copy from the first resend to the last is byte for byte the first copy.
    for (int i = 3; i < frames.size() - 1; ++i)
        QCOMPARE(frames[i], frames[2]);
    QCOMPARE(spacedHex(frames[2].first(4)), QStringLiteral("4D 65 81 00"));
    QCOMPARE(frames.last(), golden::kReadVersion);
    // The board got all 11 copies, finished no upload, and is left in its bootloader.
    QCOMPARE(board.bootBlocksReceived(), FirmwareUpload::kUploadResends + 1);
    QCOMPARE(board.bootUploadsFinished(), 0);
    QVERIFY(board.inBootloader());
    // The ten acknowledgement time-outs of a second each went by on the fake clock.
    QVERIFY2(endedAtMs >= (FirmwareUpload::kUploadResends + 1) * 1000,
             qPrintable(QString::number(endedAtMs)));
    // The failure a second after the last copy, the board asked a second later.
    QCOMPARE(readAfterAtMs - lastCopyAtMs,
             UploadMachine::kAckTimeoutMs + FirmwareUpload::kRestAfterEnd.count());
}

void TestQvdctl::flashTimesTheBlocksWithTheirResends() {
    // In-process, on a fake clock: the only block's first copy is lost, so it
    // is acknowledged after its resend, a second on. The result counts that
    // second, in one block's words.
    const QString path = m_dir.filePath(QStringLiteral("resent.qvx"));
    QVERIFY(writeFileBytes(path, golden::kFourByteFirmware));
    const Result<ParsedCommandLine> parsedLine =
        parseCommandLine({"qvdctl", "--port", "fake", "flash", path, "-y"});
    QVERIFY(parsedLine.ok());
    Result<std::unique_ptr<Job>> made = makeJob(parsedLine.value().invocation);
    QVERIFY(made.ok());
    const std::unique_ptr<Job> job = std::move(made.value());

    SimSettings lossy;
    // The block at index 0, the only one, loses its first copy.
    lossy.loseFirstCopyOfBlock = 0;
    BoardSimulator board(lossy);
    auto link = std::make_unique<FakeSerialLink>();
    FakeSerialLink &port = *link;
    FakeClock clock;
    SimulatedLine line(port, clock, board);
    QList<int> codes;
    int copies = 0;
    Run r;
    {
        CaughtStream out(STDOUT_FILENO);
        CaughtStream err(STDERR_FILENO);
        Console console(false);
        Session session(parsedLine.value().invocation.global, console, std::move(link), clock);
        QObject::connect(&session, &Session::ended, &session,
                         [&codes](int code) { codes.append(code); });
        job->run(session);
        SimulatedTime time(clock, &line);
        runFlashJob(*job, session, time);
        // Block frames are counted by their leading bytes: the lost copy and its resend.
        for (const QByteArray &frame : std::as_const(port.written))
            copies += frame.startsWith(QByteArray::fromHex("4D65")) ? 1 : 0;
        QCoreApplication::sendPostedEvents();
        r.out = out.text();
        r.err = err.text();
    }
    // Exactly one `ended`, with code 0: the resend was acknowledged.
    QCOMPARE(codes, QList<int>{0});
    QCOMPARE(copies, 2);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^flash: 1 block, 4 bytes in (\\d+\\.\\d\\d) s\n"))
            .match(r.out);
    QVERIFY2(m.hasMatch(), qPrintable(r.out));
    const double seconds = m.captured(1).toDouble();
    // The lost copy costs the acknowledgement wait before the resend, so the time falls in [1.00,
    // 2.00) s.
    QVERIFY2(seconds >= 1.0 && seconds < 2.0, qPrintable(m.captured(1)));
}

void TestQvdctl::flashWaitsForTheBoard_data() {
    QTest::addColumn<QString>("board"); // after the upload: "silent", "slow" or "up after 2 s"
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // The least time, in ms on the fake clock, from the first version read after the upload to the
    // session's finish.
    QTest::addColumn<int>("waitedMs"); // from the first version read to the end, at least
    QTest::newRow("silent") << "silent" << 1
                            << "the upload finished, but the board has not answered for 15 s "
                               "since; check its power and try qvdctl info"
                            << 15000;
    QTest::newRow("answers later than the time-out")
        << "slow" << 1
        << "the upload finished and the board answers, but later than the time-out of 200 ms "
           "(an answer took 500 ms)"
        << 15000;
    QTest::newRow("up after 2 s") << "up after 2 s" << 0 << "" << 2000;
}

void TestQvdctl::flashWaitsForTheBoard() {
    // In-process, on a fake clock: after the upload the board is silent, slow,
    // or starts late; the wait for it runs in simulated time.
    QFETCH(QString, board);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(int, waitedMs);
    const QString path = m_dir.filePath(QStringLiteral("comeback.qvx"));
    // The firmware is written with QFile directly, the same bytes the other in-process tests use.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(golden::kFourByteFirmware);
    file.close();
    const Result<ParsedCommandLine> parsedLine =
        parseCommandLine({"qvdctl", "--port", "fake", "--timeout", "200", "flash", path, "-y"});
    QVERIFY(parsedLine.ok());
    Result<std::unique_ptr<Job>> made = makeJob(parsedLine.value().invocation);
    QVERIFY(made.ok());
    const std::unique_ptr<Job> job = std::move(made.value());

    BoardSimulator sim;
    auto link = std::make_unique<FakeSerialLink>();
    FakeSerialLink &port = *link;
    FakeClock clock;
    SimulatedLine line(port, clock, sim);
    QList<int> codes;
    std::int64_t firstReadMs = -1;
    std::int64_t endMs = -1;
    Run r;
    {
        CaughtStream out(STDOUT_FILENO);
        CaughtStream err(STDERR_FILENO);
        Console console(false);
        Session session(parsedLine.value().invocation.global, console, std::move(link), clock);
        QObject::connect(&session, &Session::ended, &session,
                         [&codes](int code) { codes.append(code); });
        // Each version read after the upload finds the board as the row says;
        // the one before the restart request finds it running.
        bool uploaded = false;
        QObject::connect(&session.board(), &BoardSession::bootFrameSent, &session,
                         [&uploaded](const QByteArray &) { uploaded = true; });
        QObject::connect(&session.board(), &BoardSession::requestSent, &session,
                         [&](const Request &request, const QByteArray &) {
                             if (request.function != Function::ReadHolding || !uploaded)
                                 return;
                             if (firstReadMs < 0)
                                 firstReadMs = clock.nowMs();
                             // Settings are set anew on each read. "up after 2 s" stays silent
                             // until 2000 ms have passed since the first read after the upload;
                             // "slow" answers 500 ms late.
                             SimSettings s = sim.settings();
                             s.silent = board == QLatin1String("silent") ||
                                        (board == QLatin1String("up after 2 s") &&
                                         clock.nowMs() - firstReadMs < 2000);
                             s.answerDelayMs = board == QLatin1String("slow") ? 500 : 0;
                             sim.setSettings(s);
                         });
        job->run(session);
        auto *upload = job->findChild<FirmwareUpload *>();
        // The run ends once the line is idle: a late answer's window first.
        while (upload && codes.isEmpty() && clock.nowMs() < 120000) {
            // `finished()` comes before `ended`: the late window of the last answer lies between
            // them, and `endMs` is taken at the first.
            if (session.finished() && endMs < 0)
                endMs = clock.nowMs();
            auto *comeBack = job->findChild<BoardComeBack *>();
            auto *pause = job->findChild<ClockPause *>();
            // Bytes due now are exchanged before the next wake is computed, and again after the
            // clock has moved.
            line.exchange();
            const std::int64_t next = earliestWake(
                {upload->nextWakeMs(), pause->nextWakeMs(), line.nextEventMs(),
                 session.board().nextWakeMs(), comeBack ? comeBack->nextWakeMs() : -1});
            // At least 1 ms per turn, so a past wake or -1 cannot stall the loop.
            clock.advance(std::max<std::int64_t>(next - clock.nowMs(), 1));
            line.exchange();
            session.board().poll();
            upload->poll();
            pause->poll();
            if (comeBack)
                comeBack->poll();
            QCoreApplication::sendPostedEvents();
        }
        if (endMs < 0)
            endMs = clock.nowMs();
        r.out = out.text();
        r.err = err.text();
    }
    QCOMPARE(codes, QList<int>{code});
    QVERIFY(firstReadMs >= 0);
    // For example, "silent" must span at least 15000 ms and under 16000 ms.
    QVERIFY2(endMs - firstReadMs >= waitedMs, qPrintable(QString::number(endMs - firstReadMs)));
    QVERIFY2(endMs - firstReadMs < 16000, qPrintable(QString::number(endMs - firstReadMs)));
    // A board up after 2 s succeeds: the result comes with the old and new firmware, and stderr
    // shows the wait.
    if (code == 0) {
        QVERIFY2(r.out.startsWith(QLatin1String("flash: 1 block, 4 bytes in ")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QLatin1String("previous firmware: 0.04\nfirmware: 0.05\n")),
                 qPrintable(r.out));
        QVERIFY2(r.err.contains(QLatin1String("waiting for the board to start again")),
                 qPrintable(r.err));
    } else {
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }
}

void TestQvdctl::flashGoesOnThroughOneSignal_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("times");
    // True: stderr's read side is closed before the signal, so the warning has nowhere to go.
    QTest::addColumn<bool>("stderrGone"); // the reader of stderr gone before the signal
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1 << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 1 << false;
    // An ssh session dropped: the hang-up, and nobody reads stderr any more.
    QTest::newRow("SIGHUP, stderr gone") << int(SIGHUP) << 1 << true;
    QTest::newRow("SIGHUP twice") << int(SIGHUP) << 2 << false;
    QTest::newRow("SIGINT twice") << int(SIGINT) << 2 << false;
}

void TestQvdctl::flashGoesOnThroughOneSignal() {
    // The first signal is refused with a warning and the upload goes on to its
    // end; a second one stops it and says what the board is left in.
    QFETCH(int, signalNumber);
    QFETCH(int, times);
    QFETCH(bool, stderrGone);
    // 24 blocks at 120 ms per acknowledgement take about 2.9 s, time enough for the signals to
    // come mid-upload.
    constexpr int kBlocks = 24;
    SimSettings slow; // each block a while, so that the signals come mid-upload
    slow.ackDelayMs = 120;
    startBoard(slow);
    const QByteArray image = qvd::firmwareBytes(kBlocks * 128);
    const QString path = m_dir.filePath(QStringLiteral("signalled.qvx"));
    QVERIFY(qvd::writeFirmwareFile(path, image));

    QProcess *p = start({"flash", path, "--yes"});
    // Two blocks in shows that the upload has started.
    QTRY_VERIFY_WITH_TIMEOUT(m_board->board().bootBlocksReceived() >= 2, 10000);
    // With no reader, the refusal text cannot be read, so it is not waited for.
    if (stderrGone)
        p->closeReadChannel(QProcess::StandardError);
    QString err;
    // Stderr read here is kept in `err`, since `finish` sees only what is still unread.
    const auto refused = [&] {
        err += QString::fromUtf8(p->readAllStandardError());
        return err.contains(QStringLiteral("%1 refused").arg(signalName(signalNumber)));
    };
    QCOMPARE(::kill(pid_t(p->processId()), signalNumber), 0);
    if (!stderrGone)
        QTRY_VERIFY_WITH_TIMEOUT(refused(), 10000);
    // The second signal goes only once the upload is seen still going, so it stops an unfinished
    // upload.
    if (times == 2) {
        QVERIFY2(m_board->board().bootBlocksReceived() < kBlocks, "the upload went on");
        QCOMPARE(::kill(pid_t(p->processId()), signalNumber), 0);
    }
    Run r = finish(p);
    // What was read early is put in front of the rest, making `r.err` the whole stderr.
    r.err.prepend(err);
    // Even a stopped upload exits normally: the signals are handled, and neither kills the
    // process.
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    if (times == 1) {
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // 24 × 128 bytes fill the blocks exactly, so the boot image is the file's image with no
        // padding.
        QCOMPARE(m_board->board().bootImage(), image);
        QVERIFY2(r.out.startsWith(QStringLiteral("flash: %1 blocks").arg(kBlocks)),
                 qPrintable(r.out));
        if (!stderrGone)
            QVERIFY2(r.err.contains(QLatin1String("upload finished")), qPrintable(r.err));
    } else {
        // An interrupted upload exits with 5 and leaves the board in its bootloader with fewer
        // blocks than the file has.
        QCOMPARE(r.code, 5);
        QVERIFY2(r.err.contains(QStringLiteral("upload interrupted by %1; the board stays in its "
                                               "bootloader")
                                    .arg(signalName(signalNumber))),
                 qPrintable(r.err));
        QVERIFY(m_board->board().bootBlocksReceived() < kBlocks);
        QVERIFY(m_board->board().inBootloader());
    }
}

void TestQvdctl::flashRefusesABadFile() {
    const QString path = m_dir.filePath(QStringLiteral("bad.qvx"));
    QVERIFY(writeFileBytes(path, QByteArray::fromHex("71767801020304 7C"))); // wrong check byte

    const Run r = run({"flash", path, "--yes"});
    // A damaged file exits with 4 before the port is used: no frame reached the board.
    QCOMPARE(r.code, 4);
    QVERIFY2(r.err.contains(QStringLiteral("%1: the file is damaged").arg(path)),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("its check byte does not match")), qPrintable(r.err));
    QVERIFY(m_frames.isEmpty());
}

void TestQvdctl::flashRefusesWhatIsNoFile_data() {
    // A bare name is made under the test's directory. An absolute one such as /dev/null is used as
    // it stands, since `QDir::filePath` leaves absolute paths unchanged.
    QTest::addColumn<QString>("name"); // under the test's directory, or a device
    QTest::addColumn<QString>("what");
    // A FIFO with no writer would hold the open for good: refused without opening it.
    QTest::newRow("FIFO") << "firmware-fifo.qvx"
                          << "a FIFO (named pipe)";
    QTest::newRow("directory") << "firmware-folder.qvx"
                               << "a directory";
    QTest::newRow("/dev/null") << "/dev/null"
                               << "a character device";
}

void TestQvdctl::flashRefusesWhatIsNoFile() {
    QFETCH(QString, name);
    QFETCH(QString, what);
    const QString path = QDir(m_dir.path()).filePath(name);
    // The FIFO is made only if it does not exist yet, because the directory may keep it from an
    // earlier run.
    if (name.endsWith(QLatin1String("fifo.qvx")) && !QFile::exists(path))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    if (name.endsWith(QLatin1String("folder.qvx")))
        QVERIFY(QDir(m_dir.path()).mkpath(name));

    const Run r = run({"flash", path, "--yes"});
    QCOMPARE(r.code, 4);
    // Each kind of path is named in words, and the file is refused as not regular, with exit 4.
    QVERIFY2(r.err.contains(QStringLiteral("Cannot open %1: it is %2").arg(path, what)),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("not a regular file")), qPrintable(r.err));
    QVERIFY(m_frames.isEmpty());
}

void TestQvdctl::flashAnsweredAtThePrompt_data() {
    QTest::addColumn<QByteArray>("answer"); // typed at the terminal
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");

    // Declining sends nothing and says so with its own code; the board is as it was.
    QTest::newRow("n") << QByteArray("n\n") << 6 << "upload not confirmed; nothing was sent";
    QTest::newRow("Enter alone") << QByteArray("\n") << 6 << "nothing was sent";
    QTest::newRow("nie") << QByteArray("nie\n") << 6 << "nothing was sent";
    QTest::newRow("y") << QByteArray("y\n") << 0 << "upload finished";
}

void TestQvdctl::flashAnsweredAtThePrompt() {
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    QFETCH(QString, err);
    const QString path = writeFirmwareFile(QStringLiteral("prompted.qvx"), 4);
    QVERIFY(!path.isEmpty());
    // The prompt is only asked on a terminal: stdin is a pseudo-terminal's side.
    PtyPair terminal;
    QVERIFY2(terminal.error().isEmpty(), qPrintable(terminal.error()));
    QCOMPARE(::write(terminal.masterFd(), answer.constData(), size_t(answer.size())),
             ssize_t(answer.size()));

    const Run r = finish(
        start({"flash", path}, [&](QProcess &p) { p.setStandardInputFile(terminal.slavePath()); }));
    QVERIFY2(r.err.contains(QLatin1String("[y/N]")), qPrintable(r.err));
    QVERIFY2(r.err.contains(err), qPrintable(r.err));
    QCOMPARE(r.code, code);
    // The warning comes with the question, and not again when the upload starts.
    QCOMPARE(r.err.count(QLatin1String("do not switch the board off")), 1);
    // Declined: no frame went out, the firmware is still 0.04, and stdout is empty.
    if (code != 0) {
        QVERIFY(m_frames.isEmpty());
        QCOMPARE(m_board->board().firmwareVersion(), 4);
        QCOMPARE(r.out, QString());
    } else {
        QCOMPARE(m_board->board().firmwareVersion(), 5);
    }
}

void TestQvdctl::flashAsksTheBoardFirst_data() {
    QTest::addColumn<bool>("bootloader"); // the board restarted into its bootloader first
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Frames as TX trace lines, since the expected frames are taken from stderr.
    QTest::addColumn<QStringList>("frames"); // the run's first frames, all of them on failure

    // Built with `withCrc`, so it matches the traced frame byte for byte.
    const QString readAt5 =
        traceLineText(kTracePrefixTx, withCrc(QByteArray::fromHex("05 03 00 64 00 01")));
    const QString readAt1 = traceLineText(kTracePrefixTx, golden::kReadVersion);
    const QString restart = traceLineText(kTracePrefixTx, golden::kRestart);
    QTest::newRow("no board at the address")
        << false << QStringList{"--address", "5"} << 1
        << "no board answers at address 5; nothing was sent" << QStringList{readAt5};
    // A bootloader answers no request: without --force the upload does not begin.
    QTest::newRow("board in its bootloader")
        << true << QStringList{} << 1 << "no board answers at address 1; nothing was sent"
        << QStringList{readAt1};
    // With `--force` the run does not ask first: its first frame is the restart.
    QTest::newRow("board in its bootloader, --force")
        << true << QStringList{"--force"} << 0 << "upload finished" << QStringList{restart};
    QTest::newRow("board at the address")
        << false << QStringList{} << 0 << "upload finished" << QStringList{readAt1, restart};
}

void TestQvdctl::flashAsksTheBoardFirst() {
    QFETCH(bool, bootloader);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QStringList, frames);
    const QString path = writeFirmwareFile(QStringLiteral("asked.qvx"), 4);
    QVERIFY(!path.isEmpty());
    // `reset` leaves the board in its bootloader, which the simulator's state confirms before the
    // flash run.
    if (bootloader) {
        QCOMPARE(run({"reset"}).code, 0);
        QVERIFY(m_board->board().inBootloader());
    }

    // The frames are taken from this run's trace, not from `m_frames`, which also holds the reset
    // run's frame.
    const Run r = run(QStringList{"--trace", "--timeout", "200"} + args +
                      QStringList{"flash", path, "--yes"});
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    const QStringList sent = tracedFrames(r.err);
    if (code == 0) {
        // On success only the start of the traced frames is compared; the blocks and later reads
        // follow.
        QCOMPARE(sent.mid(0, frames.size()), frames);
        QCOMPARE(m_board->board().firmwareVersion(), 5);
        return;
    }
    // Only the version read went out: no restart request, no block.
    QCOMPARE(sent, frames);
    QVERIFY2(r.err.contains(QLatin1String("qvdctl scan")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("--force")), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(m_board->board().bootBlocksReceived(), 0);
    QCOMPARE(m_board->board().firmwareVersion(), 4);
    // A run that found no board leaves a running board as it was, outside its bootloader.
    if (!bootloader)
        QVERIFY(!m_board->board().inBootloader());
}

void TestQvdctl::flashSaysWhatTheBoardDoes_data() {
    QTest::addColumn<QByteArray>("versionAnswer"); // to every read of register 100
    QTest::addColumn<bool>("restarts");            // into a bootloader that answers nothing
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // The number of frames the run wrote, counted from `r.frames`.
    QTest::addColumn<int>("frames"); // written in all

    const QString failed = QStringLiteral("upload failed at block 1 of 1 (no acknowledgement "
                                          "after all %1 resends); ")
                               .arg(FirmwareUpload::kUploadResends);
    // The version read, the restart request, the block and its resends, the version read.
    const int uploadFrames = 2 + FirmwareUpload::kUploadResends + 1 + 1;
    QTest::newRow("firmware ignores the restart")
        << golden::kVersion004Mode0 << false << 5
        << failed + "the board answers at address 1 with firmware 0.04: its firmware runs, "
                    "nothing changed"
        << uploadFrames;
    // An exception answer comes from a board that runs: the upload goes on.
    QTest::newRow("board refuses the read")
        << golden::kIllegalAddress << false << 5
        << failed + "the board answers at address 1: its firmware runs, nothing changed"
        << uploadFrames;
    QTest::newRow("bootloader never acknowledges")
        << golden::kVersion004Mode0 << true << 5
        << failed + "no board answers at address 1 now: the board may wait in its bootloader"
        << uploadFrames;
    // An answer that cannot be read is no board: nothing more is sent.
    QTest::newRow("answer with a wrong CRC")
        << QByteArray::fromHex("01 03 02 04 00 BA 85") << false << 1
        << "no board answers at address 1; nothing was sent (what came back to the read of "
           "register 100 could not be read: its CRC is wrong; received 01 03 02 04 00 BA 85"
        << 1;
}

void TestQvdctl::flashSaysWhatTheBoardDoes() {
    // In-process, on a fake clock, against a board answering as the row says.
    QFETCH(QByteArray, versionAnswer);
    QFETCH(bool, restarts);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(int, frames);
    const QString path = m_dir.filePath(QStringLiteral("told.qvx"));
    QVERIFY(writeFileBytes(path, golden::kFourByteFirmware));

    auto link = std::make_unique<FakeSerialLink>();
    FakeClock clock;
    // The scripted board is added to the time through `more`. No simulated line is given, so the
    // scripted board alone answers.
    ScriptedBoard board(*link, clock, versionAnswer, restarts);
    const InProcessRun r =
        runInProcess({"flash", path, "-y"}, std::move(link), clock, nullptr,
                     [&board](SimulatedTime &time, Session &) { time.add(board); });
    QCOMPARE(r.run.code, code);
    QVERIFY2(r.run.err.contains(message), qPrintable(r.run.err));
    // A failed flash prints no result on stdout.
    QCOMPARE(r.run.out, QString());
    QCOMPARE(r.frames.size(), frames);
    QCOMPARE(r.frames.first(), golden::kReadVersion);
    // Every failed upload shows the restart second and a version read last.
    if (code == 5) {
        QCOMPARE(r.frames[1], golden::kRestart);
        QCOMPARE(r.frames.last(), golden::kReadVersion);
    }
}

void TestQvdctl::flashAsksBeforeTheRestart_data() {
    // The board at address 1 on a fake clock, answering `delayMs` after a request.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("restarted");
    // `minMs` and `maxMs` bound the fake clock when the run has ended, the late window included.
    QTest::addColumn<int>("minMs"); // the run's length on the clock
    QTest::addColumn<int>("maxMs");
    QTest::newRow("no board at the address: known in 2 s")
        << QStringList{"--address", "5"} << 0 << false << 1500 << 2000;
    QTest::newRow("a board slower than the question's time-out is asked")
        << QStringList{} << 1200 << true << 0 << 120000;
    QTest::newRow("--timeout given: the question waits for it")
        << QStringList{"--address", "5", "--timeout", "3000"} << 0 << false << 9000 << 9500;
}

void TestQvdctl::flashAsksBeforeTheRestart() {
    QFETCH(QStringList, options);
    QFETCH(int, delayMs);
    QFETCH(bool, restarted);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    const QString path = m_dir.filePath(QStringLiteral("asked.qvx"));
    QVERIFY(writeFileBytes(path, golden::kFourByteFirmware));
    SimSettings settings;
    settings.answerDelayMs = delayMs;
    // Acknowledgements come at once, so that the clock's time is taken up by the question before
    // the restart.
    settings.ackDelayMs = 0;
    BoardSimulator sim(settings);
    auto link = std::make_unique<FakeSerialLink>();
    FakeSerialLink &port = *link;
    FakeClock clock;
    SimulatedLine line(port, clock, sim);
    const InProcessRun r =
        runInProcess(options + QStringList{"flash", path, "-y"}, std::move(link), clock, &line);
    // The clock read here has stopped where `runInProcess` ended the run.
    QVERIFY2(clock.nowMs() >= minMs && clock.nowMs() <= maxMs,
             qPrintable(QString::number(clock.nowMs())));
    QVERIFY(!r.frames.isEmpty());
    QCOMPARE(r.frames.contains(golden::kRestart), restarted);
    // No restart: exit 1 after the one version read, and the firmware is still 0.04.
    if (!restarted) {
        QCOMPARE(r.run.code, 1);
        QVERIFY2(
            r.run.err.contains(QStringLiteral("no board answers at address 5; nothing was sent")),
            qPrintable(r.run.err));
        QCOMPARE(r.frames.size(), 1);
        QCOMPARE(sim.firmwareVersion(), 4);
    }
}

void TestQvdctl::flashProgressCountsAcknowledgedBlocks_data() {
    QTest::addColumn<int>("lastAcknowledged"); // the board acknowledges no block after it
    QTest::addColumn<int>("code");
    // Per cent is cut, not rounded: 1/8 is 12.5 % and prints 12, 3/8 prints 37, 5/8 prints 62, 7/8
    // prints 87.
    QTest::addColumn<QList<QList<int>>>("steps"); // the progress lines: blocks, per cent

    QTest::newRow("every block") << 8 << 0
                                 << QList<QList<int>>{{1, 12}, {2, 25}, {3, 37}, {4, 50},
                                                      {5, 62}, {6, 75}, {7, 87}, {8, 100}};
    // The failed block shows in no progress line, neither its count nor its bytes.
    QTest::newRow("acknowledgements stop after block 2")
        << 2 << 5 << QList<QList<int>>{{1, 12}, {2, 25}};
    QTest::newRow("no acknowledgement at all") << 0 << 5 << QList<QList<int>>{};
}

void TestQvdctl::flashProgressCountsAcknowledgedBlocks() {
    // In-process, on a fake clock: eight blocks of 128 bytes, so that each
    // acknowledged block is an eighth of the firmware.
    QFETCH(int, lastAcknowledged);
    QFETCH(int, code);
    QFETCH(QList<QList<int>>, steps);
    const QString path = m_dir.filePath(QStringLiteral("eight.qvx"));
    QVERIFY(qvd::writeFirmwareFile(path, qvd::firmwareBytes(8 * 128)));

    BoardSimulator sim;
    auto link = std::make_unique<FakeSerialLink>();
    FakeSerialLink &port = *link;
    FakeClock clock;
    SimulatedLine line(port, clock, sim);
    const InProcessRun r = runInProcess(
        {"flash", path, "-y"}, std::move(link), clock, &line,
        [&sim, lastAcknowledged](SimulatedTime &, Session &session) {
            // From the first block past the last one acknowledged, every "!" is lost.
            QObject::connect(&session.board(), &BoardSession::bootFrameSent, &session,
                             [&sim, lastAcknowledged](const QByteArray &frame) {
                                 // The block's place is read from `frame[3]`, counted from 0 as
                                 // the rows read it. With 2, the third block's first copy turns
                                 // acknowledgements off, and they stay off, since nothing turns
                                 // them back on.
                                 if (frame.size() > 3 &&
                                     static_cast<std::uint8_t>(frame[1]) ==
                                         BootCommand::DataBlock &&
                                     static_cast<std::uint8_t>(frame[3]) >= lastAcknowledged) {
                                     SimSettings deaf = sim.settings();
                                     deaf.dropEveryNthAck = 1;
                                     sim.setSettings(deaf);
                                 }
                             });
        });
    QCOMPARE(r.run.code, code);
    QCOMPARE(progressSteps(r.run.err), steps);
    // The block named is counted from 1, so it is `lastAcknowledged + 1`, the one after the last
    // acknowledged block.
    if (code != 0)
        QVERIFY2(r.run.err.contains(
                     QStringLiteral("upload failed at block %1 of 8").arg(lastAcknowledged + 1)),
                 qPrintable(r.run.err));
}

void TestQvdctl::flashBarEndsWithTheUpload() {
    // Standard error on a terminal: the bar is redrawn in place while the
    // blocks go, and ends with the upload; the lines after it stand alone.
    const QString path = writeFirmwareFile(QStringLiteral("bar.qvx"), 4 * 128);
    QVERIFY(!path.isEmpty());
    PtyPair terminal;
    QVERIFY2(terminal.error().isEmpty(), qPrintable(terminal.error()));
    const int master = terminal.masterFd();
    // Non-blocking, so the read loop below ends once the terminal has been drained, instead of
    // waiting for more.
    QVERIFY(::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0);

    const Run r = finish(start({"flash", path, "--yes"},
                               [&](QProcess &p) { p.setStandardErrorFile(terminal.slavePath()); }));
    QCOMPARE(r.code, 0);
    QByteArray seen;
    char buffer[4096];
    // The program has already ended; its whole stderr is waiting in the terminal and is read in
    // 4096-byte pieces.
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, n);
    }
    const QString err = QString::fromUtf8(seen);
    const qsizetype finished = err.indexOf(QLatin1String("upload finished"));
    QVERIFY2(finished > 0, qPrintable(err));
    // The bar's own format, without the "flash:" prefix of piped lines, reached 4/4 and 100 %
    // before "upload finished".
    QVERIFY2(err.left(finished).contains(QLatin1String(" 4/4 blocks 100%")), qPrintable(err));
    // After the upload no more bar lines: the text that follows stands on its own.
    QVERIFY2(!err.mid(finished).contains(QLatin1String("blocks")), qPrintable(err));
    QVERIFY2(err.mid(finished).contains(QLatin1String("waiting for the board to start again")),
             qPrintable(err));
}

void TestQvdctl::resultThatCannotBeWrittenFails_data() {
    QTest::addColumn<QStringList>("args");
    // True: stdout is closed in the child. False: stdout is /dev/full, where every write fails
    // with "No space left on device".
    QTest::addColumn<bool>("closed"); // stdout closed; otherwise it is /dev/full
    QTest::addColumn<QString>("frames");
    QTest::addColumn<QString>("err");

    const QString info = QStringLiteral("01 03 00 64 00 01 C5 D5");
    QTest::newRow("info, disk full")
        << QStringList{"info"} << false << info << "No space left on device";
    QTest::newRow("json read, disk full")
        << QStringList{"--json", "read", "100"} << false << info << "No space left on device";
    QTest::newRow("write, stdout closed")
        << QStringList{"outputs", "1", "0"} << true << "01 10 00 03 00 01 02 00 01 67 A3"
        << "standard output is closed";
    QTest::newRow("monitor, stdout closed")
        << QStringList{"monitor", "--interval", "20"} << true << "01 03 00 01 00 07 55 C8"
        << "standard output is closed";
    // Help and version send nothing, so no frames are expected from them.
    QTest::newRow("help, disk full") << QStringList{"--help"} << false << ""
                                     << "standard output";
    QTest::newRow("version, stdout closed") << QStringList{"--version"} << true << ""
                                            << "standard output is closed";
}

void TestQvdctl::resultThatCannotBeWrittenFails() {
    QFETCH(QStringList, args);
    QFETCH(bool, closed);
    QFETCH(QString, frames);
    QFETCH(QString, err);
    // The modifier runs in the child before the program starts, so the program begins with stdout
    // closed.
    const Run r = finish(start(args, [closed](QProcess &p) {
        if (closed)
            p.setChildProcessModifier([] { ::close(STDOUT_FILENO); });
        else
            p.setStandardOutputFile(QStringLiteral("/dev/full"));
    }));
    QVERIFY2(r.err.contains(QLatin1String("qvdctl: cannot write")), qPrintable(r.err));
    QVERIFY2(r.err.contains(err), qPrintable(r.err));
    // A result that cannot be written exits with 7, whatever the command.
    QCOMPARE(r.code, 7);
    // The command was carried out; its result is what got lost.
    QCOMPARE(framesText(m_frames), frames);
}

// A core application without a GUI supplies the event loop the QTRY macros, signal spies and
// QProcess need.
QTEST_GUILESS_MAIN(TestQvdctl)
#include "tst_qvdctl.moc"
