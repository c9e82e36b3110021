/*
 * Runs one diagnosis of the line to a board through a BoardSession and reports it as a
 * LineCheckResult. It probes with alternating version and status-block reads under growing
 * time-outs. Once something answers, it takes a series of reads at the user's time-out and then
 * drains the answers still owed; if nothing answers at all, it asks nearby addresses instead.
 * Alongside the session's replies it keeps every received byte with its arrival time and pairs the
 * bytes with its own attempts, so that echoes, damaged bytes and answers after a time-out are
 * counted. Replies and a single-shot timer drive advance(), and finish() judges the attempts once.
 */
#include "board/linecheck.h"

#include "link/modbuslink.h"
#include "protocol/codes.h"
#include "protocol/crc16.h"
#include "protocol/frames.h"

#include <algorithm>

namespace qvd {

namespace {

// The byte count of an answer to each of the two requests.
constexpr std::uint8_t kVersionByteCount = 2;
constexpr std::uint8_t kStatusByteCount = 14;
// Address, function with the exception flag, code and two CRC bytes.
constexpr qsizetype kExceptionLength = 5;

// The last two bytes are the CRC, low byte first, and are compared with the CRC of all bytes
// before them.
bool crcMatches(QByteArrayView frame) {
    const qsizetype n = frame.size();
    const auto lo = static_cast<std::uint8_t>(frame[n - 2]);
    const auto hi = static_cast<std::uint8_t>(frame[n - 1]);
    return Crc16(frame.first(n - 2)) == static_cast<std::uint16_t>(lo | (hi << 8));
}

} // namespace

// Bytes and port failures are watched from construction on; onBytes drops bytes until the first
// attempt is sent.
LineCheck::LineCheck(BoardSession &session, int userTimeoutMs, QObject *parent)
    : QObject(parent), m_session(session), m_userTimeoutMs(userTimeoutMs) {
    m_wake.setObjectName(QStringLiteral("LineCheckWake"));
    m_wake.setSingleShot(true);
    connect(&m_wake, &QTimer::timeout, this, &LineCheck::poll);
    connect(&m_session, &BoardSession::bytesReceived, this,
            [this](const QByteArray &chunk) { onBytes(chunk); });
    connect(&m_session, &BoardSession::portFailed, this,
            [this](const QString &message) { portLost(message); });
}

LineCheck::~LineCheck() = default;

// Builds a result without sending anything: the session's own figures, where any verdict other
// than a refused permission or a busy port becomes a missing port.
LineCheckResult LineCheck::openFailed(const BoardSession &session) {
    LineCheckResult r;
    r.address = session.address();
    r.figures = session.diagnosis();
    // Refused before the port was tried (no such file, not a serial device).
    if (r.figures.verdict != LinkVerdict::Permission && r.figures.verdict != LinkVerdict::PortBusy)
        r.figures.verdict = LinkVerdict::PortMissing;
    return r;
}

// Runs only from Idle. The session's time-out is saved here because probes, reads and the scan
// each change it and finish() restores it.
void LineCheck::start() {
    if (m_phase != Phase::Idle)
        return;
    m_address = m_session.address();
    m_originalTimeout = m_session.responseTimeout();
    m_result.address = m_address;
    if (!m_session.isOpen()) {
        portLost(m_session.portError());
        return;
    }
    m_phase = Phase::Probe;
    advance();
}

// Each timer wake lets the session do its own timed work before the check takes its next step.
void LineCheck::poll() {
    if (m_finished)
        return;
    m_session.poll();
    advance();
}

// --- what is owed, and when the line counts as drained ---------------------------

bool LineCheck::owes(const Attempt &a, std::int64_t nowMs) const {
    // An attempt is owed an answer until it is answered in time, or bytes are paired to it, or its
    // reach has passed since sending; the reach is kReachMs or its own time-out if that is longer.
    const int reach = std::max(kReachMs, a.timeoutMs);
    return !a.inTime && a.pairedMs < 0 && nowMs < a.sentMs + reach;
}

std::optional<LineCheck::Shape> LineCheck::freeShape(std::int64_t nowMs) const {
    // Alternate, so that an answer to the attempt before is never taken for this one's.
    const Shape preferred = m_attempts.size() % 2 == 0 ? Shape::Version : Shape::StatusBlock;
    const Shape other = preferred == Shape::Version ? Shape::StatusBlock : Shape::Version;
    // A shape is used only while no attempt of that shape is still owed, because pairBytes tells
    // late answers apart by byte count alone: 2 for a version read, 14 for the status block.
    const auto owed = [&](Shape shape) {
        return std::any_of(m_attempts.cbegin(), m_attempts.cend(),
                           [&](const Attempt &a) { return a.shape == shape && owes(a, nowMs); });
    };
    if (!owed(preferred))
        return preferred;
    if (!owed(other))
        return other;
    return std::nullopt;
}

// For each shape, takes the latest reach end among its owed attempts (0 when none is owed), then
// returns the smaller of the two, so a shape with nothing owed makes the result 0, free now.
std::int64_t LineCheck::shapeFreeAtMs() const {
    std::int64_t version = 0;
    std::int64_t status = 0;
    const std::int64_t now = m_session.clock().nowMs();
    for (const Attempt &a : m_attempts) {
        if (!owes(a, now))
            continue;
        const std::int64_t until = a.sentMs + std::max(kReachMs, a.timeoutMs);
        std::int64_t &free = a.shape == Shape::Version ? version : status;
        free = std::max(free, until);
    }
    return std::min(version, status);
}

// The latest reach end among owed attempts, or 0 when none is owed; once this is not after now,
// every answer has come in or can no longer count.
std::int64_t LineCheck::allResolvedAtMs() const {
    std::int64_t at = 0;
    const std::int64_t now = m_session.clock().nowMs();
    for (const Attempt &a : m_attempts) {
        if (owes(a, now))
            at = std::max(at, a.sentMs + std::max(kReachMs, a.timeoutMs));
    }
    return at;
}

// After a clean exchange the line is quiet at once; otherwise it is quiet only when the link's
// late window has passed since the later of the last byte and the last time-out.
std::int64_t LineCheck::quietAtMs() const {
    if (m_lastClean)
        return 0;
    return std::max(m_lastByteMs, m_lastTimeoutMs) + m_session.link().lateWindow().count();
}

// Gives -1, meaning no timer, when the check is over, when a reply is awaited (its finished signal
// advances the check), before start, or while scanning, which only replies drive.
std::int64_t LineCheck::nextWakeMs() const {
    if (m_finished || m_awaiting || m_phase == Phase::Idle || m_phase == Phase::Scan)
        return -1;
    std::int64_t at = quietAtMs();
    // While the session still has work, the check wakes no earlier than the session does; Drain
    // sends nothing, so it skips this wait.
    if (!m_session.isIdle() && m_phase != Phase::Drain)
        at = std::max(at, m_session.nextWakeMs());
    // Done with its attempts, the check waits for every answer still owed.
    const bool allOwed =
        m_phase == Phase::Drain || (m_phase == Phase::Probe && m_probes >= kProbeTimeoutsMs.size());
    at = std::max(at, allOwed ? allResolvedAtMs() : shapeFreeAtMs());
    // Something to do now: at the latest at once.
    return std::max(at, m_session.clock().nowMs());
}

void LineCheck::arm() {
    const std::int64_t wake = nextWakeMs();
    if (wake < 0) {
        m_wake.stop();
        return;
    }
    // A wake already due starts the timer at zero, so poll() runs on the next turn of the event
    // loop.
    const std::int64_t left = std::max<std::int64_t>(0, wake - m_session.clock().nowMs());
    m_wake.start(std::chrono::milliseconds(left));
}

// --- the steps ------------------------------------------------------------------

void LineCheck::advance() {
    // Nothing is sent while a reply is awaited; onReply calls advance() again.
    if (m_finished || m_awaiting)
        return;
    const std::int64_t now = m_session.clock().nowMs();
    if (m_phase == Phase::Probe) {
        // The probe just replied to was answered in time, so the board is there and the figure
        // reads begin.
        const bool answered = !m_attempts.empty() && m_attempts.back().inTime;
        if (answered) {
            m_phase = Phase::Figures;
        } else if (m_probes >= kProbeTimeoutsMs.size()) {
            // Whether any probe was answered, however late, is known once none is owed.
            if (allResolvedAtMs() > now) {
                arm();
                return;
            }
            // Flushing first counts partial leftovers as stray and pairs every late answer before
            // the choice is made.
            pairBytes(true);
            const bool lateAnswer = std::any_of(m_attempts.cbegin(), m_attempts.cend(),
                                                [](const Attempt &a) { return a.pairedMs >= 0; });
            // No probe got any answer, in time or late, so boards at other addresses are asked.
            if (!lateAnswer) {
                m_phase = Phase::Scan;
                scanNext();
                return;
            }
            m_phase = Phase::Figures;
        } else {
            // Each probe waits for its step in kProbeTimeoutsMs, or for the user's time-out if
            // that is longer.
            const int timeout = std::max(m_userTimeoutMs, kProbeTimeoutsMs[m_probes]);
            // Sending is refused while the line is busy or not yet quiet, or while both shapes are
            // owed; the timer retries later.
            if (!sendNext(timeout, false)) {
                arm();
                return;
            }
            ++m_probes;
            return;
        }
    }
    if (m_phase == Phase::Figures) {
        // A figure read counts as late when it timed out and bytes were paired to it afterwards.
        const auto lateReads =
            std::count_if(m_attempts.cbegin(), m_attempts.cend(), [](const Attempt &a) {
                return a.figures && a.timedOut && a.pairedMs >= 0;
            });
        // Figure reads end after kFigureReads of them, or earlier once kEnoughLateReads of them
        // got late answers.
        if (m_figureReads >= kFigureReads || lateReads >= kEnoughLateReads) {
            m_phase = Phase::Drain;
        } else {
            if (sendNext(m_userTimeoutMs, true))
                ++m_figureReads;
            else
                arm();
            return;
        }
    }
    if (m_phase == Phase::Drain) {
        // The late answers still owed come in, or their time runs out.
        if (allResolvedAtMs() > now || quietAtMs() > now) {
            arm();
            return;
        }
        pairBytes(true);
        finish();
    }
}

bool LineCheck::sendNext(int timeoutMs, bool figures) {
    const std::int64_t now = m_session.clock().nowMs();
    // Drained: nothing on the line or queued, and no byte for the late window.
    if (!m_session.isIdle() || quietAtMs() > now)
        return false;
    const std::optional<Shape> shape = freeShape(now);
    if (!shape)
        return false;
    // What is left unpaired by now will never be an answer.
    pairBytes(true);
    send(*shape, timeoutMs, figures);
    return true;
}

void LineCheck::send(Shape shape, int timeoutMs, bool figures) {
    // The session times this attempt's reply with this attempt's own time-out.
    m_session.setResponseTimeout(std::chrono::milliseconds(timeoutMs));
    Attempt a;
    a.shape = shape;
    a.timeoutMs = timeoutMs;
    a.sentMs = m_session.clock().nowMs();
    a.figures = figures;
    // Known before it goes: an adapter's echo may come back while it is written.
    a.frame =
        shape == Shape::Version
            ? buildRequest(m_address, Function::ReadHolding, Register::Command, readPayload(1))
            : buildRequest(m_address, Function::ReadHolding, Register::Display,
                           readPayload(kStatusBlockRegisters));
    m_attempts.push_back(a);
    // The reply's handler captures an index, not a reference, because later push_backs may move
    // the attempts.
    const std::size_t index = m_attempts.size() - 1;
    // Each new attempt marks the line clean again; a time-out, a stray byte, damage or an unowned
    // answer clears the mark, which makes quietAtMs() wait out the late window.
    m_lastClean = true;
    m_awaiting = true;
    BoardSession::At board = m_session.at(m_address);
    BoardReply *reply = shape == Shape::Version ? board.readVersion() : board.readStatus();
    // If the check finished during the read call, the reply is left unwatched.
    if (m_finished)
        return;
    connect(reply, &BoardReply::finished, this, [this, index, reply] { onReply(index, *reply); });
}

void LineCheck::onReply(std::size_t index, const BoardReply &reply) {
    if (m_finished)
        return;
    m_awaiting = false;
    Attempt &a = m_attempts[index];
    a.replied = true;
    switch (reply.error()) {
    case BoardReply::Error::Port:
    case BoardReply::Error::NotSent: portLost(reply.errorText()); return;
    case BoardReply::Error::None:
        // Firmware is taken only from an answer decoded as FirmwareInfo that came from the check's
        // own address.
        if (const auto *info = std::get_if<FirmwareInfo>(&reply.decoded());
            info && reply.request().address == m_address) {
            m_result.firmware = *info;
        }
        [[fallthrough]];
    // An exception answer also counts as answered in time, with its answer time.
    case BoardReply::Error::Exception:
        a.inTime = true;
        a.answerMs = reply.answerMs();
        // The line stays clean only if no damaged or stray bytes were charged to this attempt.
        m_lastClean = m_lastClean && !a.damaged;
        break;
    case BoardReply::Error::Timeout:
        a.timedOut = true;
        // The moment of the time-out starts the late window in quietAtMs().
        m_lastTimeoutMs = m_session.clock().nowMs();
        m_lastClean = false;
        break;
    }
    advance();
}

// --- pairing answers with attempts ----------------------------------------------

void LineCheck::onBytes(const QByteArray &chunk) {
    if (m_finished)
        return;
    const std::int64_t now = m_session.clock().nowMs();
    m_lastByteMs = now;
    // During the scan bytes are not paired, only noted for scanNext().
    if (m_phase == Phase::Scan) {
        m_scanBytes = true;
        return;
    }
    // Bytes before the first request answer none of the check's.
    if (m_attempts.empty())
        return;
    m_rx.append(chunk);
    // Each byte gets its arrival time, so m_rxAt stays as long as m_rx and pairBytes can tell
    // which attempt was in flight when the byte came.
    m_rxAt.insert(m_rxAt.end(), static_cast<std::size_t>(chunk.size()), now);
    pairBytes(false);
}

// Returns the last attempt sent at or before atMs, which relies on attempts being kept in send
// order; bytes older than every attempt fall to attempt 0.
std::size_t LineCheck::attemptAt(std::int64_t atMs) const {
    std::size_t index = 0;
    for (std::size_t i = 0; i < m_attempts.size(); ++i) {
        if (m_attempts[i].sentMs <= atMs)
            index = i;
    }
    return index;
}

// Returns the earliest attempt sent by atMs that is still owed and has the frame's shape; an
// exception frame has no shape and fits any attempt.
std::optional<std::size_t> LineCheck::owedAttempt(std::optional<Shape> shape,
                                                  std::int64_t atMs) const {
    for (std::size_t i = 0; i < m_attempts.size(); ++i) {
        const Attempt &a = m_attempts[i];
        if (a.sentMs <= atMs && owes(a, atMs) && (!shape || a.shape == *shape))
            return i;
    }
    return std::nullopt;
}

// Walks the received bytes frame by frame from the front, then drops what it consumed. Without
// flush it stops at an incomplete frame or a partial echo to wait for more bytes. With flush, such
// leftovers are taken as stray one byte at a time, so the walk picks up again at the next byte
// that could start a frame.
void LineCheck::pairBytes(bool flush) {
    const auto byteAt = [this](qsizetype i) { return static_cast<std::uint8_t>(m_rx[i]); };
    // A stray byte damages whichever attempt was in flight when the byte arrived, and the line is
    // no longer clean.
    const auto stray = [this](qsizetype i) {
        if (!m_attempts.empty())
            m_attempts[attemptAt(m_rxAt[static_cast<std::size_t>(i)])].damaged = true;
        m_lastClean = false;
    };
    const qsizetype n = m_rx.size();
    qsizetype pos = 0;
    while (pos < n) {
        const QByteArrayView rest = QByteArrayView(m_rx).sliced(pos);
        // A copy of the request itself (an adapter that echoes) is no answer and no damage.
        if (!m_attempts.empty()) {
            const QByteArray &sent =
                m_attempts[attemptAt(m_rxAt[static_cast<std::size_t>(pos)])].frame;
            if (!sent.isEmpty() && rest.startsWith(sent)) {
                pos += sent.size();
                continue;
            }
            // Without flush, bytes that so far match the start of the echo are kept for the next
            // chunk.
            if (!sent.isEmpty() && !flush && QByteArrayView(sent).startsWith(rest))
                break;
        }
        // A frame can start only with the check's address; any other byte is skipped on its own.
        if (byteAt(pos) != m_address) {
            stray(pos++);
            continue;
        }
        qsizetype length = 0;
        std::optional<Shape> shape;
        bool complete = true;
        if (n - pos < 2) {
            complete = false;
        } else if (byteAt(pos + 1) == (Function::ReadHolding | Function::ExceptionFlag)) {
            length = kExceptionLength;
        } else if (byteAt(pos + 1) == Function::ReadHolding) {
            if (n - pos < 3) {
                complete = false;
            } else if (byteAt(pos + 2) == kVersionByteCount) {
                shape = Shape::Version;
            } else if (byteAt(pos + 2) == kStatusByteCount) {
                shape = Shape::StatusBlock;
            } else {
                stray(pos++);
                continue;
            }
            // Address, function, count, data and two CRC bytes: 7 bytes for a version read, 19 for
            // the status block.
            length = complete ? 5 + byteAt(pos + 2) : 0;
        } else {
            stray(pos++);
            continue;
        }
        if (!complete || n - pos < length) {
            if (!flush)
                break; // the rest is still coming
            stray(pos++);
            continue;
        }
        const QByteArrayView frame = rest.first(length);
        // The arrival time of the frame's last byte times the answer and decides which attempt it
        // can belong to.
        const std::int64_t at = m_rxAt[static_cast<std::size_t>(pos + length - 1)];
        const std::optional<std::size_t> owner = owedAttempt(shape, at);
        // A bad CRC charges damage to the owed attempt if there is one, else a stray at the
        // frame's start, and the whole frame is skipped.
        if (!crcMatches(frame)) {
            if (owner)
                m_attempts[*owner].damaged = true;
            else
                stray(pos);
            m_lastClean = false;
            pos += length;
            continue;
        }
        if (owner) {
            Attempt &a = m_attempts[*owner];
            // The delay from sending to the last byte: sent at 1000 with the last byte at 1350
            // gives 350.
            a.pairedMs = at - a.sentMs;
            if (shape == Shape::Version) {
                if (const std::optional<FirmwareInfo> info =
                        decodeFirmwareInfo(frame.sliced(2, 3))) {
                    m_result.firmware = *info;
                }
            }
        } else {
            // An answer later than the check's reach: it belongs to no attempt.
            m_lastClean = false;
        }
        pos += length;
    }
    // Only the consumed bytes and their times are dropped; the rest waits for the next chunk or
    // flush.
    m_rx.remove(0, pos);
    m_rxAt.erase(m_rxAt.begin(), m_rxAt.begin() + pos);
}

// --- the nearby addresses, when nothing answered --------------------------------

void LineCheck::scanNext() {
    // The candidate list is built once: addresses 1 to kScanReach, then those within kScanReach of
    // the check's address in the Modbus range 1-247, without repeats. m_askFirst, when valid,
    // moves to the front, and the check's own address is removed; were kScanReach 2 with address
    // 10, the list is 1, 2, 8, 9, 11, 12.
    if (m_candidates.empty()) {
        for (int a = 1; a <= kScanReach; ++a)
            m_candidates.push_back(a);
        for (int a = m_address - kScanReach; a <= m_address + kScanReach; ++a) {
            if (a >= 1 && a <= 247 &&
                std::find(m_candidates.cbegin(), m_candidates.cend(), a) == m_candidates.cend())
                m_candidates.push_back(a);
        }
        if (m_askFirst >= 1 && m_askFirst <= 247) {
            m_candidates.erase(std::remove(m_candidates.begin(), m_candidates.end(), m_askFirst),
                               m_candidates.end());
            m_candidates.insert(m_candidates.begin(), m_askFirst);
        }
        m_candidates.erase(std::remove(m_candidates.begin(), m_candidates.end(), m_address),
                           m_candidates.end());
        // Each scanned address is waited on for at least kScanTimeoutMs.
        m_session.setResponseTimeout(
            std::chrono::milliseconds(std::max(m_userTimeoutMs, kScanTimeoutMs)));
    }
    if (m_nextCandidate >= m_candidates.size()) {
        // Bytes that fit none of the scan's requests: a board answers slower than
        // the scan waits, while the next address is asked. Once more, waiting longer.
        if (m_scanBytes && !m_slowScan) {
            m_slowScan = true;
            m_nextCandidate = 0;
            m_session.setResponseTimeout(
                std::chrono::milliseconds(std::max(m_userTimeoutMs, kSlowScanTimeoutMs)));
            scanNext();
            return;
        }
        // The saved time-out is restored, since no scan request remains.
        m_session.setResponseTimeout(m_originalTimeout);
        m_phase = Phase::Drain;
        advance();
        return;
    }
    const int address = m_candidates[m_nextCandidate++];
    m_awaiting = true;
    BoardReply *reply = m_session.at(static_cast<std::uint8_t>(address)).readVersion();
    if (m_finished)
        return;
    connect(reply, &BoardReply::finished, this,
            [this, address, reply] { onScanReply(address, *reply); });
}

void LineCheck::onScanReply(int address, const BoardReply &reply) {
    if (m_finished)
        return;
    m_awaiting = false;
    if (reply.error() == BoardReply::Error::Port || reply.error() == BoardReply::Error::NotSent) {
        portLost(reply.errorText());
        return;
    }
    // Any reply other than a time-out, an exception included, means a board answers at this
    // address, which ends the scan.
    if (reply.error() != BoardReply::Error::Timeout) {
        m_otherAddress = address;
        m_session.setResponseTimeout(m_originalTimeout);
        m_phase = Phase::Drain;
        advance();
        return;
    }
    scanNext();
}

// --- the end --------------------------------------------------------------------

LinkFigures LineCheck::judge() const {
    LinkDiagnosis diagnosis;
    for (const Attempt &a : m_attempts) {
        if (!a.replied)
            continue;
        diagnosis.requestSent();
        if (a.damaged)
            diagnosis.damagedBytes();
        if (a.inTime) {
            diagnosis.answered(a.answerMs >= 0 ? a.answerMs : a.pairedMs);
        } else if (a.timedOut) {
            diagnosis.timedOut();
            if (a.pairedMs >= 0)
                diagnosis.lateAnswer(a.pairedMs);
        }
    }
    if (m_otherAddress >= 0)
        diagnosis.otherAddressFound(static_cast<std::uint8_t>(m_otherAddress));
    LinkFigures f = diagnosis.figures();
    // A board found at another address overrides the judged verdict.
    if (m_otherAddress >= 0)
        f.verdict = LinkVerdict::OtherAddress;
    // One echo detector: the session's, over the same requests.
    if (m_session.diagnosis().verdict == LinkVerdict::Echo)
        f.verdict = LinkVerdict::Echo;
    return f;
}

void LineCheck::portLost(const QString &text) {
    if (m_finished)
        return;
    m_result.portLost = true;
    m_result.portError = text;
    finish();
}

// Runs once: it stops the timer, restores the saved time-out if the check had started, judges the
// attempts and emits finished, with a lost port forcing PortMissing over any judged verdict.
void LineCheck::finish() {
    if (m_finished)
        return;
    m_finished = true;
    m_awaiting = false;
    m_wake.stop();
    if (m_phase != Phase::Idle) {
        m_session.setResponseTimeout(m_originalTimeout);
    }
    m_phase = Phase::Done;
    m_result.figures = judge();
    if (m_result.portLost)
        m_result.figures.verdict = LinkVerdict::PortMissing;
    emit finished();
}

} // namespace qvd
