/*
 * Each of the three procedures runs on BoardReply::finished: start() sends the first request, each
 * reply handler either sends the next request or calls finish(). finish() sets the outcome only
 * once and then emits finished(). Every entry point checks isFinished() first, so a reply that
 * arrives after stop() or after an earlier end changes nothing. BoardComeBack also paces its reads
 * with a single-shot timer, measured by the session's clock.
 */
#include "board/procedures.h"

#include <algorithm>
#include <variant>

namespace qvd {

// Takes every field the result needs from the reply, so a procedure's result holds them as values.
RequestOutcome RequestOutcome::of(const BoardReply &reply) {
    RequestOutcome o;
    o.request = reply.request();
    o.error = reply.error();
    o.errorText = reply.errorText();
    o.exceptionCode = reply.exceptionCode();
    o.record = reply.record();
    o.answeredLate = reply.answeredLate();
    o.answerMs = reply.answerMs();
    return o;
}

namespace {

// Register 100 as `reply` brought it: answered or refused.
VersionAnswer versionAnswer(const BoardReply &reply) {
    VersionAnswer a;
    a.address = reply.request().address;
    // A refusal keeps value 0 and no firmware; only the exception code is kept.
    if (reply.error() == BoardReply::Error::Exception) {
        a.refused = true;
        a.exceptionCode = reply.exceptionCode();
        return a;
    }
    a.value = reply.registerValue();
    // firmware stays empty unless the decoded answer is a FirmwareInfo; BoardComeBack reads that
    // as Unreadable.
    if (const auto *info = std::get_if<FirmwareInfo>(&reply.decoded()))
        a.firmware = *info;
    return a;
}

} // namespace

// --- the scan -------------------------------------------------------------------

AddressScan::AddressScan(BoardSession &session, int from, int to, QObject *parent)
    : QObject(parent), m_session(session), m_next(from) {
    // m_next starts at from; with from above to, the first askNext() finishes Done without asking
    // anything.
    m_result.from = from;
    m_result.to = to;
}

void AddressScan::start() {
    // A second start() does nothing, so the range is never asked twice.
    if (m_started)
        return;
    m_started = true;
    askNext();
}

void AddressScan::stop() {
    // After the scan has ended, stop() keeps the outcome it ended with.
    if (!isFinished())
        finish(Outcome::Stopped);
}

void AddressScan::askNext() {
    if (isFinished())
        return;
    // For from 1 and to 3, addresses 1, 2 and 3 are asked, then m_next is 4 and the scan ends
    // Done.
    if (m_next > m_result.to) {
        finish(Outcome::Done);
        return;
    }
    const int address = m_next++;
    emit asking(address);
    // A slot on asking() may have called stop(); this check keeps the scan from sending after
    // that.
    if (isFinished())
        return;
    // A session that is closing is asked nothing more.
    if (m_session.closePending()) {
        finish(Outcome::Stopped);
        return;
    }
    // Silence at an address is what a scan expects of most: no loss on the line.
    BoardReply *reply = m_session.at(static_cast<std::uint8_t>(address)).asProbe().readVersion();
    // The scan is the connection's context, so the connection goes away with the scan; the next
    // address goes out only from this reply's handler, one request at a time.
    connect(reply, &BoardReply::finished, this, [this, reply] { onReply(*reply); });
}

void AddressScan::onReply(const BoardReply &reply) {
    if (isFinished())
        return;
    switch (reply.error()) {
    // A silent address is not recorded; the scan just moves on.
    case BoardReply::Error::Timeout: break;
    case BoardReply::Error::Port:
    case BoardReply::Error::NotSent:
        m_result.failure = RequestOutcome::of(reply);
        finish(Outcome::LineFailed);
        return;
    case BoardReply::Error::None:
    // A refusal still shows that a board sits at that address.
    case BoardReply::Error::Exception:
        m_result.found.push_back(versionAnswer(reply));
        emit found(m_result.found.back());
        break;
    }
    askNext();
}

void AddressScan::finish(Outcome outcome) {
    if (isFinished())
        return;
    // The outcome is set before the signal, so slots already see isFinished() and a complete
    // result().
    m_result.outcome = outcome;
    emit finished();
}

// --- the address change -----------------------------------------------------------

AddressChange::AddressChange(BoardSession &session, std::uint8_t newAddress, QObject *parent)
    : QObject(parent), m_session(session) {
    m_result.newAddress = newAddress;
}

void AddressChange::start() {
    if (m_started)
        return;
    m_started = true;
    // The old address is taken when the procedure starts, not when it is made, so it is the
    // session's address at that moment.
    m_result.oldAddress = m_session.address();
    BoardReply *reply = m_session.at(m_result.oldAddress).changeAddress(m_result.newAddress);
    connect(reply, &BoardReply::finished, this, [this, reply] { onCommand(*reply); });
}

void AddressChange::stop() {
    if (!isFinished())
        finish(Outcome::Stopped);
}

void AddressChange::onCommand(const BoardReply &reply) {
    if (isFinished())
        return;
    // The command's outcome is kept whatever follows, including the error cases below.
    m_result.command = RequestOutcome::of(reply);
    switch (reply.error()) {
    case BoardReply::Error::Port:
    case BoardReply::Error::NotSent:
        m_result.failure = m_result.command;
        finish(Outcome::LineFailed);
        return;
    case BoardReply::Error::Exception: finish(Outcome::CommandRefused); return;
    case BoardReply::Error::Timeout: finish(Outcome::CommandUnanswered); return;
    case BoardReply::Error::None: break;
    }
    // An answer without a write acknowledgement leaves moved false.
    if (!std::holds_alternative<WriteAcknowledged>(reply.decoded())) {
        finish(Outcome::CommandUnreadable);
        return;
    }
    // The board answered from its old address and lives at the new one from now on.
    m_result.moved = true;
    // moved is already set, so a Stopped result here still tells that the board now lives at the
    // new address.
    if (m_session.closePending()) {
        finish(Outcome::Stopped);
        return;
    }
    // An answer at the new address counts however late it comes: a board
    // that answered the command late answers the check late too.
    BoardReply *verify =
        m_session.at(m_result.newAddress).readVersion(BoardSession::LateAnswer::Take);
    connect(verify, &BoardReply::finished, this, [this, verify] { onVerify(*verify); });
}

void AddressChange::onVerify(const BoardReply &reply) {
    if (isFinished())
        return;
    // verify is filled only once this read has ended; it stays empty for outcomes decided at the
    // command.
    m_result.verify = RequestOutcome::of(reply);
    switch (reply.error()) {
    case BoardReply::Error::Timeout: finish(Outcome::SilentAtNew); return;
    case BoardReply::Error::Port:
    case BoardReply::Error::NotSent:
        // failure repeats the verify read's outcome, so a LineFailed result always names the
        // request that failed.
        m_result.failure = *m_result.verify;
        finish(Outcome::LineFailed);
        return;
    case BoardReply::Error::None:
    case BoardReply::Error::Exception: // it answers there, even if it refuses
        m_result.answer = versionAnswer(reply);
        finish(Outcome::Verified);
        return;
    }
}

void AddressChange::finish(Outcome outcome) {
    if (isFinished())
        return;
    m_result.outcome = outcome;
    emit finished();
}

// --- the wait for the board after an upload ---------------------------------------

BoardComeBack::BoardComeBack(BoardSession &session, QObject *parent)
    : QObject(parent), m_session(session) {
    m_wake.setObjectName(QStringLiteral("BoardComeBackWake"));
    // Single-shot: arm() starts it again for every pause, each time with the time left.
    m_wake.setSingleShot(true);
    connect(&m_wake, &QTimer::timeout, this, &BoardComeBack::poll);
}

void BoardComeBack::start() {
    // m_startMs doubles as the started flag, so a second start() does nothing.
    if (m_startMs >= 0)
        return;
    m_startMs = m_session.clock().nowMs();
    // The late counter is read at the start, so only late answers that come during this wait count
    // toward AnsweredLate.
    m_lateAtStart = m_session.counters().late;
    ask();
}

void BoardComeBack::stop() {
    if (!isFinished())
        finish(Outcome::Stopped);
}

void BoardComeBack::ask() {
    // A read is about to go out, so no read is due and the timer is not needed.
    m_nextAskMs = -1;
    m_wake.stop();
    if (m_session.closePending()) {
        finish(Outcome::Stopped);
        return;
    }
    // Counted before the read is sent, so reads also includes the last read, which may have timed
    // out.
    ++m_result.reads;
    BoardReply *reply = m_session.readVersion();
    connect(reply, &BoardReply::finished, this, [this, reply] { onReply(*reply); });
}

void BoardComeBack::onReply(const BoardReply &reply) {
    if (isFinished())
        return;
    m_result.last = RequestOutcome::of(reply);
    switch (reply.error()) {
    case BoardReply::Error::Timeout: {
        const std::int64_t now = m_session.clock().nowMs();
        // Time counts from start(), not from the read: started at 1000 ms with a time-out seen at
        // 3000 ms, 2000 is under 15000, so the next read is due at 3250.
        if (now - m_startMs < kWait.count()) {
            // Not up yet: the next read after a pause.
            m_nextAskMs = now + kPollInterval.count();
            arm();
            return;
        }
        const LinkFigures figures = m_session.diagnosis();
        // Both are needed: new late answers since start() and a late answer time in the diagnosis;
        // otherwise the wait ends Silent.
        if (m_session.counters().late > m_lateAtStart && figures.lateAnswerMs >= 0) {
            m_result.lateAnswerMs = figures.lateAnswerMs;
            m_result.suggestedTimeoutMs = figures.suggestedTimeoutMs;
            finish(Outcome::AnsweredLate);
            return;
        }
        finish(Outcome::Silent);
        return;
    }
    case BoardReply::Error::Port:
    case BoardReply::Error::NotSent: finish(Outcome::LineFailed); return;
    case BoardReply::Error::Exception:
    case BoardReply::Error::None: {
        VersionAnswer answer = versionAnswer(reply);
        // A refusal counts as answering; an answer that is neither a refusal nor a readable
        // version ends Unreadable.
        if (!answer.refused && !answer.firmware) {
            finish(Outcome::Unreadable);
            return;
        }
        m_result.answer = answer;
        finish(Outcome::Answered);
        return;
    }
    }
}

void BoardComeBack::poll() {
    if (isFinished())
        return;
    // The session's poll may deliver a reply whose handler ends the wait, hence the second check.
    m_session.poll();
    if (isFinished())
        return;
    if (m_nextAskMs >= 0 && m_session.clock().nowMs() >= m_nextAskMs) {
        ask();
        return;
    }
    // Not due yet: sleep again until the read is due.
    arm();
}

std::int64_t BoardComeBack::nextWakeMs() const {
    if (isFinished())
        return -1;
    const std::int64_t session = m_session.nextWakeMs();
    if (m_nextAskMs < 0)
        return session;
    // The earlier of the two times, with -1 meaning none: a session wake at 5200 and a read due at
    // 5100 give 5100.
    return session < 0 ? m_nextAskMs : std::min(session, m_nextAskMs);
}

void BoardComeBack::arm() {
    // While a read is out there is nothing to wait for, so the timer is stopped.
    if (m_nextAskMs < 0) {
        m_wake.stop();
        return;
    }
    // Woken early (the clock is not the timer's), it sleeps again for what is left.
    const std::int64_t left = std::max<std::int64_t>(0, m_nextAskMs - m_session.clock().nowMs());
    m_wake.start(std::chrono::milliseconds(left));
}

void BoardComeBack::finish(Outcome outcome) {
    if (isFinished())
        return;
    m_result.outcome = outcome;
    // A wait stopped before start() reports 0 ms waited.
    m_result.waitedMs = m_startMs >= 0 ? m_session.clock().nowMs() - m_startMs : 0;
    m_nextAskMs = -1;
    m_wake.stop();
    emit finished();
}

} // namespace qvd
