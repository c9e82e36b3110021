/*
 * Puts a request and reply layer over a ModbusLink. send hands a request to the link and returns a
 * BoardReply, which the session keeps under the link's request id until an answer, a time-out, a
 * late answer, a port failure or a close finishes it. Handlers wired in the constructor feed each
 * outcome into the trace, the answer-time history, the link diagnosis and the board state. Probe
 * requests are left out of the diagnosis and the answer times. A delayed close waits for the link
 * to stay idle for a given delay, bounded by closeLimit, and is driven by a single-shot timer that
 * calls poll.
 */
#include "board/boardsession.h"

#include "board/registers.h"
#include "board/requests.h"
#include "link/modbuslink.h"
#include "link/seriallink.h"
#include "protocol/frames.h"

#include <algorithm>

namespace qvd {

// The build fails if the session's kResponseTimeout and the link's differ.
static_assert(BoardSession::kResponseTimeout == ModbusLink::kResponseTimeout);

// The exception code is the first data byte of an exception answer. It is 0 for any other outcome,
// or when the data is empty.
std::uint8_t BoardReply::exceptionCode() const {
    return m_error == Error::Exception && !m_answer.data.isEmpty()
               ? static_cast<std::uint8_t>(m_answer.data[0])
               : 0;
}

// The value is big-endian, from data bytes 1 and 2 (byte 0 comes before them). Data 02 01 2C gives
// 0x012C = 300; shorter data gives 0.
std::uint16_t BoardReply::registerValue() const {
    if (m_answer.data.size() < 3)
        return 0;
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(m_answer.data[1]) << 8) |
                                      static_cast<std::uint8_t>(m_answer.data[2]));
}

// Only the first finish counts; later calls are ignored. deleteLater lets slots connected to
// finished still read the reply until control returns to the event loop.
void BoardReply::finish(Error error, const QString &text) {
    if (m_finished)
        return;
    m_finished = true;
    m_error = error;
    m_errorText = text;
    emit finished();
    deleteLater();
}

BoardSession::BoardSession(SerialLink &port, const Clock &clock, QObject *parent)
    : QObject(parent), m_port(port), m_clock(clock),
      m_ownLink(std::make_unique<ModbusLink>(port, clock)), m_link(*m_ownLink) {
    m_closeTimer.setObjectName(QStringLiteral("ClosePortTimer"));
    m_closeTimer.setSingleShot(true);
    // The close timer drives poll, which both polls the link and checks a pending delayed close.
    connect(&m_closeTimer, &QTimer::timeout, this, &BoardSession::poll);
    connect(&m_link, &ModbusLink::answerReceived, this, &BoardSession::onAnswer);
    connect(&m_link, &ModbusLink::requestTimedOut, this, &BoardSession::onTimeout);
    connect(&m_link, &ModbusLink::lateAnswerReceived, this, &BoardSession::onLateAnswer);
    connect(&m_link, &ModbusLink::lateWindowEnded, this, &BoardSession::onLateWindowEnded);
    connect(&m_link, &ModbusLink::requestSent, this,
            [this](const Request &request, const QByteArray &frame) {
                emit frameSent(frame);
                emit requestSent(request, frame);
            });
    connect(&m_link, &ModbusLink::bootFrameSent, this, [this](const QByteArray &frame) {
        emit frameSent(frame);
        emit bootFrameSent(frame);
    });
    connect(&m_link, &ModbusLink::exchangeEvent, this, &BoardSession::onExchangeEvent);
    // A counter change may mean the line went idle or busy. noteIdle starts or clears the idle
    // stretch, and the timer is set again for the new wake time.
    connect(&m_link, &ModbusLink::countersChanged, this, [this] {
        // A close that waits for the line to be idle counts its delay from then.
        if (m_closeAskedMs >= 0) {
            noteIdle();
            armCloseTimer();
        }
        emit countersChanged();
    });
    // Runs after the connection above, because Qt calls slots in connection order. m_sendingProbe
    // covers a probe that goes out inside send, before its id is in m_probes; isProbe covers a
    // probe sent later from the queue.
    connect(&m_link, &ModbusLink::requestSent, this,
            [this](const Request &request, const QByteArray &) {
                if (!m_sendingProbe && !isProbe(request.id)) {
                    m_diagnosis.requestSent(request.id);
                    m_answerTimes.requestSent(m_clock.nowMs());
                }
                // A reply for a queued request gets its record at the moment the request actually
                // goes on the line.
                if (const auto it = m_pending.find(request.id); it != m_pending.end() && it->second)
                    it->second->m_record = m_link.record();
            });
    connect(&m_link, &ModbusLink::bytesReceived, this,
            [this](const QByteArray &chunk, const QByteArray &rxBuffer) {
                // In the trace before anyone hears of it.
                m_trace.append(TraceEntry::Direction::Rx, rxBuffer,
                               QDateTime::currentDateTimeUtc());
                emit bytesReceived(chunk, rxBuffer);
            });
    connect(&m_link, &ModbusLink::echoReceived, this, [this](const QByteArray &echo) {
        m_trace.append(TraceEntry::Direction::Echo, echo, QDateTime::currentDateTimeUtc());
        emit echoReceived(echo);
    });
    connect(this, &BoardSession::frameSent, this, [this](const QByteArray &frame) {
        // UTC: no time-zone lookup for every frame, and the stamps read the same anywhere.
        m_trace.append(TraceEntry::Direction::Tx, frame, QDateTime::currentDateTimeUtc());
    });
    // A failed write marks the board silent and finishes every pending reply with a Port error
    // before listeners hear of it.
    connect(&m_link, &ModbusLink::writeFailed, this, [this](const QString &message) {
        m_state.noteSilence(m_clock.nowMs());
        failAll(message);
        emit portFailed(message);
    });
    connect(&m_port, &SerialLink::errorOccurred, this, [this](const QString &message) {
        // Gone, for the verdict, until it opens again.
        m_diagnosis.portOpenFailed(LinkDiagnosis::OpenFailure::Missing);
        m_state.noteSilence(m_clock.nowMs());
        failAll(message);
        emit portFailed(message);
    });
}

BoardSession::~BoardSession() {
    cancelClose();
    if (m_port.isOpen())
        m_port.close();
}

QString BoardSession::portError() const { return m_port.errorString(); }
bool BoardSession::isOpen() const { return m_port.isOpen(); }
QString BoardSession::portName() const { return m_port.portName(); }
PortOpenError BoardSession::portOpenError() const { return m_port.openError(); }
NetworkFailure BoardSession::networkFailure() const { return m_port.networkFailure(); }
LineTiming BoardSession::lineTiming() const { return m_port.lineTiming(); }

void BoardSession::setResponseTimeout(std::chrono::milliseconds timeout) {
    m_link.setResponseTimeout(timeout);
}
std::chrono::milliseconds BoardSession::responseTimeout() const { return m_link.responseTimeout(); }
int BoardSession::lateWindowFactor() { return ModbusLink::kLateWindowFactor; }
bool BoardSession::isIdle() const { return m_link.isIdle(); }
const LinkCounters &BoardSession::counters() const { return m_link.counters(); }
std::int64_t BoardSession::lastResponseMs() const { return m_link.lastResponseMs(); }
quint64 BoardSession::unaskedAnswers() const { return m_link.unaskedAnswers(); }
void BoardSession::setBootMode(bool on) { m_link.setBootMode(on); }
bool BoardSession::bootMode() const { return m_link.bootMode(); }
Result<void> BoardSession::sendBootFrame(std::uint8_t command, const QByteArray &payload) {
    return m_link.SendBootFrame(command, payload);
}

// Opening the name that is already open keeps the port and its pending replies. A different name
// closes the old port first, which finishes its replies. Any delayed close is cancelled either
// way.
bool BoardSession::open(const QString &portName) {
    cancelClose();
    if (m_port.isOpen() && m_port.portName() == portName)
        return true;
    if (m_port.isOpen())
        close();
    const bool opened = m_port.open(portName);
    noteOpen(opened);
    return opened;
}

bool BoardSession::switchPort(const QString &portName) {
    // Closed, or closing (disconnected, the line still draining): the new port
    // is opened by the next open(), and the delayed close lets the old one go.
    if (!m_port.isOpen() || closePending())
        return true;
    // Otherwise the open port is closed, finishing its replies, and the new one is opened. If that
    // open fails, the result is false and the session is left closed.
    close();
    const bool opened = m_port.open(portName);
    noteOpen(opened);
    return opened;
}

// Reopening the port that was last timed keeps its answer-time history and its memory of address
// changes. The rest of the diagnosis starts fresh on every successful open. A failed open is
// mapped to a diagnosis reason, and any error not listed becomes Other.
void BoardSession::noteOpen(bool opened) {
    if (opened) {
        m_link.portOpened();
        // Another line: its answer times start afresh; the same one carries on.
        if (m_port.portName() != m_timedPort) {
            m_answerTimes.clear();
            m_diagnosis.forgetAddressChange();
            m_timedPort = m_port.portName();
        }
        m_diagnosis.clear();
        m_diagnosis.portOpened();
        return;
    }
    switch (m_port.openError()) {
    case SerialLink::OpenError::Permission:
        m_diagnosis.portOpenFailed(LinkDiagnosis::OpenFailure::Permission);
        break;
    case SerialLink::OpenError::Busy:
        m_diagnosis.portOpenFailed(LinkDiagnosis::OpenFailure::Busy);
        break;
    case SerialLink::OpenError::NotFound:
        m_diagnosis.portOpenFailed(LinkDiagnosis::OpenFailure::Missing);
        break;
    default: m_diagnosis.portOpenFailed(LinkDiagnosis::OpenFailure::Other); break;
    }
}

// Updates the record of a pending reply, or of one waiting for a late answer. The event is then
// sorted for the diagnosis and the answer times: CRC errors, unfit bytes and unmatched bytes all
// count as damaged. Cut-short, unsent and port-error events are left to the reply paths. The event
// is always emitted again with its id, probes and id 0 included.
void BoardSession::onExchangeEvent(const ExchangeRecord &record, const ExchangeEvent &event) {
    if (const auto it = m_pending.find(record.id); it != m_pending.end() && it->second)
        it->second->m_record = record;
    if (const auto it = m_awaitingLate.find(record.id); it != m_awaitingLate.end() && it->second)
        it->second->m_record = record;
    // What belongs to no request (a bootloader frame's echo, bytes before the
    // first request) is no exchange of the diagnosis'.
    if (record.id != 0 && !isProbe(record.id)) {
        switch (event.kind) {
        case ExchangeEvent::Kind::Echo: m_diagnosis.echoed(record.id); break;
        case ExchangeEvent::Kind::CrcError:
        case ExchangeEvent::Kind::Unfit:
        case ExchangeEvent::Kind::Unmatched:
            m_diagnosis.damagedBytes(record.id);
            m_answerTimes.damaged(m_clock.nowMs());
            break;
        case ExchangeEvent::Kind::Timeout:
            m_diagnosis.timedOut(record.id);
            m_answerTimes.timedOut(m_clock.nowMs());
            break;
        case ExchangeEvent::Kind::Late:
            m_diagnosis.lateAnswer(event.ms, record.id);
            m_answerTimes.lateAnswer(m_clock.nowMs(), event.ms);
            break;
        case ExchangeEvent::Kind::CutShort:
        case ExchangeEvent::Kind::NotSent:
        case ExchangeEvent::Kind::PortError: break;
        }
    }
    emit exchangeEvent(record.id, event);
}

// The port closes once the link has been idle for idleDelay, or once closeLimit has passed from
// now, whatever the line does. A second call restarts both from now.
void BoardSession::closeDelayed(std::chrono::milliseconds idleDelay) {
    m_closeAskedMs = m_clock.nowMs();
    m_closeDelayMs = idleDelay.count();
    m_idleSinceMs = -1;
    noteIdle();
    armCloseTimer();
}

// The limit grows with the time-out: it is the larger of kCloseLimit and the time-out plus the
// late window. This lets a request on the line finish, or run out its late window, before the port
// closes.
std::chrono::milliseconds BoardSession::closeLimit() const {
    return std::max(kCloseLimit, m_link.responseTimeout() + m_link.lateWindow());
}

void BoardSession::cancelClose() {
    m_closeAskedMs = -1;
    m_idleSinceMs = -1;
    m_closeTimer.stop();
}

// m_idleSinceMs holds the start of the current idle stretch. Any busy moment clears it, and the
// first idle moment after that sets it, so the delay counts from when the line last went quiet.
void BoardSession::noteIdle() {
    if (m_closeAskedMs < 0)
        return;
    if (!m_link.isIdle())
        m_idleSinceMs = -1;
    else if (m_idleSinceMs < 0)
        m_idleSinceMs = m_clock.nowMs();
}

// A close is due when the line has been idle long enough; for example, idle since 1000 with a 200
// ms delay makes it due from 1200. It is also due once closeLimit has passed since the close was
// asked, whatever the traffic.
bool BoardSession::closeDue(std::int64_t nowMs) const {
    if (m_closeAskedMs < 0)
        return false;
    if (m_idleSinceMs >= 0 && nowMs - m_idleSinceMs >= m_closeDelayMs)
        return true;
    return nowMs - m_closeAskedMs >= closeLimit().count();
}

void BoardSession::armCloseTimer() {
    if (m_closeAskedMs < 0) {
        m_closeTimer.stop();
        return;
    }
    // Woken early (the clock is not the timer's), it sleeps again for what is left.
    const std::int64_t left = std::max<std::int64_t>(0, nextWakeMs() - m_clock.nowMs());
    m_closeTimer.start(std::chrono::milliseconds(left));
}

// The link is polled first, since that may finish requests and change whether the line is idle.
// The close happens, and closed is emitted, only once it is due; otherwise the timer sleeps until
// the next wake.
void BoardSession::poll() {
    m_link.poll();
    if (m_closeAskedMs < 0)
        return;
    noteIdle();
    if (!closeDue(m_clock.nowMs())) {
        armCloseTimer();
        return;
    }
    close();
    emit closed();
}

// While idle, the next wake is the earlier of the idle delay's end and the limit. Otherwise it is
// the link's own next wake, with -1 meaning none, capped by the limit.
std::int64_t BoardSession::nextWakeMs() const {
    const std::int64_t link = m_link.nextWakeMs();
    if (m_closeAskedMs < 0)
        return link;
    const std::int64_t limit = m_closeAskedMs + closeLimit().count();
    if (m_idleSinceMs >= 0)
        return std::min(limit, m_idleSinceMs + m_closeDelayMs);
    return link < 0 ? limit : std::min(link, limit);
}

// A new address forgets the board state, because it was learned from the other board. The same
// address keeps it.
void BoardSession::setAddress(std::uint8_t address) {
    if (address != m_address)
        m_state.forget();
    m_address = address;
}

void BoardSession::close() {
    cancelClose();
    // The id on the line is read before reset clears it. That reply ends with a Port error, and
    // queued replies end with NotSent.
    const std::uint64_t onLine = m_link.inFlight() ? m_link.inFlight()->id : 0;
    if (m_port.isOpen())
        m_port.close();
    m_link.reset();
    const QString text = QStringLiteral("Port %1 closed").arg(m_port.portName());
    // Finishing a reply may start another operation: take the list first.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto &[id, reply] : pending) {
        if (reply)
            reply->finish(id == onLine ? BoardReply::Error::Port : BoardReply::Error::NotSent,
                          text);
    }
    // Whatever opens next may lead to another board.
    m_state.forget();
}

// Every pending reply ends with a Port error. Replies waiting for a late answer are held in
// m_awaitingLate, not in m_pending, so they are not touched here.
void BoardSession::failAll(const QString &text) {
    // Finishing a reply may start another operation: take the list first.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto &[id, reply] : pending) {
        if (reply)
            reply->finish(BoardReply::Error::Port, text);
    }
}

BoardReply *BoardSession::send(std::uint8_t address, std::uint8_t function, std::uint16_t reg,
                               const QByteArray &payload, bool statusBlock, LateAnswer late,
                               bool probe) {
    // m_sendingProbe is set only around SendRequest, so the requestSent handler can spot a probe
    // that goes out at once.
    m_sendingProbe = probe;
    const Result<std::uint64_t> id =
        m_link.SendRequest(address, function, reg, payload, statusBlock);
    m_sendingProbe = false;
    // Only the last kProbesKept probe ids are kept, and the oldest is dropped first.
    if (probe && id) {
        m_probes.push_back(id.value());
        if (m_probes.size() > kProbesKept)
            m_probes.pop_front();
    }
    auto *reply = new BoardReply(this);
    // Write-multiple requests always wait for a late answer, whatever late says.
    reply->m_takesLate = late == LateAnswer::Take || function == Function::WriteMultiple;
    reply->m_request = Request{address, function, reg, payload, statusBlock, id ? id.value() : 0};
    // A failed send still returns a reply. It has id 0, is not kept, and is finished with a Port
    // error on the next turn of the event loop, so the caller can connect to it first.
    if (!id) {
        // Finished once its caller has had the chance to connect to it.
        const QString text = id.error().text;
        // No board is heard through a port that takes nothing.
        m_state.noteSilence(m_clock.nowMs());
        QMetaObject::invokeMethod(
            reply, [reply, text] { reply->finish(BoardReply::Error::Port, text); },
            Qt::QueuedConnection);
        // A failed write dropped the queue: the replies waiting in it end too.
        failAll(text);
        emit portFailed(text);
        return reply;
    }
    // Gone out already when the line was free.
    if (m_link.record().id == id.value())
        reply->m_record = m_link.record();
    else
        reply->m_record.id = id.value();
    m_pending.emplace(id.value(), reply);
    return reply;
}

// An answer for an id that is no longer pending (already failed or closed) is ignored. The answer
// time is recorded even when the reply object is gone, but the diagnosis hears of it only while
// the reply exists.
void BoardSession::onAnswer(const Request &request, const Answer &answer) {
    const auto it = m_pending.find(request.id);
    if (it == m_pending.end())
        return;
    QPointer<BoardReply> reply = it->second;
    m_pending.erase(it);
    const bool probe = isProbe(request.id);
    if (!probe)
        m_answerTimes.answered(m_clock.nowMs(), m_link.lastResponseMs());
    if (!reply)
        return;
    if (!probe)
        m_diagnosis.answered(m_link.lastResponseMs(), request.id);
    reply->m_record = m_link.record();
    this->answer(*reply, request, answer, m_link.lastResponseMs());
}

// The answer is decoded once, and both the reply and the board state use that decoding. An
// exception answer finishes the reply with Exception.
void BoardSession::answer(BoardReply &reply, const Request &request, const Answer &answer,
                          std::int64_t answerMs) {
    reply.m_request = request;
    reply.m_answer = answer;
    reply.m_decoded = decodeAnswer(request, answer);
    reply.m_answerMs = answerMs;
    // The one place the board's answers become what it holds; an answer from
    // another address (a request asked before the address changed) is not this
    // board's.
    if (request.address == address())
        m_state.noteAnswer(request, reply.m_decoded, m_clock.nowMs());
    reply.finish(answer.isException() ? BoardReply::Error::Exception : BoardReply::Error::None);
}

// A reply that takes late answers moves to m_awaitingLate while the link still listens for its id.
// Any other reply finishes with Timeout.
void BoardSession::onTimeout(const Request &request) {
    // The board at address() did not answer in time: what it told before may
    // no longer hold. Another board's silence (a scan's, a procedure's) is not its.
    if (request.address == address())
        m_state.noteSilence(m_clock.nowMs());
    const auto it = m_pending.find(request.id);
    if (it == m_pending.end())
        return;
    QPointer<BoardReply> reply = it->second;
    m_pending.erase(it);
    if (!reply)
        return;
    reply->m_record = m_link.record();
    // Its answer may yet come in the late window: the reply waits for it.
    if (reply->m_takesLate && m_link.awaitsLateAnswer(request.id)) {
        m_awaitingLate.emplace(request.id, reply);
        return;
    }
    reply->finish(BoardReply::Error::Timeout);
}

// Only replies moved there by onTimeout receive late answers. They finish like normal answers,
// flagged m_answeredLate and carrying the late answer time.
void BoardSession::onLateAnswer(const Request &request, const Answer &answer,
                                std::int64_t answerMs) {
    const auto it = m_awaitingLate.find(request.id);
    if (it == m_awaitingLate.end())
        return;
    QPointer<BoardReply> reply = it->second;
    m_awaitingLate.erase(it);
    if (!reply)
        return;
    reply->m_answeredLate = true;
    this->answer(*reply, request, answer, answerMs);
}

// The late window closed with no answer, so the waiting reply finally ends with Timeout.
void BoardSession::onLateWindowEnded(const Request &request) {
    const auto it = m_awaitingLate.find(request.id);
    if (it == m_awaitingLate.end())
        return;
    QPointer<BoardReply> reply = it->second;
    m_awaitingLate.erase(it);
    if (reply)
        reply->finish(BoardReply::Error::Timeout);
}

BoardReply *BoardSession::readStatus() { return at(m_address).readStatus(); }

// Returns nullptr instead of a queued read when the link is busy.
BoardReply *BoardSession::readStatusIfIdle() { return isIdle() ? readStatus() : nullptr; }

BoardReply *BoardSession::readDisplay() { return readRegister(Register::Display); }

BoardReply *BoardSession::writeDisplay(const DisplayValue &display) {
    return writeRegister(Register::Display, displayRegister(display));
}

BoardReply *BoardSession::writeLeds(const std::array<LedLight, kLedCount> &leds) {
    return writeRegister(Register::Leds, ledsRegister(leds));
}

BoardReply *BoardSession::writeOutputs(const std::array<bool, kOutputCount> &outputs) {
    return writeRegister(Register::Outputs, outputsRegister(outputs));
}

BoardReply *BoardSession::readInputs() { return readRegister(Register::Inputs); }

BoardReply *BoardSession::readPulse(std::uint16_t reg) { return readRegister(reg); }

BoardReply *BoardSession::writePulse(std::uint16_t reg, std::uint8_t seconds) {
    return writeRegister(reg, pulseRegister(seconds));
}

BoardReply *BoardSession::readVersion(LateAnswer late) { return at(m_address).readVersion(late); }

BoardReply *BoardSession::writeMode(OperatingMode mode) {
    return writeRegister(Register::Command, modeCommand(mode));
}

BoardReply *BoardSession::resetBoard() { return writeRegister(Register::Command, Command::Reset); }

BoardReply *BoardSession::changeAddress(std::uint8_t newAddress) {
    return at(m_address).changeAddress(newAddress);
}

// Plain reads and writes go to the session's own address through At, so they share its send path.
BoardReply *BoardSession::readRegister(std::uint16_t reg, LateAnswer late) {
    return at(m_address).readRegister(reg, late);
}

BoardReply *BoardSession::writeRegister(std::uint16_t reg, std::uint16_t value) {
    return at(m_address).writeRegister(reg, value);
}

qint64 BoardSession::bytesToGoOut() const { return m_port.bytesToWrite(); }

// This is a linear search over the few kept probe ids. An id that has dropped off the list counts
// as an ordinary request.
bool BoardSession::isProbe(std::uint64_t id) const {
    return std::find(m_probes.begin(), m_probes.end(), id) != m_probes.end();
}

// --- another board on the line ---

BoardReply *BoardSession::At::readStatus() {
    // The status block is one read of kStatusBlockRegisters registers starting at Display, flagged
    // as the status block. Its late answers are dropped.
    return m_session.send(m_address, Function::ReadHolding, Register::Display,
                          readPayload(kStatusBlockRegisters), true, LateAnswer::Drop, m_probe);
}

BoardReply *BoardSession::At::readVersion(LateAnswer late) {
    return readRegister(Register::Command, late);
}

// The diagnosis hears of the change only when the request got an id from the link. The session's
// own address stays as it is until setAddress.
BoardReply *BoardSession::At::changeAddress(std::uint8_t newAddress) {
    BoardReply *reply = writeRegister(Register::Command, addressCommand(newAddress));
    if (reply->request().id != 0)
        m_session.m_diagnosis.addressChanged(m_address, newAddress, reply->request().id);
    return reply;
}

BoardReply *BoardSession::At::readRegister(std::uint16_t reg, LateAnswer late) {
    return m_session.send(m_address, Function::ReadHolding, reg, readPayload(1), false, late,
                          m_probe);
}

// Writes always use WriteMultiple, which send makes take late answers even though Drop is passed
// here.
BoardReply *BoardSession::At::writeRegister(std::uint16_t reg, std::uint16_t value) {
    return m_session.send(m_address, Function::WriteMultiple, reg, writePayload(value), false,
                          LateAnswer::Drop, m_probe);
}

} // namespace qvd
