#include "link/modbuslink.h"

#include "link/frames.h"

namespace qvd {

std::uint16_t Request::quantity() const {
    if (payload.size() < 2)
        return 0;
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                      static_cast<std::uint8_t>(payload[1]));
}

QByteArray Request::frame() const { return buildRequest(address, function, reg, payload); }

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
    connect(&m_timeoutTimer, &QTimer::timeout, this, &ModbusLink::checkTimeout);
    connect(&m_port, &SerialLink::received, this, &ModbusLink::ComPortRxChar);
    connect(&m_port, &SerialLink::errorOccurred, this, [this] { reset(); });
    m_assembler.setAddress(m_deviceAddress);
}

void ModbusLink::setDeviceAddress(std::uint8_t address) {
    m_deviceAddress = address;
    m_assembler.setAddress(address);
}

void ModbusLink::SendRequest(std::uint8_t function, std::uint16_t reg, const QByteArray &payload,
                             bool statusBlock) {
    if (!m_port.isOpen()) {
        const QString text = m_port.errorString().isEmpty()
                                 ? QStringLiteral("Port is not open")
                                 : m_port.errorString();
        throw LinkError(text.toStdString());
    }
    m_currentRegister = reg;
    Request request{m_deviceAddress, function, reg, payload, statusBlock};
    if (m_inFlight) {
        m_queue.push_back(std::move(request));
        return;
    }
    transmit(std::move(request));
}

void ModbusLink::transmit(Request request) {
    const QByteArray frame = request.frame();
    // An unfinished answer to an earlier request is of no use any more.
    m_assembler.clear();
    if (!m_port.write(frame)) {
        const QString text = m_port.errorString();
        m_queue.clear();
        throw LinkError(text.toStdString());
    }
    ++m_counters.requests;
    m_sentAtMs = m_clock.nowMs();
    m_inFlight = std::move(request);
    m_timeoutTimer.start(m_responseTimeout);
    emit requestSent(*m_inFlight, frame);
    emit countersChanged();
}

void ModbusLink::transmitNextQueued() {
    if (m_queue.empty() || m_inFlight)
        return;
    Request next = std::move(m_queue.front());
    m_queue.pop_front();
    try {
        transmit(std::move(next));
    } catch (const LinkError &e) {
        emit writeFailed(QString::fromStdString(e.what()));
    }
}

void ModbusLink::SendBootFrame(std::uint8_t command, const QByteArray &payload) {
    const QByteArray frame = buildBootFrame(command, payload);
    if (!m_port.write(frame))
        throw LinkError(m_port.errorString().toStdString());
    emit bootFrameSent(frame);
}

void ModbusLink::ComPortRxChar(const QByteArray &chunk) {
    m_lastRxChar = '.';
    if (chunk.size() == 1)
        m_lastRxChar = chunk[0];
    const std::int64_t now = m_clock.nowMs();
    if (!m_assembler.buffer().isEmpty() && now - m_lastRxAtMs > m_responseTimeout.count())
        m_assembler.clear();
    m_lastRxAtMs = now;
    m_assembler.append(chunk);
    m_largestRxBuffer = std::max(m_largestRxBuffer, m_assembler.buffer().size());
    emit bytesReceived(chunk, m_assembler.buffer());
    ParseResponse();
}

void ModbusLink::ParseResponse() {
    AnswerAssembler::Result result = m_assembler.parse();
    const bool changed = result.crcErrors > 0 || !result.answers.isEmpty();
    m_counters.crcErrors += static_cast<quint64>(result.crcErrors);
    for (const Answer &answer : result.answers) {
        if (!m_inFlight || !answerFits(*m_inFlight, answer)) {
            ++m_counters.unmatched;
            continue;
        }
        ++m_counters.answers;
        m_lastResponseMs = m_clock.nowMs() - m_sentAtMs;
        const Request request = *m_inFlight;
        finishInFlight();
        emit answerReceived(request, answer);
    }
    if (changed)
        emit countersChanged();
    transmitNextQueued();
}

void ModbusLink::finishInFlight() {
    m_inFlight.reset();
    m_timeoutTimer.stop();
}

void ModbusLink::checkTimeout() {
    if (!m_inFlight)
        return;
    const std::int64_t waited = m_clock.nowMs() - m_sentAtMs;
    if (waited < m_responseTimeout.count()) {
        m_timeoutTimer.start(std::chrono::milliseconds(m_responseTimeout.count() - waited));
        return;
    }
    ++m_counters.timeouts;
    const Request request = *m_inFlight;
    finishInFlight();
    m_assembler.clear();
    emit requestTimedOut(request);
    emit countersChanged();
    transmitNextQueued();
}

void ModbusLink::reset() {
    m_counters.dropped += m_queue.size() + (m_inFlight ? 1 : 0);
    m_queue.clear();
    finishInFlight();
    m_assembler.clear();
    emit countersChanged();
}

} // namespace qvd
