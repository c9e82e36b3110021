// One session with the board over one serial port: the port and its delayed
// close, the transaction engine, and the board's operations, each of which gives
// back its own reply.
#pragma once

#include "board/answertimes.h"
#include "board/boardstate.h"
#include "board/linkdiagnosis.h"
#include "board/tracelog.h"
#include "board/decoding.h"
#include "protocol/clock.h"
#include "protocol/error.h"
#include "protocol/exchange.h"
#include "protocol/portfacts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

namespace qvd {

// The link layer's: the port, handed in by whoever made it, and the
// transaction engine. A front end names neither beyond handing the port on.
class SerialLink;
class ModbusLink;

// The outcome of one operation. Emits finished() once, then deletes itself from
// the event loop; read it in the slot connected to finished().
class BoardReply : public QObject {
    Q_OBJECT
public:
    enum class Error {
        None,
        Timeout,   // no answer within the response time-out (a late one is dropped)
        Exception, // the board refused: exception answer, exceptionCode() says why
        Port,      // the port failed or closed before the answer came
        NotSent,   // still queued when the port was closed: it never went out
    };

    const Request &request() const { return m_request; }
    // The board asked: the request went to it, and an answer the reply holds
    // came from it (an answer from another address answers none of its).
    std::uint8_t address() const { return m_request.address; }
    bool isFinished() const { return m_finished; }
    Error error() const { return m_error; }
    bool ok() const { return m_finished && m_error == Error::None; }
    // The port's text for Error::Port.
    const QString &errorText() const { return m_errorText; }
    const Answer &answer() const { return m_answer; }
    // The answer decoded by the request it answers.
    const DecodedAnswer &decoded() const { return m_decoded; }
    std::uint8_t exceptionCode() const;
    // The 16-bit value of an answer to a one-register read.
    std::uint16_t registerValue() const;
    // Milliseconds from the request on the line to its answer.
    std::int64_t answerMs() const { return m_answerMs; }
    // The answer came after the response time-out, inside the late window
    // (answerMs() says when): the board carried the request out. Only a
    // request that takes late answers (every write; a read asked for with
    // BoardSession::LateAnswer::Take) waits for one: it finishes when its late
    // answer is in, or with Error::Timeout when the late window ends without.
    bool answeredLate() const { return m_answeredLate; }
    // What happened to the request on the line, as the link recorded it, up to
    // the moment the reply finished (id 0 when it never reached the link).
    // Later events of the same request (a late answer) come by
    // BoardSession::exchangeEvent().
    const ExchangeRecord &record() const { return m_record; }
    const QList<ExchangeEvent> &events() const { return m_record.events; }

signals:
    void finished();

private:
    friend class BoardSession;
    explicit BoardReply(QObject *parent) : QObject(parent) {}
    void finish(Error error, const QString &text = {});

    Request m_request;
    ExchangeRecord m_record;
    Answer m_answer;
    DecodedAnswer m_decoded;
    Error m_error = Error::None;
    QString m_errorText;
    std::int64_t m_answerMs = -1;
    bool m_answeredLate = false;
    bool m_takesLate = false;
    bool m_finished = false;
};

class BoardSession : public QObject {
    Q_OBJECT
public:
    // How long the line stays idle before a delayed close closes the port.
    static constexpr std::chrono::milliseconds kClosePortDelay{1000};
    // A delayed close waits for the line to be idle at most this long, or the
    // response time-out plus the late window when that is longer.
    static constexpr std::chrono::milliseconds kCloseLimit{5000};
    // The time an answer may take unless set otherwise: the link's.
    static constexpr std::chrono::milliseconds kResponseTimeout{200};

    BoardSession(SerialLink &port, const Clock &clock, QObject *parent = nullptr);
    ~BoardSession() override;

    SerialLink &port() { return m_port; }
    // Bytes written that have not yet left the program (see SerialLink::bytesToWrite()).
    qint64 bytesToGoOut() const;
    const Clock &clock() const { return m_clock; }
    ModbusLink &link() { return m_link; }
    const ModbusLink &link() const { return m_link; }
    // What the port tells of itself (see SerialLink).
    QString portName() const;
    PortOpenError portOpenError() const;
    NetworkFailure networkFailure() const;
    LineTiming lineTiming() const;

    // --- the port ---
    // Opens `portName` (the port flushes what was waiting); on failure returns
    // false with the port's text in portError(). Cancels a delayed close.
    bool open(const QString &portName);
    QString portError() const;
    bool isOpen() const;
    // Another port: when open, the old one is closed and the new one opened;
    // while a delayed close runs, nothing is opened (the close lets the old
    // port go once its requests have ended).
    bool switchPort(const QString &portName);
    // Closes the port once nothing asked is left: every request queued has
    // gone out and ended (its answer, its time-out and the late window after
    // it, so a late answer never reaches whoever opens the port next), and the
    // line has then stayed idle for `idleDelay`. At the latest closeLimit()
    // after the call the port closes anyway: requests still queued end with
    // Error::NotSent. closed() follows. A second call starts afresh.
    void closeDelayed(std::chrono::milliseconds idleDelay = kClosePortDelay);
    // Keeps the port open after all (START within the delay).
    void cancelClose();
    bool closePending() const { return m_closeAskedMs >= 0; }
    std::chrono::milliseconds closeLimit() const;
    // Closes at once: the reply of the request on the line ends with
    // Error::Port, those still queued with Error::NotSent.
    void close();

    // Lets the session catch up with the clock: the link's time-outs, then the
    // delayed close once its moment has come (closed() follows). Runs on the
    // session's wake-up timer; tests with a fake clock call it directly.
    void poll();
    // When poll() next has work to do; -1 when nothing waits for time.
    std::int64_t nextWakeMs() const;

    // --- settings ---
    // The address the session's own operations carry: the board its owner
    // works with (the window's address box, qvdctl's --address). Each request
    // takes it when asked and keeps it; a procedure that asks other boards
    // does so through at() and leaves it as it is.
    std::uint8_t address() const { return m_address; }
    // Another address is another board: nothing of the one before stays known.
    void setAddress(std::uint8_t address);
    void setResponseTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds responseTimeout() const;
    // The late window after a time-out is this many response time-outs on a
    // serial line (see ModbusLink::lateWindow()).
    static int lateWindowFactor();
    // Nothing on the line, nothing queued, no late window.
    bool isIdle() const;
    const LinkCounters &counters() const;
    // What the line's behaviour says, from the most recent requests.
    LinkFigures diagnosis() const { return m_diagnosis.figures(); }
    // The answer times of the last ten minutes, on clock()'s time; they change
    // with countersChanged().
    const AnswerTimes &answerTimes() const { return m_answerTimes; }
    AnswerTimeFigures answerTimeFigures() const { return m_answerTimes.figures(m_clock.nowMs()); }
    // What the board at address() holds, as its answers and acknowledged
    // writes told it; forgotten when the port closes or the address changes.
    // It stops answering (BoardState::answering()) when a request to
    // address() times out or the port fails, until its next answer.
    const BoardState &state() const { return m_state; }
    // Every frame sent and every receive event, time-stamped, the newest kept.
    const TraceLog &trace() const { return m_trace; }
    void clearTrace() { m_trace.clear(); }

    // Milliseconds from the last request answered to its answer; -1 before any.
    std::int64_t lastResponseMs() const;
    // Whole answers from the board at address() that no request of this
    // session was owed (another master on the line); since the port opened.
    quint64 unaskedAnswers() const;

    // --- the bootloader ---
    // While on, received bytes go only to bytesReceived(): none is read as a
    // Modbus answer (a firmware upload owns the line).
    void setBootMode(bool on);
    bool bootMode() const;
    // Writes one bootloader frame at once, beside the request queue.
    Result<void> sendBootFrame(std::uint8_t command, const QByteArray &payload);

    // Whether a read's reply waits through the late window after a time-out
    // for its answer (a write's always does: its late answer says that the
    // board carried it out).
    enum class LateAnswer { Drop, Take };

    // --- operations; a request the port does not take (closed, or the write
    // failed) gives a reply that finishes with Error::Port from the event loop,
    // and portFailed() at once ---
    BoardReply *readStatus();
    // The status read when the line is idle; nullptr (nothing sent) otherwise.
    BoardReply *readStatusIfIdle();
    BoardReply *readDisplay();
    BoardReply *writeDisplay(const DisplayValue &display);
    BoardReply *writeLeds(const std::array<LedLight, kLedCount> &leds);
    BoardReply *writeOutputs(const std::array<bool, kOutputCount> &outputs);
    BoardReply *readInputs();
    BoardReply *readPulse(std::uint16_t reg);
    // Register 8 (vacuum) or 9 (dispenser).
    BoardReply *writePulse(std::uint16_t reg, std::uint8_t seconds);
    // Firmware version and operating mode.
    BoardReply *readVersion(LateAnswer late = LateAnswer::Drop);
    // One of kOperatingModes.
    BoardReply *writeMode(OperatingMode mode);
    BoardReply *resetBoard();
    BoardReply *changeAddress(std::uint8_t newAddress);
    // Any register, for the script tool.
    BoardReply *readRegister(std::uint16_t reg, LateAnswer late = LateAnswer::Drop);
    BoardReply *writeRegister(std::uint16_t reg, std::uint16_t value);

    // The board at another address on the same line, asked without touching
    // address(): what a procedure (a scan, the address change, the line
    // check) asks. Its replies name that address, as every reply names its own.
    class At {
    public:
        std::uint8_t address() const { return m_address; }
        BoardReply *readStatus();
        BoardReply *readVersion(LateAnswer late = LateAnswer::Drop);
        BoardReply *changeAddress(std::uint8_t newAddress);
        BoardReply *readRegister(std::uint16_t reg, LateAnswer late = LateAnswer::Drop);
        BoardReply *writeRegister(std::uint16_t reg, std::uint16_t value);
        // The same board asked as a probe (a scan looking for boards): silence
        // there is no loss on the line, so its requests stay out of the line's
        // verdict and answer times. The counters count them as any other.
        At asProbe() const {
            At probe(m_session, m_address);
            probe.m_probe = true;
            return probe;
        }

    private:
        friend class BoardSession;
        At(BoardSession &session, std::uint8_t address) : m_session(session), m_address(address) {}
        BoardSession &m_session;
        std::uint8_t m_address;
        bool m_probe = false;
    };
    At at(std::uint8_t address) { return At(*this, address); }

signals:
    // Frames written (requests and bootloader frames) and bytes received (the
    // chunk, and the receive buffer with it) for the trace.
    void frameSent(const QByteArray &frame);
    // A request went on the line (it may have waited in the queue); frameSent() too.
    void requestSent(const qvd::Request &request, const QByteArray &frame);
    // A bootloader frame went on the line; frameSent() too.
    void bootFrameSent(const QByteArray &frame);
    void bytesReceived(const QByteArray &chunk, const QByteArray &rxBuffer);
    // The adapter handed the frame just sent straight back; it went no further.
    void echoReceived(const QByteArray &frame);
    void countersChanged();
    // Something happened to request `id` on the line (0: to no request), also
    // after its reply finished: a late answer after its time-out, bytes after
    // its answer.
    void exchangeEvent(std::uint64_t id, const qvd::ExchangeEvent &event);
    // The port failed while open, or a request could not be written (the port
    // is not open, or the write failed).
    void portFailed(const QString &message);
    // The delayed close has closed the port.
    void closed();

private:
    BoardReply *send(std::uint8_t address, std::uint8_t function, std::uint16_t reg,
                     const QByteArray &payload, bool statusBlock = false,
                     LateAnswer late = LateAnswer::Drop, bool probe = false);
    // A request asked as a probe (see At::asProbe()).
    bool isProbe(std::uint64_t id) const;
    void onAnswer(const Request &request, const Answer &answer);
    void onTimeout(const Request &request);
    void onLateAnswer(const Request &request, const Answer &answer, std::int64_t answerMs);
    void onLateWindowEnded(const Request &request);
    void answer(BoardReply &reply, const Request &request, const Answer &answer,
                std::int64_t answerMs);
    void failAll(const QString &text);
    void noteOpen(bool opened);
    void onExchangeEvent(const ExchangeRecord &record, const ExchangeEvent &event);
    void armCloseTimer();
    void noteIdle();
    bool closeDue(std::int64_t nowMs) const;

    SerialLink &m_port;
    const Clock &m_clock;
    std::unique_ptr<ModbusLink> m_ownLink;
    ModbusLink &m_link;
    std::uint8_t m_address = 1;
    // Only wakes the session; whether the delay is over is the clock's to say.
    QTimer m_closeTimer{this};
    std::int64_t m_closeAskedMs = -1; // when the delayed close was asked for; -1 for none
    std::int64_t m_closeDelayMs = 0;
    std::int64_t m_idleSinceMs = -1; // since when the line is idle, while a close waits
    std::map<std::uint64_t, QPointer<BoardReply>> m_pending;
    // The probes asked most recently (their late answers come after them), and
    // whether the request being handed to the link is one.
    static constexpr std::size_t kProbesKept = 64;
    std::deque<std::uint64_t> m_probes;
    bool m_sendingProbe = false;
    // Timed out, waiting through the late window for their late answer.
    std::map<std::uint64_t, QPointer<BoardReply>> m_awaitingLate;
    LinkDiagnosis m_diagnosis;
    AnswerTimes m_answerTimes;
    QString m_timedPort; // the port the answer times are of
    TraceLog m_trace;
    BoardState m_state;
};

} // namespace qvd
