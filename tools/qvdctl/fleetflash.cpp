/*
 * Uploads one firmware file to many boards: each port gets a Line, and every Line runs its boards
 * one after the other while all Lines run at once. run() checks the ports, the file and the report
 * path, asks for confirmation once, builds Lines and Boards, and starts each Line. Each board runs
 * in its own Console and Session, made by m_makeSession. When a board's session ends, boardEnded
 * records the outcome and a queued call starts the line's next board. Once every Line is done,
 * allEnded writes the report and finishes the main session with the worst exit code. All stderr
 * output first erases the terminal progress block and then redraws it.
 */
#include "fleetflash.h"

#include "firmwarewords.h"
#include "interruptwatcher.h"
#include "portlock.h"
#include "reportjob.h"

#include "board/wholefile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <csignal>

namespace qvd::ctl {

// One board of the run: where it is, what its upload learnt, how it ended.
struct FleetFlashJob::Board {
    QString port;
    int address = 0;
    BoardFlashFacts facts;
    bool started = false;
    std::int64_t startedMs = 0;
    std::int64_t endedMs = 0;
    // Boards that never start get 128 plus the stop signal instead, so allEnded sees an exit code
    // for every board.
    int exitCode = -1; // -1 while it runs or waits
    // Set by the tap's failure(); when empty at the end, boardEnded fills it from
    // failureKind(exitCode).
    QString kind;      // how it failed, in --json's words
    QString message;   // why it failed
};

// One port: its boards one after the other, the run of the current one, and
// what that run says (the tap of its console).
struct FleetFlashJob::Line final : ConsoleTap {
    Line(FleetFlashJob &fleet, QString port) : fleet(fleet), port(std::move(port)) {}

    // Notes from the board's session go to stderr prefixed with the port and address, and also
    // become "message" events.
    void note(const QString &text) override { fleet.say(*this, text); }
    // The board's result goes into its summary.
    void result(const QString &, const QJsonObject &) override {}
    // Only the current board takes the kind and message; boardEnded keeps a kind given here rather
    // than deriving one from the exit code.
    void failure(const QString &kind, const QString &message, int) override {
        if (current) {
            current->kind = kind;
            current->message = message;
        }
        fleet.say(*this, QStringLiteral("qvdctl: ") + message);
    }

    FleetFlashJob &fleet;
    QString port;
    // Not owned: the Boards live in FleetFlashJob::m_boards, and this holds them in address order.
    std::vector<Board *> boards;
    // Index of the next board to start; startNext treats 0 as "the line has not begun" and takes
    // the lock then.
    std::size_t next = 0;
    // Null between boards and after the last one; where(), showProgress and boardEnded all check
    // it.
    Board *current = nullptr;
    // The current board's run; the console outlives the session, the session the job.
    std::unique_ptr<Console> console;
    std::unique_ptr<Session> session;
    std::unique_ptr<Job> job;
    QString progress; // its progress line; empty when none
    // -1 so the first progress report, at tenth 0, always produces a plain line and an event.
    int lastTenth = -1;
    bool done = false;
    // The port's lock, held from the line's first board to its last, so that
    // no other run takes the port between two boards.
    PortLock lock;
};

FleetFlashJob::FleetFlashJob(QString path, QStringList ports, QList<int> addresses, bool yes,
                             bool force, QString reportPath)
    : m_path(std::move(path)), m_ports(std::move(ports)), m_addresses(std::move(addresses)),
      m_yes(yes), m_force(force), m_reportPath(std::move(reportPath)), m_err(stderr) {}

// The jobs go before their sessions, the sessions before their consoles.
FleetFlashJob::~FleetFlashJob() {
    // The resets happen in the body because members are destroyed in reverse order: m_boards would
    // go before m_lines, while a running job still holds a pointer to its board's facts.
    for (const std::unique_ptr<Line> &line : m_lines) {
        line->job.reset();
        line->session.reset();
    }
}

// Each check ends the run before anything is sent: an empty port gives a usage error, a refused
// file gives BadFirmware, and an unwritable report path gives OutputLost.
void FleetFlashJob::run(Session &s) {
    m_main = &s;
    Console &c = s.console();
    for (const QString &port : m_ports) {
        if (port.isEmpty()) {
            s.finish(ExitCode::Usage, QStringLiteral("no port given: use --port PATH for each "
                                                     "line (qvdctl ports lists the serial "
                                                     "ports)"));
            return;
        }
    }
    const Result<FirmwareToFlash> firmware = loadFirmwareToFlash(m_path);
    if (!firmware) {
        s.finish(ExitCode::BadFirmware, firmware.error().text);
        return;
    }
    m_firmware = firmware.value();
    if (!m_reportPath.isEmpty()) {
        if (const QString problem = reportPathProblem(m_reportPath); !problem.isEmpty()) {
            s.finish(ExitCode::OutputLost,
                     QStringLiteral("cannot write the report to %1: %2; nothing was sent")
                         .arg(m_reportPath, problem));
            return;
        }
    }
    // confirmUpload has already ended the run when the answer is not yes.
    if (!confirm(s))
        return;
    // JSON events go to stdout with --json, or whenever stdout is not a terminal, such as a pipe
    // or file; plain summary lines appear only otherwise.
    m_events = c.json() || !c.stdoutIsTerminal();
    m_progressInPlace = c.stderrIsTerminal();
    // A lost stdout does not cut off the uploads; the run's status says it.
    c.setOutputFailedHandler([this](const QString &reason) {
        m_outputLost = true;
        m_outputError = reason;
    });
    // A maker set by setSessionMaker is kept, and no InterruptWatcher is made for it. Otherwise
    // the watcher is a child of this job, so it is destroyed along with the job.
    if (!m_makeSession) {
        m_makeSession = [](const GlobalOptions &options, Console &console) {
            return std::make_unique<Session>(options, console);
        };
        auto *watcher = new InterruptWatcher(this);
        connect(watcher, &InterruptWatcher::interrupted, this,
                [this](int signalNumber) { interrupted(signalNumber); });
    }
    // Boards are made port by port. For ports A and B with addresses 1 and 2, m_boards, and so the
    // report, reads A/1, A/2, B/1, B/2.
    for (const QString &port : m_ports) {
        m_lines.push_back(std::make_unique<Line>(*this, port));
        for (const int address : m_addresses) {
            auto board = std::make_unique<Board>();
            board->port = port;
            board->address = address;
            m_lines.back()->boards.push_back(board.get());
            m_boards.push_back(std::move(board));
        }
    }
    QJsonArray ports;
    for (const QString &port : m_ports)
        ports.append(port);
    QJsonArray addresses;
    for (const int address : m_addresses)
        addresses.append(address);
    event({{"event", "run"},
           {"file", m_path},
           {"bytes", m_firmware.firmwareBytes},
           {"blocks", m_firmware.blocks},
           {"ports", ports},
           {"addresses", addresses}});
    // Each call starts only the first board of its line. With no addresses, every line is done at
    // once and allEnded runs from inside run().
    for (const std::unique_ptr<Line> &line : m_lines)
        startNext(*line);
}

bool FleetFlashJob::confirm(Session &s) {
    if (m_yes) {
        s.console().note(
            firmwareMessageText(FirmwareMessage{FirmwareMessage::Code::UploadWarning}));
        return true;
    }
    QStringList addresses;
    for (const int address : m_addresses)
        addresses << QString::number(address);
    const int boards = static_cast<int>(m_ports.size() * m_addresses.size());
    return confirmUpload(
        s, QStringLiteral("Upload %1 (%2 of firmware, %3) to %4 %5 at %6 %7 on %8? [y/N]")
               .arg(QDir::toNativeSeparators(m_path), byteCount(m_firmware.firmwareBytes),
                    blockCount(m_firmware.blocks))
               .arg(boards)
               .arg(boards == 1 ? QStringLiteral("board") : QStringLiteral("boards"),
                    addresses.size() == 1 ? QStringLiteral("address") : QStringLiteral("addresses"),
                    addresses.join(QStringLiteral(", ")), m_ports.join(QStringLiteral(", "))));
}

// Resets the per-board display state before choosing the next board, so a finished board's
// progress line disappears.
void FleetFlashJob::startNext(Line &line) {
    line.current = nullptr;
    line.progress.clear();
    line.lastTenth = -1;
    // The port lock is taken only at the line's first board, and not at all when a stop signal
    // came before the line began.
    if (line.next == 0 && !m_stopSignal)
        line.lock.acquire(line.port);
    // The last line to reach its end triggers allEnded; m_ended guards against a second call.
    if (line.next >= line.boards.size()) {
        line.lock.release();
        line.done = true;
        drawProgress();
        if (std::all_of(m_lines.begin(), m_lines.end(),
                        [](const std::unique_ptr<Line> &l) { return l->done; }))
            allEnded();
        return;
    }
    Board &board = *line.boards[line.next++];
    // After a signal, each remaining board is marked not started, with 128 plus the signal number
    // (SIGTERM 15 gives 143). Its summary is told, and recursion moves through the rest of the
    // line.
    if (m_stopSignal != 0) {
        board.exitCode = 128 + m_stopSignal;
        board.kind = QStringLiteral("not-started");
        board.message = QStringLiteral("not started: stopped by %1").arg(signalName(m_stopSignal));
        tellSummary(board);
        startNext(line);
        return;
    }
    line.current = &board;
    board.started = true;
    board.startedMs = m_main->clock().nowMs();
    // Copies the main options and overrides only the port and the address; the address is narrowed
    // to 8 bits.
    GlobalOptions options = m_main->options();
    options.port = line.port;
    options.address = static_cast<std::uint8_t>(board.address);
    line.console = std::make_unique<Console>(false);
    // The Line becomes the tap, so the session's notes and failures reach say() and the current
    // Board.
    line.console->setTap(&line);
    line.session = m_makeSession(options, *line.console);
    // Signals are handled by this job's watcher and passed on through interrupted(), so each
    // session does not install its own.
    line.session->leaveSignalsToOwner();
    if (line.lock.held())
        line.session->leaveLockToOwner();
    connect(line.session.get(), &Session::ended, this,
            [this, &line](int exitCode) { boardEnded(line, exitCode); });
    line.progress = where(line) + QStringLiteral("asking the board");
    event({{"event", "start"}, {"port", line.port}, {"address", board.address}});
    drawProgress();
    line.job = makeBoardFlash(m_firmware, m_force, &board.facts, [this, &line](int blocks, int of) {
        showProgress(line, blocks, of);
    });
    // A child, so that whoever holds the run finds the uploads under it.
    line.job->setParent(this);
    // Job::run opens the port first; the session's ended signal then leads to boardEnded.
    line.job->run(*line.session);
}

void FleetFlashJob::boardEnded(Line &line, int exitCode) {
    Board *board = line.current;
    // Ignores an ended signal that arrives when no board is current on the line.
    if (!board)
        return;
    board->exitCode = exitCode;
    board->endedMs = m_main->clock().nowMs();
    if (exitCode == 0) {
        board->kind.clear();
        board->message.clear();
    } else if (board->kind.isEmpty()) {
        board->kind = QLatin1String(failureKind(exitCode));
    }
    line.progress.clear();
    tellSummary(*board);
    // The session has ended its run; it goes (and the port with it) once
    // its signal has returned, and the line's next board starts.
    QMetaObject::invokeMethod(
        this,
        [this, &line] {
            line.job.reset();
            line.session.reset();
            line.console.reset();
            startNext(line);
        },
        Qt::QueuedConnection);
}

void FleetFlashJob::interrupted(int signalNumber) {
#ifdef SIGPIPE
    // A closed stderr or stdout: that output is lost, the uploads go on.
    if (signalNumber == SIGPIPE)
        return;
#endif
    // After allEnded nothing is left to stop.
    if (m_ended)
        return;
    // Only the first signal prints the notice. Later signals still update m_stopSignal and are
    // passed on, so a running upload can see a second one.
    if (m_stopSignal == 0) {
        eraseProgress();
        m_err << QStringLiteral("qvdctl: %1: no further board is started; each board being "
                                "updated decides for itself (an upload running refuses the "
                                "first signal)\n")
                     .arg(signalName(signalNumber));
        m_err.flush();
        drawProgress();
    }
    m_stopSignal = signalNumber;
    for (const std::unique_ptr<Line> &line : m_lines) {
        if (line->session && !line->session->finished())
            line->session->interrupt(signalNumber);
    }
}

// The worst exit code wins, and the -1 of an unended board never beats 0. A report that cannot be
// written, or a lost stdout, raises the worst code to at least OutputLost.
void FleetFlashJob::allEnded() {
    if (m_ended)
        return;
    m_ended = true;
    eraseProgress();
    int worst = 0;
    int succeeded = 0;
    QJsonArray summaries;
    for (const std::unique_ptr<Board> &board : m_boards) {
        worst = std::max(worst, board->exitCode);
        succeeded += board->exitCode == 0 ? 1 : 0;
        QJsonObject summary = summaryJson(*board);
        summary.remove(QStringLiteral("event"));
        summaries.append(summary);
    }
    const int boards = static_cast<int>(m_boards.size());
    QString reportFailure;
    if (!m_reportPath.isEmpty()) {
        const QJsonObject report{{"file", m_path},
                                 {"bytes", m_firmware.firmwareBytes},
                                 {"blocks", m_firmware.blocks},
                                 {"boards", summaries},
                                 {"succeeded", succeeded},
                                 {"failed", boards - succeeded},
                                 {"exit_code", worst}};
        if (const std::optional<WriteFailure> failure =
                writeWhole(m_reportPath, QJsonDocument(report).toJson(QJsonDocument::Indented))) {
            reportFailure = QStringLiteral("cannot write the report to %1: %2")
                                .arg(m_reportPath, writeFailureText(*failure));
            worst = std::max(worst, toInt(ExitCode::OutputLost));
        }
    }
    if (!reportFailure.isEmpty())
        m_main->console().error(reportFailure);
    QJsonObject end{{"event", "end"},
                    {"boards", boards},
                    {"succeeded", succeeded},
                    {"failed", boards - succeeded}};
    if (!m_reportPath.isEmpty() && reportFailure.isEmpty())
        end.insert(QStringLiteral("report"), m_reportPath);
    if (m_outputLost) {
        worst = std::max(worst, toInt(ExitCode::OutputLost));
        m_main->console().error(QStringLiteral("cannot write to standard output (%1); every "
                                               "board's run went on to its end: %2 of %3 "
                                               "updated")
                                    .arg(m_outputError)
                                    .arg(succeeded)
                                    .arg(boards));
    }
    end.insert(QStringLiteral("exit_code"), worst);
    event(end);
    if (!m_events)
        m_main->console().out(
            QStringLiteral("flash: %1 of %2 %3 updated")
                .arg(succeeded)
                .arg(boards)
                .arg(boards == 1 ? QStringLiteral("board") : QStringLiteral("boards")));
    // Above 128 means some board was stopped or never started because of the signal, so the run
    // itself ends by that signal. For example, SIGINT (2) gives 130.
    if (m_stopSignal != 0 && worst > 128) {
        m_main->endBySignal(m_stopSignal);
        return;
    }
    m_main->finish(static_cast<ExitCode>(worst));
}

// A board's summary: its event, or its line of text.
void FleetFlashJob::tellSummary(const Board &board) {
    event(summaryJson(board));
    if (m_events)
        return;
    eraseProgress();
    m_main->console().out(summaryText(board));
    drawProgress();
}

void FleetFlashJob::event(QJsonObject object) {
    // Events are dropped in text mode and before run() has set m_main.
    if (!m_events || m_main == nullptr)
        return;
    eraseProgress();
    m_main->console().out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    drawProgress();
}

void FleetFlashJob::say(const Line &line, const QString &text) {
    eraseProgress();
    m_err << where(line) << text << '\n';
    m_err.flush();
    drawProgress();
    // The message event is sent only while a board is current, since it needs an address.
    if (line.current)
        event({{"event", "message"},
               {"port", line.port},
               {"address", line.current->address},
               {"message", text}});
}

void FleetFlashJob::showProgress(Line &line, int blocks, int of) {
    if (!line.current)
        return;
    // With no blocks, the bar shows full at 100%. For 37 of 120 blocks, percent is 37*100/120 = 30
    // and filled is 37*30/120 = 9, by integer division.
    const int percent = of > 0 ? blocks * 100 / of : 100;
    constexpr int kWidth = 30;
    const int filled = of > 0 ? blocks * kWidth / of : kWidth;
    line.progress = where(line) + QStringLiteral("[%1%2] %3/%4 blocks %5%")
                                      .arg(QString(filled, QLatin1Char('#')),
                                           QString(kWidth - filled, QLatin1Char('-')))
                                      .arg(blocks, 4)
                                      .arg(of)
                                      .arg(percent, 3);
    // On a terminal the block is redrawn on every acknowledgement; the throttling below applies
    // only to plain lines and events.
    if (m_progressInPlace)
        drawProgress();
    // Plain lines and events: one per tenth of the upload, and the last block.
    if (percent / 10 == line.lastTenth && blocks != of)
        return;
    line.lastTenth = percent / 10;
    if (!m_progressInPlace) {
        m_err << where(line) << QStringLiteral("%1/%2 blocks, %3%").arg(blocks).arg(of).arg(percent)
              << '\n';
        m_err.flush();
    }
    event({{"event", "progress"},
           {"port", line.port},
           {"address", line.current->address},
           {"blocks", blocks},
           {"of", of},
           {"percent", percent}});
}

// The terminal's progress block: one line for each port with a board running.
void FleetFlashJob::drawProgress() {
    // Each line first clears the rest of its terminal row; m_progressDrawn counts the rows so
    // eraseProgress can move back over them.
    if (!m_progressInPlace)
        return;
    eraseProgress();
    for (const std::unique_ptr<Line> &line : m_lines) {
        if (line->progress.isEmpty())
            continue;
        m_err << "\x1b[K" << line->progress << '\n';
        ++m_progressDrawn;
    }
    m_err.flush();
}

void FleetFlashJob::eraseProgress() {
    if (m_progressDrawn == 0)
        return;
    // Moves the cursor up over the drawn rows, back to column 0, and clears to the end of the
    // screen. The next output then lands where the block was.
    m_err << "\x1b[" << m_progressDrawn << "A\r\x1b[J";
    m_err.flush();
    m_progressDrawn = 0;
}

QString FleetFlashJob::where(const Line &line) const {
    // With a board current the prefix names port and address; between boards it names the port
    // alone.
    return line.current
               ? QStringLiteral("%1, address %2: ").arg(line.port).arg(line.current->address)
               : QStringLiteral("%1: ").arg(line.port);
}

QJsonObject FleetFlashJob::summaryJson(const Board &board) const {
    // "seconds" is 0 for a board that never started. The failure message is added only when the
    // exit code is not 0.
    const bool done = board.exitCode == 0;
    QJsonObject json{{"event", "summary"},
                     {"port", board.port},
                     {"address", board.address},
                     {"firmware_before", board.facts.before
                                             ? QJsonValue(board.facts.before->version())
                                             : QJsonValue()},
                     {"firmware_after",
                      board.facts.after ? QJsonValue(board.facts.after->version()) : QJsonValue()},
                     {"blocks", m_firmware.blocks},
                     {"blocks_acknowledged", board.facts.blocksAcknowledged},
                     {"resends", board.facts.resends},
                     {"seconds", board.started ? (board.endedMs - board.startedMs) / 1000.0 : 0.0},
                     {"outcome", done ? QStringLiteral("done") : board.kind},
                     {"exit_code", board.exitCode}};
    if (!done)
        json.insert(QStringLiteral("message"), board.message);
    return json;
}

QString FleetFlashJob::summaryText(const Board &board) const {
    const QString at = QStringLiteral("%1, address %2: ").arg(board.port).arg(board.address);
    // Uses "unknown" for a firmware version that could not be read before or after the upload; the
    // time is given in seconds to one decimal place.
    if (board.exitCode == 0)
        return at + QStringLiteral("updated from %1 to %2 (%3, %4 resends, %5 s)")
                        .arg(board.facts.before ? board.facts.before->version()
                                                : QStringLiteral("unknown"),
                             board.facts.after ? board.facts.after->version()
                                               : QStringLiteral("unknown"),
                             blockCount(m_firmware.blocks))
                        .arg(board.facts.resends)
                        .arg((board.endedMs - board.startedMs) / 1000.0, 0, 'f', 1);
    return at +
           QStringLiteral("failed (%1, exit %2)%3")
               .arg(board.kind)
               .arg(board.exitCode)
               .arg(board.message.isEmpty() ? QString() : QStringLiteral(": ") + board.message);
}

MadeJob makeFleetFlash(const QString &path, const QStringList &ports, const QList<int> &addresses,
                       bool yes, bool force, const QString &reportPath) {
    // An empty file name is refused when the job is made, before any port is touched.
    if (path.isEmpty())
        return usageError(QStringLiteral("the firmware file name is empty ('' on the command "
                                         "line; an unset variable?); usage: qvdctl flash "
                                         "FILE.qvx"));
    return made<FleetFlashJob>(path, ports, addresses, yes, force, reportPath);
}

} // namespace qvd::ctl
