#include "link/modbuslink.h"

#include "link/tcplink.h"
#include "protocol/frames.h"

#include <algorithm>
#include <utility>

namespace qvd {

std::uint16_t Request::quantity() const {
    if (payload.size() < 2)
        return 0;
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                      static_cast<std::uint8_t>(payload[1]));
}

QByteArray Request::frame() const { return buildRequest(address, function, reg, payload); }

AnswerShape Request::answerShape() const {
    AnswerShape shape;
    shape.address = address;
    shape.function = function;
    if (function == Function::ReadHolding) {
        shape.byteCount = 2 * quantity();
        shape.length = 5 + shape.byteCount;
    } else {
        // A write is answered by its register and quantity echoed.
        shape.length = 8;
    }
    return shape;
}

bool answerFits(const Request &request, const Answer &answer) {
    if (answer.function == (request.function | Function::ExceptionFlag))
        return answer.data.size() == 1;
    if (answer.function != request.function)
        return false;
    const auto q = request.quantity();
    if (request.function == Function::ReadHolding) {
        return answer.data.size() == 1 + 2 * q &&
               static_cast<std::uint8_t>(answer.data[0]) == 2 * q;
    }
    if (request.function == Function::WriteMultiple) {
        return answer.data.size() == 4 &&
               static_cast<std::uint8_t>(answer.data[0]) == (request.reg >> 8) &&
               static_cast<std::uint8_t>(answer.data[1]) == (request.reg & 0xFF) &&
               static_cast<std::uint8_t>(answer.data[2]) == (q >> 8) &&
               static_cast<std::uint8_t>(answer.data[3]) == (q & 0xFF);
    }
    return true;
}

ModbusLink::ModbusLink(SerialLink &port, const Clock &clock, QObject *parent)
    : QObject(parent), m_port(port), m_clock(clock) {
    m_timeoutTimer.setSingleShot(true);
    m_timeoutTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &ModbusLink::poll);
    connect(&m_port, &SerialLink::received, this, &ModbusLink::ComPortRxChar);
    connect(&m_port, &SerialLink::errorOccurred, this, [this] { reset(); });
    // Requests asked while the port was being reached go out now; their
    // time-outs count from then.
    connect(&m_port, &SerialLink::ready, this, &ModbusLink::transmitNextQueued);
    m_assembler.setAddress(m_deviceAddress);
}

void ModbusLink::setDeviceAddress(std::uint8_t address) {
    m_deviceAddress = address;
    m_assembler.setAddress(address);
}

Result<std::uint64_t> ModbusLink::SendRequest(std::uint8_t function, std::uint16_t reg,
                                              const QByteArray &payload, bool statusBlock) {
    if (!m_port.isOpen()) {
        const QString text = m_port.errorString().isEmpty() ? QStringLiteral("Port is not open")
                                                            : m_port.errorString();
        return Error{Error::Kind::Port, text};
    }
    m_currentRegister = reg;
    Request request{m_deviceAddress, function, reg, payload, statusBlock, m_nextId++};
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
    if (m_lateWindow.count() >= 0)
        return m_lateWindow;
    const std::chrono::milliseconds window = kLateWindowFactor * m_responseTimeout;
    return isTcpPortName(m_port.portName()) ? std::max(window, kNetworkLateWindow) : window;
}

bool ModbusLink::lateWindowOpen() const {
    return m_lateUntilMs >= 0 && m_clock.nowMs() < m_lateUntilMs;
}

bool ModbusLink::mayTransmit(const Request &request) const {
    // A late answer carries the address it comes from: only a request to the
    // same address could take it for its own.
    return !lateWindowOpen() || request.address != m_lateAddress;
}

Result<void> ModbusLink::transmit(Request request) {
    const QByteArray frame = request.frame();
    // An unfinished answer to an earlier request is of no use any more.
    m_assembler.clear();
    if (!m_port.write(frame)) {
        const QString text = m_port.errorString();
        m_queue.clear();
        return Error{Error::Kind::Port, text};
    }
    ++m_counters.requests;
    m_sentAtMs = m_clock.nowMs();
    m_unmatchedCounted = false;
    m_damagedAnswerIn = false;
    expectEcho(frame);
    m_inFlight = std::move(request);
    armTimer();
    emit requestSent(*m_inFlight, frame);
    emit countersChanged();
    return {};
}

void ModbusLink::transmitNextQueued() {
    if (m_queue.empty() || m_inFlight || !m_port.isReady() || !mayTransmit(m_queue.front()))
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
    expectEcho(frame.value());
    emit bootFrameSent(frame.value());
    return {};
}

void ModbusLink::expectEcho(const QByteArray &frame) {
    // What was held for the frame before is no echo of this one.
    releaseHeldEcho();
    m_echoFrame = frame;
}

void ModbusLink::releaseHeldEcho() {
    m_echoFrame.clear();
    if (m_echoHeld.isEmpty())
        return;
    // Received as and when it came.
    const QByteArray held = std::exchange(m_echoHeld, {});
    receive(held, m_echoHeldAtMs);
}

void ModbusLink::ComPortRxChar(const QByteArray &chunk) {
    const std::int64_t now = m_clock.nowMs();
    if (m_echoFrame.isEmpty()) {
        receive(chunk, now);
        return;
    }
    const qsizetype held = m_echoHeld.size();
    qsizetype i = 0;
    while (i < chunk.size() && held + i < m_echoFrame.size() && chunk[i] == m_echoFrame[held + i])
        ++i;
    if (held + i == m_echoFrame.size()) {
        const QByteArray echo = std::exchange(m_echoHeld, {}) + chunk.first(i);
        m_echoFrame.clear();
        ++m_counters.echoes;
        emit echoReceived(echo);
        emit countersChanged();
        if (i < chunk.size())
            receive(chunk.sliced(i), now);
        return;
    }
    if (i < chunk.size()) {
        // Not the frame coming back: what was held as it came, then this chunk.
        releaseHeldEcho();
        receive(chunk, now);
        return;
    }
    m_echoHeld.append(chunk);
    m_echoHeldAtMs = now;
}

void ModbusLink::receive(const QByteArray &chunk, std::int64_t atMs) {
    if (m_bootMode) {
        emit bytesReceived(chunk, chunk);
        return;
    }
    if (!m_inFlight) {
        // Nothing on the line: these bytes answer nothing that is still awaited.
        if (lateWindowOpen()) {
            takeLateBytes(chunk);
        } else {
            emit bytesReceived(chunk, chunk);
            noteUnmatched();
        }
        return;
    }
    if (!m_assembler.buffer().isEmpty() && atMs - m_lastRxAtMs > m_responseTimeout.count())
        m_assembler.clear();
    m_lastRxAtMs = atMs;
    m_assembler.append(chunk);
    m_largestRxBuffer = std::max(m_largestRxBuffer, m_assembler.buffer().size());
    emit bytesReceived(chunk, m_assembler.buffer());
    ParseResponse();
}

void ModbusLink::takeLateBytes(const QByteArray &chunk) {
    m_assembler.append(chunk);
    emit bytesReceived(chunk, m_assembler.buffer());
    if (!m_lateCounted) {
        m_lateCounted = true;
        m_lastLateMs = m_clock.nowMs() - m_lateSentAtMs;
        ++m_counters.late;
        emit countersChanged();
    }
    // Once the whole late answer is in (good or damaged), nothing more is owed:
    // the line is free again.
    const AnswerAssembler::Result result = m_assembler.parseFor(m_lateShape);
    if (result.answers.isEmpty() && result.crcErrors == 0)
        return;
    m_assembler.clear();
    m_lateUntilMs = -1;
    transmitNextQueued();
    armTimer();
}

void ModbusLink::noteUnmatched() {
    if (m_unmatchedCounted)
        return;
    m_unmatchedCounted = true;
    ++m_counters.unmatched;
    emit countersChanged();
}

void ModbusLink::ParseResponse() {
    const qsizetype before = m_assembler.buffer().size();
    AnswerAssembler::Result result = m_assembler.parseFor(m_inFlight->answerShape());
    if (result.crcErrors > 0) {
        // A whole answer came, damaged: no late one is owed any more.
        m_damagedAnswerIn = true;
        m_counters.crcErrors += static_cast<quint64>(result.crcErrors);
        emit countersChanged();
    }
    qsizetype answerBytes = 0;
    for (const Answer &answer : std::as_const(result.answers)) {
        answerBytes += answer.data.size() + 4;
        if (!answerFits(*m_inFlight, answer)) {
            // The right shape, another register echoed.
            noteUnmatched();
            continue;
        }
        ++m_counters.answers;
        m_lastResponseMs = m_clock.nowMs() - m_sentAtMs;
        const Request request = *m_inFlight;
        // One request, one answer: whatever else came with it is not ours.
        if (!m_assembler.buffer().isEmpty() || result.answers.size() > 1)
            noteUnmatched();
        finishInFlight();
        m_assembler.clear();
        emit countersChanged();
        emit answerReceived(request, answer);
        transmitNextQueued();
        return;
    }
    // Bytes thrown away that were neither an answer nor part of a damaged one.
    if (result.crcErrors == 0 && before - m_assembler.buffer().size() > answerBytes)
        noteUnmatched();
}

void ModbusLink::finishInFlight() {
    m_inFlight.reset();
    armTimer();
}

void ModbusLink::poll() {
    const std::int64_t now = m_clock.nowMs();
    if (m_inFlight && now - m_sentAtMs >= m_responseTimeout.count()) {
        // The start of the frame came back, the rest never did: what came was
        // received, and may yet be the answer.
        releaseHeldEcho();
    }
    if (m_inFlight && now - m_sentAtMs >= m_responseTimeout.count()) {
        ++m_counters.timeouts;
        const Request request = *m_inFlight;
        m_inFlight.reset();
        m_assembler.clear();
        m_lateAddress = request.address;
        m_lateShape = request.answerShape();
        m_lateSentAtMs = m_sentAtMs;
        // The board answered, only damaged: holding the line for a late answer
        // would only hold the next requests back.
        m_lateUntilMs = m_damagedAnswerIn ? -1 : now + lateWindow().count();
        m_lateCounted = false;
        emit requestTimedOut(request);
        emit countersChanged();
    }
    if (m_lateUntilMs >= 0 && now >= m_lateUntilMs)
        m_lateUntilMs = -1;
    transmitNextQueued();
    armTimer();
}

std::int64_t ModbusLink::nextWakeMs() const {
    if (m_inFlight)
        return m_sentAtMs + m_responseTimeout.count();
    if (m_lateUntilMs >= 0)
        return m_lateUntilMs;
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

void ModbusLink::reset() {
    m_echoFrame.clear();
    m_echoHeld.clear();
    m_counters.dropped += m_queue.size() + (m_inFlight ? 1 : 0);
    m_queue.clear();
    m_lateUntilMs = -1;
    finishInFlight();
    m_assembler.clear();
    emit countersChanged();
}

} // namespace qvd
