// The Modbus master side of the line: one transaction at a time, a queue behind
// it, the response time-out, the answer assembly and the bootloader frames.
#pragma once

#include "protocol/answerassembler.h"
#include "protocol/error.h"
#include "link/clock.h"
#include "link/seriallink.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace qvd {

struct Request {
    std::uint8_t address = 0;
    std::uint8_t function = 0;
    std::uint16_t reg = 0; // CurrentRegister of the request
    QByteArray payload;
    bool statusBlock = false; // StatusBlockPending: the seven-register status read
    std::uint64_t id = 0;     // unique per link, in the order of SendRequest
    std::uint16_t quantity() const;
    QByteArray frame() const;
    // What a fitting answer looks like.
    AnswerShape answerShape() const;
};

// True when `answer` answers `request`: the same function code (or the code + 128
// for an exception), for function 3 a byte count of 2 x quantity, for function 16
// the echoed register and quantity.
bool answerFits(const Request &request, const Answer &answer);

struct LinkCounters {
    quint64 requests = 0;  // requests written to the line
    quint64 answers = 0;   // answers accepted for the request on the line
    quint64 crcErrors = 0; // candidate answers whose CRC failed
    quint64 unmatched = 0; // requests, and quiet spells, during which bytes came that
                           // could begin no answer to the request on the line
    quint64 timeouts = 0;  // requests that got no answer in time
    quint64 late = 0;      // timed-out requests whose answer came in the late window
    quint64 dropped = 0;   // requests abandoned because the port closed
    quint64 echoes = 0;    // frames sent that the adapter handed straight back
};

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
    // as the network's round trip can be many times a time-out made for a
    // serial line.
    static constexpr int kLateWindowFactor = 2;
    static constexpr std::chrono::milliseconds kNetworkLateWindow{1000};
    void setLateWindow(std::chrono::milliseconds window) { m_lateWindow = window; }
    std::chrono::milliseconds lateWindow() const;

    std::uint8_t DeviceAddress() const { return m_deviceAddress; }
    void setDeviceAddress(std::uint8_t address);

    // SendRequest: sends now when the line is free, otherwise queues behind the
    // request on the line (or the late window). Never waits for the answer.
    // Returns the request's id, or Error::Kind::Port with the port's text when
    // the port is not open or the write fails (the queue is then dropped).
    Result<std::uint64_t> SendRequest(std::uint8_t function, std::uint16_t reg,
                                      const QByteArray &payload, bool statusBlock = false);
    // SendBootFrame: builds and writes one "M" frame; does not touch the
    // transaction in flight. Error::Kind::Port when the write fails,
    // Error::Kind::BootFrame for a payload too long for one frame.
    Result<void> SendBootFrame(std::uint8_t command, const QByteArray &payload);

    // The register of the request last asked for.
    std::uint16_t CurrentRegister() const { return m_currentRegister; }
    // RxBuffer: received bytes not yet consumed.
    const QByteArray &RxBuffer() const { return m_assembler.buffer(); }
    qsizetype largestRxBuffer() const { return m_largestRxBuffer; }

    // Nothing on the line, nothing queued and no late window running.
    bool isIdle() const { return !m_inFlight && m_queue.empty() && !lateWindowOpen(); }
    const std::optional<Request> &inFlight() const { return m_inFlight; }
    std::size_t queued() const { return m_queue.size(); }
    const LinkCounters &counters() const { return m_counters; }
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
    // late window and the queued request behind it. Runs on the link's own timer;
    // tests with a fake clock call it directly.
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
    // A queued request could not be written; the queue was dropped.
    void writeFailed(const QString &message);

private:
    void ComPortRxChar(const QByteArray &chunk);
    void ParseResponse();
    Result<void> transmit(Request request);
    void transmitNextQueued();
    void finishInFlight();
    bool lateWindowOpen() const;
    bool mayTransmit(const Request &request) const;
    void armTimer();
    void noteUnmatched();
    void takeLateBytes(const QByteArray &chunk);
    void receive(const QByteArray &chunk, std::int64_t atMs);
    void expectEcho(const QByteArray &frame);
    void releaseHeldEcho();

    SerialLink &m_port;
    const Clock &m_clock;
    AnswerAssembler m_assembler;
    QTimer m_timeoutTimer;
    std::optional<Request> m_inFlight;
    std::int64_t m_sentAtMs = 0;
    std::chrono::milliseconds m_responseTimeout = kResponseTimeout;
    std::chrono::milliseconds m_lateWindow{-1};
    std::int64_t m_lateUntilMs = -1; // end of the late window, -1 when none runs
    std::uint8_t m_lateAddress = 0;
    AnswerShape m_lateShape;
    bool m_lateCounted = false;
    bool m_unmatchedCounted = false;
    bool m_damagedAnswerIn =
        false; // a whole answer with a wrong CRC came for the request on the line
    std::uint64_t m_nextId = 1;
    std::deque<Request> m_queue;
    LinkCounters m_counters;
    std::int64_t m_lastResponseMs = -1;
    std::int64_t m_lastLateMs = -1;
    std::int64_t m_lateSentAtMs = 0;
    std::int64_t m_lastRxAtMs = 0;
    qsizetype m_largestRxBuffer = 0;
    std::uint16_t m_currentRegister = 0;
    std::uint8_t m_deviceAddress = 1;
    bool m_bootMode = false;
    // The frame last sent, while the bytes received since match its start:
    // they are held until they make the whole frame (an echo, dropped) or
    // stop matching (passed on as received).
    QByteArray m_echoFrame;
    QByteArray m_echoHeld;
    std::int64_t m_echoHeldAtMs = 0;
};

} // namespace qvd
