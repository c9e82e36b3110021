/*
 * Runs one qvdctl command's link to the board and decides how the run ends. Construction wires a
 * BoardSession to the port, applies address and timeout, and hooks trace lines and standard output
 * loss into the Console. openPort checks the path, takes the port lock and opens the port, turning
 * every failure into an exit code and message. Replies reach the job through watch, and failures
 * are mapped to messages by endOnFailure and the fail functions. Every ending path funnels into
 * end, which acts only once and emits ended, after a delayed close when a request is still
 * outstanding.
 */
#include "session.h"

#include "interruptwatcher.h"
#include "networkwords.h"
#include "portwords.h"

#include "protocol/frames.h"
#include "protocol/traceline.h"
#include "ports/portsource.h"

#include <csignal>

namespace qvd::ctl {

// The constructors delegate down to the pointer form; a null clock there makes the session use its
// own steady clock.
Session::Session(const GlobalOptions &options, Console &console, QObject *parent)
    : Session(options, console, makePort(options.port), parent) {}

Session::Session(const GlobalOptions &options, Console &console, PortHandle port, QObject *parent)
    : Session(options, console, std::move(port), nullptr, parent) {}

Session::Session(const GlobalOptions &options, Console &console, PortHandle port,
                 const Clock &clock, QObject *parent)
    : Session(options, console, std::move(port), &clock, parent) {}

Session::Session(const GlobalOptions &options, Console &console, PortHandle port,
                 const Clock *clock, QObject *parent)
    : QObject(parent), m_options(options), m_console(console),
      m_clock(clock ? *clock : static_cast<const Clock &>(m_steadyClock)),
      m_systemPort(portKind(*port) == PortKind::SystemSerial),
      m_networkPort(portKind(*port) == PortKind::Network), m_port(std::move(port)),
      m_board(*m_port, m_clock), m_portLossHint(portAdviceText(PortAdvice::ReconnectAndReopen)) {
    // Address and timeout are set on the board before any request can be made.
    m_board.setAddress(options.address);
    setTimeoutMs(options.timeoutMs);
    connect(&m_board, &BoardSession::portFailed, this, &Session::failPort);
    // The handler captures this; the destructor clears it so the Console cannot call into a
    // destroyed session.
    m_console.setOutputFailedHandler([this](const QString &reason) {
    // A reader gone once the port is open ends the run as SIGPIPE would,
    // quietly: nobody is left to read what it would say.
#ifdef SIGPIPE
        if (m_console.outputReaderGone() && m_signals) {
            // Setting m_endSignal makes end skip the delayed close, and the empty message means
            // nothing is written to the lost output; the exit code is 128 plus the signal number.
            m_endSignal = SIGPIPE;
            end(128 + SIGPIPE, {});
            return;
        }
#endif
        // Used when no signal watcher exists or the reader is still there: the run ends with
        // OutputLost and says the command itself was done.
        finish(ExitCode::OutputLost,
               QStringLiteral("cannot write the result to standard output (%1); the command was "
                              "carried out, its result is lost")
                   .arg(reason));
    });
    // The trace ends with the run: its counters are the last line.
    if (options.trace) {
        // Each trace lambda checks m_finished, so no frame is traced after end has written the
        // counters line.
        connect(&m_board, &BoardSession::frameSent, this, [this](const QByteArray &frame) {
            if (!m_finished)
                m_console.note(traceLineText(kTracePrefixTx, frame));
        });
        // The trace shows the whole receive buffer as it stands, not just the bytes of this read.
        connect(&m_board, &BoardSession::bytesReceived, this,
                [this](const QByteArray &, const QByteArray &rxBuffer) {
                    if (!m_finished)
                        m_console.note(traceLineText(kTracePrefixRx, rxBuffer));
                });
        connect(&m_board, &BoardSession::echoReceived, this, [this](const QByteArray &echo) {
            if (!m_finished)
                m_console.note(traceLineText(kTracePrefixEcho, echo));
        });
    }
}

// Both Console callbacks capture this and must be removed before the session is gone.
Session::~Session() {
    m_console.setCounters({});
    m_console.setOutputFailedHandler({});
}

void Session::setTimeoutMs(int ms) { m_board.setResponseTimeout(std::chrono::milliseconds(ms)); }

// Returns true only when the port is open. On false the run has already been ended through finish,
// so the caller must not go on. Checks run in order: empty name, path problem, lock, open.
bool Session::openPort() {
    if (m_options.port.isEmpty()) {
        finish(
            ExitCode::Usage,
            QStringLiteral("no port given: use --port PATH (qvdctl ports lists the serial ports)"));
        return false;
    }
    if (m_systemPort) {
        const QString problem = portPathProblem(m_options.port);
        if (!problem.isEmpty()) {
            finish(ExitCode::PortError,
                   QStringLiteral("cannot open port %1: %2").arg(m_options.port, problem));
            return false;
        }
        watchSignals();
        // The lock is skipped when the owner of this session already holds it.
        if (!m_ownerHoldsLock && m_lock.acquire(m_options.port) == PortLock::Result::InUse) {
            m_portBusy = true;
            m_holderPid = m_lock.holderPid();
            QString holder;
            // The holder is named only for a known process id; its port name is added when it
            // differs from ours, that is, when the other run opened the same device under another
            // name.
            if (m_lock.holderPid() > 0)
                holder = m_lock.holderPort() == m_options.port || m_lock.holderPort().isEmpty()
                             ? QStringLiteral(" (process %1)").arg(m_lock.holderPid())
                             : QStringLiteral(" (process %1, as %2)")
                                   .arg(m_lock.holderPid())
                                   .arg(m_lock.holderPort());
            finish(ExitCode::PortError,
                   QStringLiteral("port %1 is in use by another qvdctl%2; wait until it has "
                                  "finished, or stop it")
                       .arg(m_options.port, holder));
            return false;
        }
    }
    if (m_networkPort)
        watchSignals();
    if (!m_board.open(m_options.port)) {
        // openFailureCause maps Qt's open error to a cause that picks the message and advice.
        const PortCause cause = openFailureCause(m_board.portOpenError());
        // Held by another program: no question of rights, whatever Qt calls it.
        if (cause == PortCause::Busy) {
            m_portBusy = true;
            m_holderPid = qvd::portHolderPid(m_options.port);
            finish(ExitCode::PortError,
                   QStringLiteral("cannot open port %1: another program holds it%2; %3")
                       .arg(m_options.port,
                            m_holderPid > 0 ? QStringLiteral(" (process %1)").arg(m_holderPid)
                                            : QString(),
                            portAdviceText(portAdvice(cause))));
            return false;
        }
        if (const std::optional<QString> group = groupToJoin(m_options.port)) {
            finish(ExitCode::PortError, noPortPermissionTextEn(m_options.port, *group));
            return false;
        }
        // Any cause other than Missing falls back to the general advice.
        finish(ExitCode::PortError,
               QStringLiteral("cannot open port %1: %2; %3")
                   .arg(m_options.port, m_board.portError(),
                        portAdviceText(portAdvice(
                            cause == PortCause::Missing ? PortCause::Missing : PortCause::Other))));
        return false;
    }
    m_opened = true;
    // The counters callback is set only once the port is open, since it reads the board's
    // counters.
    m_console.setCounters([this] { return countersJson(m_board.counters()); });
    return true;
}

// At most one watcher per session, and none when the owner already watches signals; on other
// systems this does nothing.
void Session::watchSignals() {
#ifdef Q_OS_UNIX
    if (m_signals || m_ownerWatchesSignals)
        return;
    m_signals = new InterruptWatcher(this);
    connect(m_signals, &InterruptWatcher::interrupted, this, &Session::interrupt);
#endif
}

// A set interrupt handler gets every signal except SIGPIPE, which reaches it only when
// m_pipeToHandler is set; otherwise the run ends by the signal.
void Session::interrupt(int signalNumber) {
    if (m_finished)
        return;
#ifdef SIGPIPE
    const bool pipe = signalNumber == SIGPIPE;
#else
    const bool pipe = false;
#endif
    if (m_interruptHandler && (!pipe || m_pipeToHandler)) {
        m_interruptHandler(signalNumber);
        return;
    }
    endBySignal(signalNumber);
}

// The exit code follows the shell convention of 128 plus the signal: SIGINT (2) gives 130, SIGTERM
// (15) gives 143.
void Session::endBySignal(int signalNumber, const QString &note) {
    if (m_finished)
        return;
    m_endSignal = signalNumber;
    QString message = QStringLiteral("stopped by %1").arg(signalName(signalNumber));
    if (!note.isEmpty())
        message += QStringLiteral("; ") + note;
    end(128 + signalNumber, message);
}

QString signalName(int signalNumber) {
    switch (signalNumber) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
#ifdef SIGHUP
    case SIGHUP: return QStringLiteral("SIGHUP");
#endif
#ifdef SIGPIPE
    case SIGPIPE: return QStringLiteral("SIGPIPE");
#endif
    default: return QStringLiteral("signal %1").arg(signalNumber);
    }
}

// done is skipped once the run has ended, so a reply finishing afterwards cannot act on a finished
// run.
void Session::watch(BoardReply *reply, ReplyHandler done) {
    connect(reply, &BoardReply::finished, this, [this, reply, done = std::move(done)] {
        if (!m_finished && done)
            done(*reply);
    });
}

void Session::finish(ExitCode code, const QString &message) { end(toInt(code), message); }

// Only the first call counts; later calls, including those from reply handlers, are ignored. A
// message with a nonzero code goes out as a failure whose kind is m_failureKind when set, else the
// kind for the code. A message with code zero goes out as an error, and an empty message says
// nothing.
void Session::end(int exitCode, const QString &message) {
    if (m_finished)
        return;
    m_finished = true;
    m_exitCode = exitCode;
    m_endMessage = message;
    m_console.endProgress();
    if (m_options.trace && m_opened)
        m_console.note(countersLine(m_board.counters()));
    if (!message.isEmpty() && exitCode != 0)
        m_console.failure(m_failureKind.isEmpty() ? QLatin1String(failureKind(exitCode))
                                                  : m_failureKind,
                          message, exitCode);
    else if (!message.isEmpty())
        m_console.error(message);
    // Here ended is emitted only after the board reports closed, not at once.
    if (m_endSignal == 0 && m_opened && m_board.isOpen() && !m_board.isIdle()) {
        // A request that timed out may still be answered: the port (and its
        // lock) is held through the late window, and what comes is dropped,
        // so that the next run cannot take it for its own answer. A signal
        // ends the run at once.
        connect(&m_board, &BoardSession::closed, this, [this, exitCode] { endRun(exitCode); });
        m_board.closeDelayed(std::chrono::milliseconds(0));
        return;
    }
    // Queued, so that it also ends a loop that has not started yet.
    QMetaObject::invokeMethod(
        this, [this, exitCode] { endRun(exitCode); }, Qt::QueuedConnection);
}

// Console is closed before ended, so whoever reacts to ended finds all output written.
void Session::endRun(int exitCode) {
    // What the job added after the end (a verdict) has been said by now.
    m_console.endRun();
    emit ended(exitCode);
}

bool Session::endOnFailure(const BoardReply &reply) {
    return endOnFailure(RequestOutcome::of(reply));
}

// Returns false only for a reply without error; for every error the run is ended and true tells
// the caller to stop.
bool Session::endOnFailure(const RequestOutcome &outcome) {
    switch (outcome.error) {
    case BoardReply::Error::None: return false;
    case BoardReply::Error::Timeout: failSilent(outcome); break;
    case BoardReply::Error::Exception: failRefused(outcome.request, outcome.exceptionCode); break;
    case BoardReply::Error::Port: failPort(outcome.errorText); break;
    case BoardReply::Error::NotSent:
        finish(ExitCode::PortError, QStringLiteral("the %1 was not sent: port %2 was closed first")
                                        .arg(describeRequest(outcome.request), portName()));
        break;
    }
    return true;
}

std::optional<Session::DamagedAnswer> Session::damagedAnswer(const BoardReply &reply) {
    return damagedAnswer(RequestOutcome::of(reply));
}

// Order matters: an empty receive with an echo means the board was silent behind an echoing
// adapter, and an empty receive without one is plain silence (nullopt). Otherwise a CRC error wins
// over a misfit or unmatched answer, and anything else counts as incomplete.
std::optional<Session::DamagedAnswer> Session::damagedAnswer(const RequestOutcome &outcome) {
    const Request &request = outcome.request;
    const ExchangeRecord &record = outcome.record;
    using Kind = ExchangeEvent::Kind;
    if (record.received.isEmpty() && record.has(Kind::Echo))
        return DamagedAnswer{QStringLiteral("only the request itself came back"),
                             QStringLiteral("the adapter echoes what it sends (the echo is "
                                            "dropped), and nothing came from the board: check "
                                            "the address, the wiring and the board's power"),
                             record.find(Kind::Echo)->bytes};
    if (record.received.isEmpty())
        return std::nullopt;
    const QString wiring =
        QStringLiteral("check the wiring (A and B, ground, termination), interference on the "
                       "line, and that no other device on the bus has address %1")
            .arg(request.address);
    if (record.has(Kind::CrcError))
        return DamagedAnswer{QStringLiteral("its CRC is wrong"), wiring, record.received};
    if (record.has(Kind::Unfit) || record.has(Kind::Unmatched))
        return DamagedAnswer{
            QStringLiteral("it does not fit the request (another length, function or register)"),
            wiring, record.received};
    return DamagedAnswer{QStringLiteral("it is incomplete"), wiring, record.received};
}

void Session::failSilent(const BoardReply &reply) { failSilent(RequestOutcome::of(reply)); }

// In the message %2 comes before %1, but arg fills by number: address goes to %1, the four strings
// to %2 to %5, then byte count, timeout and hint to %6, %7 and %8.
void Session::failSilent(const RequestOutcome &outcome) {
    const Request &request = outcome.request;
    if (const auto damaged = damagedAnswer(outcome)) {
        m_failureKind = QStringLiteral("damaged-answer");
        finish(ExitCode::NoAnswer,
               QStringLiteral("what came back on %2 to the %3 at address %1 could not be read: "
                              "%4; received %5 (%6 bytes) within %7 ms; %8")
                   .arg(request.address)
                   .arg(portName(), describeRequest(request), damaged->cause,
                        bytesText(damaged->bytes))
                   .arg(damaged->bytes.size())
                   .arg(timeoutMs())
                   .arg(damaged->hint));
        return;
    }
    finish(ExitCode::NoAnswer,
           QStringLiteral("no answer from address %1 on %2 within %3 ms (%4); check the port, "
                          "the address (--address; qvdctl scan finds it), the wiring and that "
                          "the board is powered")
               .arg(request.address)
               .arg(portName())
               .arg(timeoutMs())
               .arg(describeRequest(request)));
}

// Counts as NoAnswer for the exit code but carries its own failure kind.
void Session::failRefused(const Request &request, std::uint8_t code) {
    m_failureKind = QStringLiteral("refused");
    finish(ExitCode::NoAnswer,
           QStringLiteral("the board at address %1 refused the %2: exception %3 (%4)")
               .arg(request.address)
               .arg(describeRequest(request))
               .arg(code)
               .arg(exceptionName(code)));
}

// The network's own description is preferred when networkFailureText gives one; the system's
// message is shown only under trace.
void Session::failPort(const QString &message) {
    // A network port: no adapter to unplug, the network's own cause instead.
    if (const QString network = networkFailureText(m_board.networkFailure(), portName(), message);
        !network.isEmpty()) {
        finish(ExitCode::PortError, network);
        return;
    }
    // The system's words ("Inappropriate ioctl for device") tell a technician
    // little; the trace keeps them for whoever looks deeper.
    finish(ExitCode::PortError,
           QStringLiteral("port %1 went away while in use (the adapter was unplugged or lost "
                          "power, or the other end closed it)%2; %3")
               .arg(portName(),
                    m_options.trace && !message.isEmpty()
                        ? QStringLiteral(" [system: %1]").arg(message)
                        : QString(),
                    m_portLossHint));
}

// Each counter is cast to qint64 so it picks QJsonValue's 64-bit integer constructor.
QJsonObject countersJson(const LinkCounters &c) {
    return {{"requests", qint64(c.requests)},    {"answers", qint64(c.answers)},
            {"timeouts", qint64(c.timeouts)},    {"late", qint64(c.late)},
            {"crc_errors", qint64(c.crcErrors)}, {"unmatched", qint64(c.unmatched)},
            {"dropped", qint64(c.dropped)},      {"echoes", qint64(c.echoes)}};
}

QString countersLine(const LinkCounters &c) {
    return QStringLiteral("counters: requests %1, answers %2, timeouts %3, late %4, crcErrors %5, "
                          "unmatched %6, dropped %7, echoes %8")
        .arg(c.requests)
        .arg(c.answers)
        .arg(c.timeouts)
        .arg(c.late)
        .arg(c.crcErrors)
        .arg(c.unmatched)
        .arg(c.dropped)
        .arg(c.echoes);
}

// Upper-case hex, bytes separated by spaces, at most limit bytes; with limit 2, the bytes 01 03 0A
// give "01 03 ...".
QString bytesText(const QByteArray &bytes, qsizetype limit) {
    QString text = QString::fromLatin1(bytes.left(limit).toHex(' ').toUpper());
    if (bytes.size() > limit)
        text += QStringLiteral(" ...");
    return text;
}

// A write's value is read big-endian from payload bytes 3 and 4: 0x01 and 0x2C give 300. A shorter
// payload, or any other function, falls to the generic wording with the function's number.
QString describeRequest(const Request &request) {
    if (request.function == Function::ReadHolding) {
        if (request.statusBlock)
            return QStringLiteral("status block read");
        return QStringLiteral("read of register %1").arg(request.reg);
    }
    if (request.function == Function::WriteMultiple && request.payload.size() >= 5) {
        const auto value =
            static_cast<std::uint16_t>((static_cast<std::uint8_t>(request.payload[3]) << 8) |
                                       static_cast<std::uint8_t>(request.payload[4]));
        return QStringLiteral("write of %1 to register %2").arg(value).arg(request.reg);
    }
    return QStringLiteral("request %1 for register %2").arg(request.function).arg(request.reg);
}

// Codes not listed come out as "unknown code".
QString exceptionName(std::uint8_t code) {
    switch (code) {
    case ExceptionCode::IllegalFunction: return QStringLiteral("illegal function");
    case ExceptionCode::IllegalDataAddress: return QStringLiteral("illegal data address");
    case ExceptionCode::IllegalDataValue: return QStringLiteral("illegal data value");
    case ExceptionCode::DeviceFailure: return QStringLiteral("device failure");
    case 5: return QStringLiteral("acknowledge");
    case 6: return QStringLiteral("device busy");
    default: return QStringLiteral("unknown code");
    }
}

} // namespace qvd::ctl
