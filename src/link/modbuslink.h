// The Modbus master side of the line: one transaction at a time, a queue behind
// it, the response time-out, the answer assembly and the bootloader frames.
#pragma once

#include "protocol/answerassembler.h"
#include "protocol/error.h"
#include "protocol/clock.h"
#include "protocol/exchange.h"
#include "link/echofilter.h"
#include "link/exchangerecords.h"
#include "link/latewindow.h"
#include "link/seriallink.h"
#include "link/unaskedanswers.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace qvd {

class ModbusLink : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kResponseTimeout{200};

    ModbusLink(SerialLink &port, const Clock &clock, QObject *parent = nullptr);

    SerialLink &port() { return m_port; }

    // The time an answer may take (also the pause after which a partial
    // answer's bytes are stale: an answer's bytes come back to back); kResponseTimeout unless a caller (a script
    // tool on a slow bridge) asks for more.
    void setResponseTimeout(std::chrono::milliseconds timeout) { m_responseTimeout = timeout; }
    std::chrono::milliseconds responseTimeout() const { return m_responseTimeout; }
    // After a time-out the line is held until the late answer of the request
    // that timed out has come in whole (it is dropped), or for this long at most
    // (not at all when a whole answer with a wrong CRC came in time);
    // the next request to the same address goes out only then. An answer is thus
    // never taken for a later request unless it comes more than the response
    // time-out plus this window after its own. Twice the response time-out
    // unless set; on a network port ("tcp:...") at least kNetworkLateWindow,
    // and at least twice the slowest round trip measured on the connection
    // (answers in time, late answers) and twice the time the connection took
    // (one round trip of the network), as the network's round trip can be many
    // times a time-out made for a serial line.
    static constexpr int kLateWindowFactor = LateWindow::kFactor;
    static constexpr std::chrono::milliseconds kNetworkLateWindow = LateWindow::kNetworkFloor;
    void setLateWindow(std::chrono::milliseconds window) { m_lateWindowSet = window; }
    std::chrono::milliseconds lateWindow() const;
    // The port has been opened (again): the round trips and the connection
    // time measured on the connection before are forgotten, and the time to
    // the port's ready() is measured as the connection time.
    void portOpened();
    // The slowest round trip measured since portOpened(): from a request
    // written to its answer, or to the last byte of its late answer; -1 for none.
    std::int64_t slowestTripMs() const { return m_slowestTripMs; }
    // From portOpened() to the port's ready(); -1 before it.
    std::int64_t connectMs() const { return m_connectMs; }
    // Whole answers with a good CRC from the board asked last that answer no
    // request of this link owed one (the request on the line, or the one whose
    // late window runs): another master's, such as a second client on the
    // same network bridge. Counted since portOpened(), once a request has gone out.
    quint64 unaskedAnswers() const { return m_unasked.count(); }

    // SendRequest: sends a request to the board at `address` now when the line
    // is free, otherwise queues it behind the request on the line (or the late
    // window). Never waits for the answer. The address is the request's own:
    // whatever is asked meanwhile changes nothing of it. Returns the request's
    // id, or Error::Kind::Port with the port's text when the port is not open
    // or the write fails (the queue is then dropped).
    Result<std::uint64_t> SendRequest(std::uint8_t address, std::uint8_t function,
                                      std::uint16_t reg, const QByteArray &payload,
                                      bool statusBlock = false);
    // SendBootFrame: builds and writes one "M" frame; does not touch the
    // transaction in flight. Error::Kind::Port when the write fails,
    // Error::Kind::BootFrame for a payload too long for one frame.
    Result<void> SendBootFrame(std::uint8_t command, const QByteArray &payload);

    // The register of the request last asked for.
    std::uint16_t CurrentRegister() const { return m_currentRegister; }
    // RxBuffer: received bytes not yet consumed.
    const QByteArray &RxBuffer() const { return m_assembler.buffer(); }
    qsizetype largestRxBuffer() const { return m_largestRxBuffer; }

    // Whether the late window of request `id` runs (its answer may still come:
    // lateAnswerReceived() or lateWindowEnded() follows).
    bool awaitsLateAnswer(std::uint64_t id) const { return m_late.awaits(id); }

    // Nothing on the line, nothing queued and no late window running.
    bool isIdle() const { return !m_inFlight && m_queue.empty() && !lateWindowOpen(); }
    const std::optional<Request> &inFlight() const { return m_inFlight; }
    std::size_t queued() const { return m_queue.size(); }
    const LinkCounters &counters() const { return m_records.counters(); }
    // The record of the request sent last (on the line, or ended and still
    // collecting what comes before the next one goes out); id 0 before any
    // request since the port was last closed.
    const ExchangeRecord &record() const { return m_records.current(); }
    // Events outside any request: bytes before the first request, echoes of
    // bootloader frames. Its most recent kOutsideKept events are kept.
    static constexpr qsizetype kOutsideKept = ExchangeRecords::kOutsideKept;
    const ExchangeRecord &outsideRecord() const { return m_records.outside(); }
    // Milliseconds from the request written to its answer accepted; -1 before any.
    std::int64_t lastResponseMs() const { return m_lastResponseMs; }
    // Milliseconds from a request that timed out to the first byte of its late
    // answer; -1 before any.
    std::int64_t lastLateMs() const { return m_lastLateMs; }

    // While the bootloader owns the line (a firmware upload), received bytes are
    // only reported by bytesReceived(chunk, chunk): none reaches the answer assembly.
    void setBootMode(bool on);
    bool bootMode() const { return m_bootMode; }

    // Drops the request on the line, the queue and any partial answer (the port
    // was closed). The abandoned requests are counted as dropped.
    void reset();
    // Lets the link catch up with the clock: the response time-out, the end of a
    // late window and the queued request behind it. Before either is declared,
    // the bytes the port already holds are taken (SerialLink::takePending()):
    // an answer that came while the event loop was busy is still an answer.
    // Runs on the link's own timer; tests with a fake clock call it directly.
    void poll();
    void checkTimeout() { poll(); }
    // When poll() next has work to do; -1 when nothing waits for time.
    std::int64_t nextWakeMs() const;

signals:
    void answerReceived(const qvd::Request &request, const qvd::Answer &answer);
    void requestTimedOut(const qvd::Request &request);
    void requestSent(const qvd::Request &request, const QByteArray &frame);
    void bootFrameSent(const QByteArray &frame);
    // After every receive event: the chunk, and RxBuffer with the chunk appended.
    // An adapter's echo of the frame just sent is not among them.
    void bytesReceived(const QByteArray &chunk, const QByteArray &rxBuffer);
    // The frame just sent came back whole, before anything else: an adapter
    // that hears its own sending (two-wire RS-485 with local echo). Those
    // bytes go no further.
    void echoReceived(const QByteArray &frame);
    void countersChanged();
    // Something happened to the request `record` belongs to (id 0: to none);
    // `record` holds it already. Comes also after the request's answer or
    // time-out: a late answer, bytes after the answer.
    void exchangeEvent(const qvd::ExchangeRecord &record, const qvd::ExchangeEvent &event);
    // A queued request could not be written; the queue was dropped.
    void writeFailed(const QString &message);
    // The late window of a request that timed out has ended: with its own
    // answer, whole and fitting, `answerMs` after the request went out (the
    // board did carry it out; a write's effect stands)...
    void lateAnswerReceived(const qvd::Request &request, const qvd::Answer &answer,
                            std::int64_t answerMs);
    // ...or without one (the window ran out, a damaged answer came, another
    // request's time-out or the port's close ended it). A request that timed
    // out with no late window (a damaged answer came in time) hears neither:
    // see awaitsLateAnswer().
    void lateWindowEnded(const qvd::Request &request);

private:
    void ComPortRxChar(const QByteArray &chunk);
    void ParseResponse();
    Result<void> transmit(Request request);
    void transmitNextQueued();
    void finishInFlight();
    bool lateWindowOpen() const;
    bool mayTransmit(const Request &request) const;
    void armTimer();
    void noteUnmatched(ExchangeEvent::Kind kind, const QByteArray &bytes);
    void note(ExchangeRecord &record, ExchangeEvent::Kind kind, QByteArray bytes = {},
              std::int64_t ms = -1, const QString &text = {});
    void receiveForInFlight(const QByteArray &chunk, std::int64_t atMs);
    void takeLateBytes(const QByteArray &chunk);
    bool routeToLateAnswer(const QByteArray &chunk);
    void endLateWindow(std::optional<Answer> answer = std::nullopt, std::int64_t answerMs = -1);
    ExchangeRecord &lateRecord();
    void announceEndedLate();
    void takeChunk(const QByteArray &chunk);
    void portFailed(const QString &text);
    void portReady();
    void noteTrip(std::int64_t ms) { m_slowestTripMs = std::max(m_slowestTripMs, ms); }
    void receive(const QByteArray &chunk, std::int64_t atMs);
    void expectEcho(const QByteArray &frame, bool ofRequest);
    void releaseHeldEcho();
    void deliver(const QList<EchoFilter::Piece> &pieces);

    SerialLink &m_port;
    const Clock &m_clock;
    AnswerAssembler m_assembler;
    QTimer m_timeoutTimer;
    std::optional<Request> m_inFlight;
    std::int64_t m_sentAtMs = 0;
    std::chrono::milliseconds m_responseTimeout = kResponseTimeout;
    std::chrono::milliseconds m_lateWindowSet{-1};
    // The request that timed out, while its answer may still come.
    LateWindow m_late;
    // What happened to each request, and the counters.
    ExchangeRecords m_records;
    bool m_transmitting = false;
    bool m_takingPending = false; // poll() takes the bytes the port holds
    std::int64_t m_openedAtMs = -1;
    std::int64_t m_connectMs = -1;
    std::int64_t m_slowestTripMs = -1;
    // Answers from the board asked last that no request of this link was owed.
    UnaskedAnswers m_unasked;
    bool m_damagedAnswerIn =
        false; // a whole answer with a wrong CRC came for the request on the line
    std::uint64_t m_nextId = 1;
    std::deque<Request> m_queue;
    std::int64_t m_lastResponseMs = -1;
    std::int64_t m_lastLateMs = -1;
    std::int64_t m_lastRxAtMs = 0;
    qsizetype m_largestRxBuffer = 0;
    std::uint16_t m_currentRegister = 0;
    bool m_bootMode = false;
    EchoFilter m_echo; // the frame last sent, while its echo may still come
};

} // namespace qvd
