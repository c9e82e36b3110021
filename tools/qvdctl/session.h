// One run of qvdctl against one port. The board session (qvd::BoardSession)
// carries every request and decides when a request has had its answer or its
// time; this class only opens the port, hands the replies to the command,
// turns what went wrong into the run's message and exit status, and reports
// the trace and the link's counters.
#pragma once

#include "commandline.h"
#include "console.h"
#include "exitcode.h"
#include "portlock.h"

#include "board/boardsession.h"
#include "board/port.h"
#include "board/procedures.h"
#include "protocol/clock.h"

#include <QJsonObject>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace qvd::ctl {

class InterruptWatcher;

class Session : public QObject {
    Q_OBJECT
public:
    using ReplyHandler = std::function<void(const BoardReply &)>;

    // On the serial port that --port names.
    Session(const GlobalOptions &options, Console &console, QObject *parent = nullptr);
    // On `port` (a test's line); --port is the name it is opened with.
    Session(const GlobalOptions &options, Console &console, PortHandle port,
            QObject *parent = nullptr);
    // On `port`, in `clock`'s time (a test's fake clock), for the board session
    // and the firmware upload alike.
    Session(const GlobalOptions &options, Console &console, PortHandle port, const Clock &clock,
            QObject *parent = nullptr);
    ~Session() override;

    const GlobalOptions &options() const { return m_options; }
    Console &console() { return m_console; }
    BoardSession &board() { return m_board; }
    // The run's time: every time-out of the run is measured on it.
    const Clock &clock() const { return m_clock; }

    // Opens --port. On failure reports it and ends the run with exit 3. On the
    // serial port (not a test's line) it first takes the port's lock (another
    // run holding it: exit 3). On it and on a network port the run from then on
    // ends cleanly on SIGINT, SIGTERM, SIGHUP and SIGPIPE: see endSignal().
    bool openPort();

    // The port could not be opened because another program holds it (another
    // qvdctl's lock, or the port's own lock or exclusive open).
    bool portBusy() const { return m_portBusy; }
    // The process holding it, where a lock file tells; -1 when none does.
    qint64 portHolderPid() const { return m_holderPid; }

    // SIGINT, SIGTERM and SIGHUP go to `handler` instead of ending the run
    // (monitor ends with 0, flash asks for a second one); SIGPIPE too when
    // `alsoPipe` (flash, whose upload a closed stderr must not cut off).
    void setInterruptHandler(std::function<void(int)> handler, bool alsoPipe = false) {
        m_interruptHandler = std::move(handler);
        m_pipeToHandler = alsoPipe;
    }
    // The run's owner watches the signals and hands each on through
    // interrupt() (several runs in one process, one per board): openPort()
    // watches none. Call before openPort().
    void leaveSignalsToOwner() { m_ownerWatchesSignals = true; }
    // The run's owner holds the port's lock for longer than this run (the
    // boards of a line one after the other): openPort() takes none.
    void leaveLockToOwner() { m_ownerHoldsLock = true; }
    // A signal, as the run's own watcher hands it on: to the handler, or
    // ending the run.
    void interrupt(int signalNumber);
    // Ends the run as `signalNumber` does when no handler takes it: "stopped by
    // SIGTERM" and `note` after it, the port closed, then the signal raised again.
    void endBySignal(int signalNumber, const QString &note = {});
    // The signal that ended the run, 0 when none did: the program raises it
    // again once the port is closed and its lock removed.
    int endSignal() const { return m_endSignal; }

    // Starts `operation` (a BoardSession operation: &BoardSession::readStatus, or
    // a callable taking the BoardSession) and hands its reply to `done` once it
    // has finished, unless the run has ended by then. An operation that sends
    // nothing (nullptr) calls nothing; a request that cannot be written ends the
    // run with exit 3.
    template <class Operation> void ask(Operation &&operation, ReplyHandler done);

    // The one response time-out of the board session (--timeout).
    void setTimeoutMs(int ms);
    int timeoutMs() const { return static_cast<int>(m_board.responseTimeout().count()); }

    // Ends the run: the counters (with --trace) and the message (if any) on
    // stderr, then ended(code) from the event loop. Later calls are ignored.
    void finish(ExitCode code, const QString &message = {});
    bool finished() const { return m_finished; }
    // The status the run ended with; meaningful once finished().
    int exitCode() const { return m_exitCode; }
    // The message the run ended with (empty when none).
    const QString &endMessage() const { return m_endMessage; }

    // When `reply` brought no usable answer, ends the run the standard way (no
    // answer, refused, port failed) and returns true.
    bool endOnFailure(const BoardReply &reply);
    // The same for one request of a board procedure.
    bool endOnFailure(const RequestOutcome &outcome);
    // No answer within the time-out; when bytes came that could not be read as
    // the answer, says so and shows them.
    void failSilent(const BoardReply &reply);
    void failSilent(const RequestOutcome &outcome);
    // What came back to the reply's request that was no answer, as the link
    // recorded it: why it could not be read, and the bytes; nothing when no
    // bytes came.
    struct DamagedAnswer {
        QString cause; // "its CRC is wrong", ...
        QString hint;  // what to check
        QByteArray bytes;
    };
    static std::optional<DamagedAnswer> damagedAnswer(const BoardReply &reply);
    static std::optional<DamagedAnswer> damagedAnswer(const RequestOutcome &outcome);
    void failRefused(const Request &request, std::uint8_t code);
    void failPort(const QString &message);

    QString portName() const { return m_options.port; }
    // What to tell the user to do when the port fails while open.
    void setPortLossHint(const QString &hint) { m_portLossHint = hint; }

signals:
    // The run is over; the program exits with `exitCode`: an ExitCode, or 128 +
    // the signal that stopped it (see endSignal()).
    void ended(int exitCode);

private:
    // `clock` null: the run's own steady clock.
    Session(const GlobalOptions &options, Console &console, PortHandle port, const Clock *clock,
            QObject *parent);
    void watch(BoardReply *reply, ReplyHandler done);
    void watchSignals();
    void end(int exitCode, const QString &message);
    void endRun(int exitCode);

    GlobalOptions m_options;
    Console &m_console;
    SteadyClock m_steadyClock;
    const Clock &m_clock;
    const bool m_systemPort;
    const bool m_networkPort;
    PortLock m_lock; // given up after the port is closed
    PortHandle m_port;
    BoardSession m_board;
    QString m_portLossHint;
    InterruptWatcher *m_signals = nullptr;
    std::function<void(int)> m_interruptHandler;
    bool m_pipeToHandler = false;
    bool m_ownerWatchesSignals = false;
    bool m_ownerHoldsLock = false;
    int m_endSignal = 0;
    bool m_opened = false;
    bool m_portBusy = false;
    qint64 m_holderPid = -1;
    bool m_finished = false;
    int m_exitCode = 0;
    QString m_endMessage;
    QString m_failureKind; // for --json, when the exit status does not tell it
};

template <class Operation> void Session::ask(Operation &&operation, ReplyHandler done) {
    if (m_finished)
        return;
    // A request the port does not take ends the run through the session's
    // portFailed(); its reply then finishes with the same port error.
    BoardReply *reply = std::invoke(std::forward<Operation>(operation), m_board);
    if (reply && !m_finished)
        watch(reply, std::move(done));
}

// The link's counters: {"requests":..,"answers":..,"timeouts":..,"late":..,
// "crc_errors":..,"unmatched":..,"dropped":..,"echoes":..}.
QJsonObject countersJson(const LinkCounters &counters);
// "counters: requests 1, answers 1, timeouts 0, late 0, crcErrors 0, unmatched 0, dropped 0,
// echoes 0".
QString countersLine(const LinkCounters &counters);

// "01 03 02 04 00 BA 84", the first `limit` bytes, then " ..." when there are more.
QString bytesText(const QByteArray &bytes, qsizetype limit = 64);

// "SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE".
QString signalName(int signalNumber);

// "read of register 100", "write of 1 to register 100", "status block read".
QString describeRequest(const Request &request);
// "illegal data address" and the like, for exception codes 1 to 6.
QString exceptionName(std::uint8_t code);

} // namespace qvd::ctl
