/*
 * Implements UploadMachine: start() resets every per-upload counter and enters a timed Restarting
 * pause, after which advance() and received() move the upload through the phases. advance()
 * handles each wake that is due, in order: it either closes an acknowledgement burst whose quiet
 * time is over, or steps the phase (first block, resend on time-out, settling, finish frame).
 * received() hands bytes to AckReader, and endBurst() credits each closed burst to the block
 * currently on the line. Every step appends to an UploadActions list, and end() appends Finished
 * last and returns to Idle.
 */
#include "firmware/uploadmachine.h"

#include "firmware/firmwareloader.h"
#include "protocol/frames.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cstring>
#include <utility>

namespace qvd {

namespace {

using Kind = UploadAction::Kind;

// Only kind and outcome are set here; the frame fields keep their defaults.
UploadAction action(Kind kind, UploadOutcome outcome = UploadOutcome::None) {
    UploadAction a{kind};
    a.outcome = outcome;
    return a;
}

UploadAction frameAction(std::uint8_t command, QByteArray payload) {
    UploadAction a{Kind::SendBootFrame};
    a.command = command;
    a.payload = std::move(payload);
    return a;
}

} // namespace

// Uses the same category name as FirmwareUpload's lcUpload, so a single logging rule turns on
// both.
Q_LOGGING_CATEGORY(lcUploadMachine, "qvd.firmware.upload", QtWarningMsg)

QByteArray bootBlockPayload(std::uint8_t blockNumber, QByteArrayView firmware, qsizetype offset) {
    // The payload is always 1 + kBootBlockSize bytes, pre-filled with 0xFF. With 300 firmware
    // bytes and offset 256, count is 44, so bytes 45 onward stay 0xFF. An offset past the end
    // gives count 0 and a block of padding alone.
    QByteArray payload(1 + kBootBlockSize, static_cast<char>(0xFF));
    payload[0] = static_cast<char>(blockNumber);
    const qsizetype count = std::clamp<qsizetype>(firmware.size() - offset, 0, kBootBlockSize);
    if (count > 0)
        std::memcpy(payload.data() + 1, firmware.data() + offset, static_cast<std::size_t>(count));
    return payload;
}

namespace {
constexpr std::int64_t us(std::int64_t ms) { return ms * 1000; }
} // namespace

UploadActions UploadMachine::start(const QByteArray &image, std::uint16_t fileSize,
                                   std::int64_t nowUs) {
    // A rejected start returns no actions and leaves the previous upload's state untouched.
    if (isRunning() || fileSize < kMinFirmwareFileSize || image.size() < fileSize)
        return {};
    m_fileSize = fileSize;
    // Neither the magic nor the check byte goes to the board.
    m_firmware = image.mid(kFirmwareMagic.size(), fileSize - kFirmwareMagic.size() - 1);
    m_outcome = UploadOutcome::None;
    m_finishFrameLast = false;
    m_bytesTaken = 0;
    m_blockNumber = 0;
    m_lastBlock = false;
    m_payload.clear();
    m_copies = 0;
    m_acks = 0;
    m_confirming = false;
    m_ackLatencyUs = -1;
    m_resendsLeft = kUploadResends;
    m_blocksSent = 0;
    m_blocksAcknowledged = 0;
    m_percent = 0;
    m_reader.clear();
    m_recentCount = 0;
    m_noiseBursts = 0;
    m_glitchBursts = 0;
    m_confirmations = 0;
    m_lateBlocks = 0;
    qCDebug(lcUploadMachine) << "upload of" << m_firmware.size() << "firmware bytes";
    // The second counts from now, but restartWritten() moves its start to when the request
    // actually goes on the line.
    pause(Phase::Restarting, nowUs, kRestartPauseMs);
    return {action(Kind::SendRestart)};
}

void UploadMachine::restartWritten(std::int64_t nowUs) {
    // Calls in any later phase are ignored, so a late report cannot shift block timing.
    if (m_phase == Phase::Restarting)
        m_pauseFromUs = nowUs;
}

bool UploadMachine::waitsForAcks() const {
    // Before the first block the line carries Modbus answers, after the
    // finish frame nothing the upload waits for.
    return m_phase == Phase::WaitingForAck || m_phase == Phase::Settling ||
           m_phase == Phase::Finishing;
}

UploadActions UploadMachine::received(QByteArrayView bytes, std::int64_t nowUs) {
    // Any new input means the finish frame is no longer the last thing written, so a later
    // writeFailed() or portLost() no longer concerns it.
    m_finishFrameLast = false;
    if (!waitsForAcks() || bytes.isEmpty())
        return {};
    UploadActions out;
    // A burst whose quiet spell is over ends before these bytes count.
    if (const std::optional<AckBurst> ended = m_reader.received(bytes, nowUs)) {
        endBurst(*ended, nowUs, out);
        // If the burst ended the upload, anything buffered in the reader is dropped so it cannot
        // count for the next upload.
        if (!waitsForAcks())
            m_reader.clear();
    }
    return out;
}

void UploadMachine::endBurst(const AckBurst &burst, std::int64_t nowUs, UploadActions &out) {
    switch (burst.kind) {
    case AckBurst::Kind::Noise:
        ++m_noiseBursts;
        qCDebug(lcUploadMachine) << "noise during block" << m_blockNumber << "-" << burst.acks
                                 << "\"!\" in it not counted";
        return;
    case AckBurst::Kind::Glitch: ++m_glitchBursts; return;
    case AckBurst::Kind::Acknowledgements: break;
    }
    // All of them arrived before anything this burst makes go out: they count
    // for the block on the line now.
    m_acks += burst.acks;
    m_lastAckUs = burst.lastByteUs;
    // Example: a block sent once followed by a burst of two "!" gives 2 > 1, so
    // ExtraAcknowledgement.
    if (m_acks > m_copies) {
        qCDebug(lcUploadMachine) << m_acks << "\"!\" for" << m_copies << "copies of block"
                                 << m_blockNumber;
        fail(UploadOutcome::ExtraAcknowledgement, out);
        return;
    }
    // Latency runs from the last copy to the burst's last byte, so a burst answering a resend is
    // measured from the resend.
    const std::int64_t latencyUs = burst.lastByteUs - m_lastCopyUs;
    if (latencyUs >= us(kQuietWindowMs)) {
        qCDebug(lcUploadMachine) << "\"!\"" << latencyUs / 1000 << "ms after the last copy of block"
                                 << m_blockNumber;
        fail(UploadOutcome::UnclearAcknowledgement, out);
        return;
    }
    if (m_phase == Phase::WaitingForAck) {
        // A first "!" to a single copy is confirmed at most once. The confirming copy raises
        // m_copies to 2, so the next burst goes straight to acknowledged().
        if (m_copies == 1 && !m_confirming && needsConfirmation(latencyUs)) {
            // Late for this board: a stray "!" would look the same. The copy
            // that goes now owes its own "!", which acknowledges the block.
            qCDebug(lcUploadMachine) << "\"!\"" << latencyUs / 1000 << "ms after block"
                                     << m_blockNumber << "- sent once more to confirm it";
            m_confirming = true;
            ++m_confirmations;
            sendCopy(nowUs, out);
            return;
        }
        m_ackLatencyUs = latencyUs;
        acknowledged(nowUs, out);
    } else if (m_phase == Phase::Settling && m_acks == m_copies) {
        settled(nowUs, out);
    }
}

bool UploadMachine::needsConfirmation(std::int64_t latencyUs) const {
    std::int64_t slowest = 0;
    // With no history, slowest is 0 and the threshold is kConfirmFloorMs (40 ms). With a slowest
    // of 20 ms it is max(40, 3 × 20) = 60 ms, so a 70 ms "!" is confirmed.
    for (int i = 0; i < std::min(m_recentCount, kRecentAcks); ++i)
        slowest = std::max(slowest, m_recentLatencyUs[i]);
    return latencyUs > std::max(us(kConfirmFloorMs), kConfirmFactor * slowest);
}

UploadActions UploadMachine::advance(std::int64_t nowUs) {
    m_finishFrameLast = false;
    UploadActions out;
    // The loop handles every wake up to nowUs, so one late poll catches up with several due steps,
    // each using nowUs as its time.
    for (;;) {
        const std::int64_t wake = nextWakeUs();
        if (wake < 0 || wake > nowUs)
            break;
        // Checking burst end first means a burst due at the same moment as a time-out is counted
        // before the block is resent.
        if (m_reader.burstOpen() && waitsForAcks() && wake == m_reader.burstEndUs()) {
            if (const std::optional<AckBurst> ended = m_reader.advance(nowUs))
                endBurst(*ended, nowUs, out);
            if (!waitsForAcks())
                m_reader.clear();
            continue;
        }
        switch (m_phase) {
        case Phase::Restarting: sendBlock(nowUs, out); break;
        case Phase::WaitingForAck: timedOut(nowUs, out); break;
        case Phase::Settling: settled(nowUs, out); break;
        case Phase::Finishing:
            // The outcome is set to Succeeded before end(). m_finishFrameLast lets a writeFailed()
            // or portLost() that follows these actions replace it.
            out.append(frameAction(BootCommand::Finish, QByteArray(1, 'K')));
            m_outcome = UploadOutcome::Succeeded;
            m_finishFrameLast = true;
            end(out);
            break;
        case Phase::Idle: return out;
        }
    }
    return out;
}

std::int64_t UploadMachine::nextWakeUs() const {
    const std::int64_t phase = nextPhaseWakeUs();
    if (!m_reader.burstOpen() || !waitsForAcks())
        return phase;
    // A burst ends first when both are due at once.
    const std::int64_t burstEnd = m_reader.burstEndUs();
    return phase < 0 ? burstEnd : std::min(phase, burstEnd);
}

std::int64_t UploadMachine::nextWakeMs() const {
    const std::int64_t wake = nextWakeUs();
    // Rounds up so a wake is never early: 1500 µs becomes 2 ms, and -1 stays -1.
    return wake < 0 ? -1 : (wake + 999) / 1000;
}

std::int64_t UploadMachine::nextPhaseWakeUs() const {
    switch (m_phase) {
    case Phase::Restarting:
    case Phase::Finishing: return m_pauseFromUs + m_pauseUs;
    case Phase::WaitingForAck: return m_lastCopyUs + us(kAckTimeoutMs);
    // Counting from the later of the last "!" and the last copy restarts the quiet window whenever
    // another "!" arrives.
    case Phase::Settling: return std::max(m_lastAckUs, m_lastCopyUs) + us(kQuietWindowMs);
    case Phase::Idle: break;
    }
    return -1;
}

bool UploadMachine::mayEnd() {
    // The finish frame goes out with the end of a successful upload: when it
    // is not written, or the port fails as it is, the upload has not
    // succeeded after all.
    const bool finishFrame = m_finishFrameLast && m_outcome == UploadOutcome::Succeeded;
    m_finishFrameLast = false;
    // The flag is consumed here, so only the first failure report after the finish frame can
    // override Succeeded.
    return isRunning() || finishFrame;
}

UploadActions UploadMachine::writeFailed() {
    if (!mayEnd())
        return {};
    m_outcome = UploadOutcome::WriteFailed;
    UploadActions out;
    end(out);
    return out;
}

UploadActions UploadMachine::portLost() {
    if (!mayEnd())
        return {};
    qCDebug(lcUploadMachine) << "port failed during block" << m_blockNumber;
    m_outcome = UploadOutcome::PortLost;
    UploadActions out;
    end(out);
    return out;
}

void UploadMachine::sendBlock(std::int64_t nowUs, UploadActions &out) {
    m_payload = bootBlockPayload(m_blockNumber, m_firmware, m_bytesTaken);
    // Example: 300 firmware bytes are taken as 128, 256 and then 300, so the third block is the
    // last.
    const auto left = static_cast<std::uint32_t>(m_firmware.size()) - m_bytesTaken;
    m_bytesTaken += std::min<std::uint32_t>(left, kBootBlockSize);
    m_lastBlock = m_bytesTaken == static_cast<std::uint32_t>(m_firmware.size());
    m_copies = 0;
    m_acks = 0;
    m_confirming = false;
    m_ackLatencyUs = -1;
    ++m_blocksSent;
    m_phase = Phase::WaitingForAck;
    sendCopy(nowUs, out);
}

void UploadMachine::sendCopy(std::int64_t nowUs, UploadActions &out) {
    ++m_copies;
    m_lastCopyUs = nowUs;
    out.append(frameAction(BootCommand::DataBlock, m_payload));
}

void UploadMachine::acknowledged(std::int64_t nowUs, UploadActions &out) {
    qCDebug(lcUploadMachine) << "block" << m_blockNumber << "acknowledged after" << m_copies
                             << "copies";
    ++m_blocksAcknowledged;
    progress(takenPercent(), out);
    if (m_lastBlock)
        progress(100, out);
    // If copies are still unanswered after a resend, their "!" are awaited in Settling, so they
    // cannot count for the next block.
    if (m_acks == m_copies)
        settled(nowUs, out);
    else
        m_phase = Phase::Settling;
}

void UploadMachine::settled(std::int64_t nowUs, UploadActions &out) {
    // A block counts as late when it took more than one copy and every copy was answered, unless
    // the extra copy was a confirmation.
    if (m_copies > 1 && m_acks == m_copies && !m_confirming)
        ++m_lateBlocks;
    // A single copy's "!", or a confirmed one's: how long this board takes.
    if (m_ackLatencyUs >= 0 && m_copies - (m_confirming ? 1 : 0) == 1) {
        m_recentLatencyUs[m_recentCount % kRecentAcks] = m_ackLatencyUs;
        ++m_recentCount;
    }
    ++m_blockNumber;
    if (m_lastBlock)
        pause(Phase::Finishing, nowUs, kFinishPauseMs);
    else
        sendBlock(nowUs, out);
}

void UploadMachine::timedOut(std::int64_t nowUs, UploadActions &out) {
    // The resend budget is shared by all blocks of the upload, so it is not reset per block.
    if (m_resendsLeft == 0) {
        qCDebug(lcUploadMachine) << "block" << m_blockNumber << "unanswered, no resend left";
        fail(UploadOutcome::NoAcknowledgement, out);
        return;
    }
    --m_resendsLeft;
    qCDebug(lcUploadMachine) << "no answer to block" << m_blockNumber << "- resending,"
                             << m_resendsLeft << "resends left";
    sendCopy(nowUs, out);
}

void UploadMachine::fail(UploadOutcome outcome, UploadActions &out) {
    m_outcome = outcome;
    // The failed block's bytes count as taken.
    m_percent = takenPercent();
    end(out);
}

void UploadMachine::progress(int percent, UploadActions &out) {
    m_percent = percent;
    UploadAction a{Kind::Progress};
    a.percent = percent;
    out.append(a);
}

void UploadMachine::end(UploadActions &out) {
    qCDebug(lcUploadMachine) << "upload ended:" << static_cast<int>(m_outcome);
    m_phase = Phase::Idle;
    UploadAction finished = action(Kind::Finished, m_outcome);
    // Finished carries the last percent, so whoever ends the upload can report how far it came.
    finished.percent = m_percent;
    out.append(finished);
}

void UploadMachine::pause(Phase phase, std::int64_t nowUs, std::int64_t lengthMs) {
    m_phase = phase;
    m_pauseFromUs = nowUs;
    m_pauseUs = us(lengthMs);
}

int UploadMachine::takenPercent() const {
    // The multiplication is done in 64 bits. Example: 256 bytes taken of a 1000-byte file gives
    // 25600 / 1000 = 25.
    return static_cast<int>(std::uint64_t{m_bytesTaken} * 100 / m_fileSize);
}

} // namespace qvd
