#include "link/modbuslink.h"

#include "link/tcplink.h"
#include "protocol/frames.h"

#include <algorithm>
#include <utility>

namespace qvd {

ModbusLink::ModbusLink(SerialLink &port, const Clock &clock, QObject *parent)
    : QObject(parent), m_port(port), m_clock(clock) {
    m_timeoutTimer.setSingleShot(true);
    m_timeoutTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &ModbusLink::poll);
    connect(&m_port, &SerialLink::received, this, &ModbusLink::ComPortRxChar);
    connect(&m_port, &SerialLink::errorOccurred, this, &ModbusLink::portFailed);
    // Requests asked while the port was being reached go out now; their
    // time-outs count from then.
    connect(&m_port, &SerialLink::ready, this, &ModbusLink::portReady);
}

Result<std::uint64_t> ModbusLink::SendRequest(std::uint8_t address, std::uint8_t function,
                                              std::uint16_t reg, const QByteArray &payload,
                                              bool statusBlock) {
    if (!m_port.isOpen()) {
        const QString text = m_port.errorString().isEmpty() ? QStringLiteral("Port is not open")
                                                            : m_port.errorString();
        return Error{Error::Kind::Port, text};
    }
    m_currentRegister = reg;
    Request request{address, function, reg, payload, statusBlock, m_nextId++};
    const std::uint64_t id = request.id;
    if (m_inFlight || !m_queue.empty() || !m_port.isReady() || !mayTransmit(request)) {
        m_queue.push_back(std::move(request));
        armTimer();
        return id;
    }
    if (const Result<void> sent = transmit(std::move(request)); !sent)
        return sent.error();
    return id;
}

std::chrono::milliseconds ModbusLink::lateWindow() const {
    if (m_lateWindowSet.count() >= 0)
        return m_lateWindowSet;
    // The port tells whether it is a network bridge, whatever its name.
    const bool network = m_port.lineTiming().kind == LineTiming::Kind::Network;
    return LateWindow::length(m_responseTimeout, network, m_slowestTripMs, m_connectMs);
}

void ModbusLink::portOpened() {
    m_openedAtMs = m_clock.nowMs();
    m_connectMs = -1;
    m_slowestTripMs = -1;
    m_unasked.restart();
}

void ModbusLink::portReady() {
    if (m_openedAtMs >= 0 && m_connectMs < 0)
        m_connectMs = m_clock.nowMs() - m_openedAtMs;
    // Requests asked while the port was being reached go out now.
    transmitNextQueued();
}

bool ModbusLink::lateWindowOpen() const {
    // Bytes taken from the port as the window ends came while it was open.
    return m_late.openAt(m_clock.nowMs(), m_takingPending);
}

bool ModbusLink::mayTransmit(const Request &request) const {
    // A late answer carries the address it comes from: only a request to the
    // same address could take it for its own.
    return !lateWindowOpen() || !m_late.holdsBack(request);
}

Result<void> ModbusLink::transmit(Request request) {
    const QByteArray frame = request.frame();
    // Bytes held as a possible echo of the frame before came before this one
    // goes out: they are the earlier exchange's.
    m_transmitting = true;
    releaseHeldEcho();
    m_transmitting = false;
    // An unfinished answer to an earlier request is of no use any more.
    m_assembler.clear();
    m_unasked.dropPartial();
    if (!m_port.write(frame)) {
        const QString text = m_port.errorString();
        // Neither it nor those queued behind it went out.
        ExchangeRecord failed;
        failed.id = request.id;
        note(failed, ExchangeEvent::Kind::PortError, {}, -1, text);
        for (const Request &queued : std::exchange(m_queue, {})) {
            ExchangeRecord notSent;
            notSent.id = queued.id;
            note(notSent, ExchangeEvent::Kind::PortError, {}, -1, text);
        }
        return Error{Error::Kind::Port, text};
    }
    // A request to another address in the late window: the late answer, if it
    // comes, stays the timed-out request's.
    m_records.countRequest();
    m_unasked.asked(request.address);
    m_sentAtMs = m_clock.nowMs();
    m_records.start(request.id, m_sentAtMs, lateWindowOpen() ? m_late.id() : 0);
    m_damagedAnswerIn = false;
    expectEcho(frame, true);
    m_inFlight = std::move(request);
    armTimer();
    emit requestSent(*m_inFlight, frame);
    emit countersChanged();
    return {};
}

void ModbusLink::transmitNextQueued() {
    if (m_transmitting || m_queue.empty() || m_inFlight || !m_port.isReady() ||
        !mayTransmit(m_queue.front()))
        return;
    Request next = std::move(m_queue.front());
    m_queue.pop_front();
    if (const Result<void> sent = transmit(std::move(next)); !sent)
        emit writeFailed(sent.error().text);
}

Result<void> ModbusLink::SendBootFrame(std::uint8_t command, const QByteArray &payload) {
    const Result<QByteArray> frame = buildBootFrame(command, payload);
    if (!frame)
        return frame.error();
    if (!m_port.write(frame.value()))
        return Error{Error::Kind::Port, m_port.errorString()};
    expectEcho(frame.value(), false);
    emit bootFrameSent(frame.value());
    return {};
}

void ModbusLink::expectEcho(const QByteArray &frame, bool ofRequest) {
    // What was held for the frame before is no echo of this one.
    releaseHeldEcho();
    deliver(m_echo.expect(frame, ofRequest));
}

void ModbusLink::releaseHeldEcho() { deliver(m_echo.release()); }

void ModbusLink::ComPortRxChar(const QByteArray &chunk) {
    takeChunk(chunk);
    announceEndedLate();
}

void ModbusLink::takeChunk(const QByteArray &chunk) {
    deliver(m_echo.take(chunk, m_clock.nowMs()));
}

void ModbusLink::deliver(const QList<EchoFilter::Piece> &pieces) {
    for (const EchoFilter::Piece &piece : pieces) {
        if (piece.kind == EchoFilter::Piece::Kind::Received) {
            receive(piece.bytes, piece.atMs);
            continue;
        }
        // A bootloader frame's echo is no request's.
        note(piece.ofRequest ? m_records.owner() : m_records.outside(), ExchangeEvent::Kind::Echo,
             piece.bytes);
        emit echoReceived(piece.bytes);
    }
}

void ModbusLink::receive(const QByteArray &chunk, std::int64_t atMs) {
    if (m_bootMode) {
        emit bytesReceived(chunk, chunk);
        return;
    }
    // Owed an answer: the request on the line, and the one whose late window runs.
    m_unasked.take(chunk, m_inFlight ? &*m_inFlight : nullptr,
                   lateWindowOpen() && m_late.request() ? &*m_late.request() : nullptr);
    if (!m_inFlight) {
        // Nothing on the line: these bytes answer nothing that is still awaited.
        if (lateWindowOpen()) {
            takeLateBytes(chunk);
        } else {
            ExchangeRecords::keepReceived(m_records.owner(), chunk);
            emit bytesReceived(chunk, chunk);
            noteUnmatched(ExchangeEvent::Kind::Unmatched, chunk);
        }
        return;
    }
    // A request to another address went out in the late window: an answer
    // from the address that timed out is that request's late answer.
    if (lateWindowOpen() && m_late.claims(chunk, !m_assembler.buffer().isEmpty())) {
        takeLateBytes(chunk);
        return;
    }
    receiveForInFlight(chunk, atMs);
}

ExchangeRecord &ModbusLink::lateRecord() { return m_records.late(m_late.id()); }

void ModbusLink::receiveForInFlight(const QByteArray &chunk, std::int64_t atMs) {
    ExchangeRecords::keepReceived(m_records.current(), chunk);
    if (!m_assembler.buffer().isEmpty() && atMs - m_lastRxAtMs > m_responseTimeout.count())
        m_assembler.clear();
    m_lastRxAtMs = atMs;
    m_assembler.append(chunk);
    m_largestRxBuffer = std::max(m_largestRxBuffer, m_assembler.buffer().size());
    emit bytesReceived(chunk, m_assembler.buffer());
    ParseResponse();
}

void ModbusLink::takeLateBytes(const QByteArray &chunk) {
    ExchangeRecord &late = lateRecord();
    ExchangeRecords::keepReceived(late, chunk);
    const bool first = m_late.append(chunk);
    emit bytesReceived(chunk, m_late.buffer());
    noteTrip(m_clock.nowMs() - m_late.sentAtMs());
    if (first) {
        m_lastLateMs = m_clock.nowMs() - m_late.sentAtMs();
        note(late, ExchangeEvent::Kind::Late, chunk, m_lastLateMs);
    }
    // Once the whole late answer is in (good or damaged), nothing more is owed:
    // the line is free again.
    const LateWindow::Assembled assembled = m_late.assemble();
    for (int i = 0; i < assembled.crcErrors; ++i)
        note(lateRecord(), ExchangeEvent::Kind::CrcError, assembled.bytes);
    if (!assembled.whole)
        return;
    // Its own answer, when the first whole one fits the request that timed out.
    endLateWindow(assembled.answer, m_clock.nowMs() - m_late.sentAtMs());
    transmitNextQueued();
    armTimer();
}

void ModbusLink::endLateWindow(std::optional<Answer> answer, std::int64_t answerMs) {
    // Told once the link is in a state to hear of it (announceEndedLate()).
    m_late.end(std::move(answer), answerMs);
    m_records.endLate();
}

void ModbusLink::announceEndedLate() {
    // Whoever hears of it may send the next request, or reset the link.
    while (m_late.hasEnded()) {
        const LateWindow::Ended ended = m_late.takeEnded();
        if (ended.answer)
            emit lateAnswerReceived(ended.request, *ended.answer, ended.answerMs);
        else
            emit lateWindowEnded(ended.request);
    }
}

void ModbusLink::noteUnmatched(ExchangeEvent::Kind kind, const QByteArray &bytes) {
    // Once per request, and once per quiet spell before the first.
    if (m_records.firstUnmatched())
        note(m_records.owner(), kind, bytes);
}

void ModbusLink::note(ExchangeRecord &record, ExchangeEvent::Kind kind, QByteArray bytes,
                      std::int64_t ms, const QString &text) {
    const ExchangeEvent event =
        m_records.note(record, kind, m_clock.nowMs(), std::move(bytes), ms, text);
    // A copy: whoever hears of it may send the next request.
    const ExchangeRecord snapshot = record;
    emit exchangeEvent(snapshot, event);
    emit countersChanged();
}

void ModbusLink::ParseResponse() {
    const QByteArray assembled = m_assembler.buffer();
    const qsizetype before = assembled.size();
    AnswerAssembler::Result result = m_assembler.parseFor(m_inFlight->answerShape());
    if (result.crcErrors > 0) {
        // A whole answer came, damaged: no late one is owed any more.
        m_damagedAnswerIn = true;
        for (int i = 0; i < result.crcErrors; ++i)
            note(m_records.current(), ExchangeEvent::Kind::CrcError, assembled);
    }
    qsizetype answerBytes = 0;
    for (const Answer &answer : std::as_const(result.answers)) {
        answerBytes += answer.data.size() + 4;
        if (!answerFits(*m_inFlight, answer)) {
            // The right shape, another register echoed.
            noteUnmatched(ExchangeEvent::Kind::Unfit,
                          QByteArray(1, static_cast<char>(answer.address)) +
                              QByteArray(1, static_cast<char>(answer.function)) + answer.data);
            continue;
        }
        m_records.countAnswer();
        m_lastResponseMs = m_clock.nowMs() - m_sentAtMs;
        noteTrip(m_lastResponseMs);
        m_records.current().answerMs = m_lastResponseMs;
        const Request request = *m_inFlight;
        // One request, one answer: whatever else came with it is not ours.
        if (!m_assembler.buffer().isEmpty() || result.answers.size() > 1)
            noteUnmatched(ExchangeEvent::Kind::Unmatched, m_assembler.buffer());
        finishInFlight();
        m_assembler.clear();
        emit countersChanged();
        emit answerReceived(request, answer);
        transmitNextQueued();
        return;
    }
    // Bytes thrown away that were neither an answer nor part of a damaged one.
    if (result.crcErrors == 0 && before - m_assembler.buffer().size() > answerBytes)
        noteUnmatched(ExchangeEvent::Kind::Unmatched, assembled);
}

void ModbusLink::finishInFlight() {
    m_inFlight.reset();
    armTimer();
}

void ModbusLink::poll() {
    const std::int64_t now = m_clock.nowMs();
    // A busy event loop may not have handed on yet what came in time: before
    // a time-out is declared or a late window ends, the bytes the port holds
    // are taken (the request may be answered by then).
    if ((m_inFlight && now - m_sentAtMs >= m_responseTimeout.count()) ||
        (m_late.running() && now >= m_late.untilMs())) {
        m_takingPending = true;
        m_port.takePending();
        m_takingPending = false;
    }
    if (m_inFlight && now - m_sentAtMs >= m_responseTimeout.count()) {
        // The start of the frame came back, the rest never did: what came was
        // received, and may yet be the answer.
        releaseHeldEcho();
    }
    if (m_inFlight && now - m_sentAtMs >= m_responseTimeout.count()) {
        const Request request = *m_inFlight;
        m_inFlight.reset();
        m_assembler.clear();
        endLateWindow();
        // The board answered, only damaged: holding the line for a late answer
        // would only hold the next requests back.
        if (!m_damagedAnswerIn)
            m_late.open(request, m_sentAtMs, now + lateWindow().count());
        note(m_records.current(), ExchangeEvent::Kind::Timeout);
        emit requestTimedOut(request);
    }
    if (m_late.running() && now >= m_late.untilMs())
        endLateWindow();
    transmitNextQueued();
    armTimer();
    announceEndedLate();
}

std::int64_t ModbusLink::nextWakeMs() const {
    if (m_inFlight)
        return m_sentAtMs + m_responseTimeout.count();
    if (m_late.running())
        return m_late.untilMs();
    return -1;
}

void ModbusLink::armTimer() {
    const std::int64_t wake = nextWakeMs();
    if (wake < 0) {
        m_timeoutTimer.stop();
        return;
    }
    const std::int64_t left = std::max<std::int64_t>(0, wake - m_clock.nowMs());
    m_timeoutTimer.start(std::chrono::milliseconds(left));
}

void ModbusLink::setBootMode(bool on) {
    releaseHeldEcho();
    m_bootMode = on;
    m_assembler.clear();
}

void ModbusLink::portFailed(const QString &text) {
    if (m_inFlight)
        note(m_records.current(), ExchangeEvent::Kind::PortError, {}, -1, text);
    reset();
}

void ModbusLink::reset() {
    m_echo.clear();
    const std::deque<Request> queue = std::exchange(m_queue, {});
    const bool onLine = m_inFlight.has_value();
    endLateWindow();
    finishInFlight();
    m_assembler.clear();
    if (onLine)
        note(m_records.current(), ExchangeEvent::Kind::CutShort);
    for (const Request &request : queue) {
        ExchangeRecord notSent;
        notSent.id = request.id;
        note(notSent, ExchangeEvent::Kind::NotSent);
    }
    // What comes once the port is open again is no earlier request's.
    m_records.forgetCurrent();
    m_unasked.dropPartial();
    emit countersChanged();
    announceEndedLate();
}

} // namespace qvd
