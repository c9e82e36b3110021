// The firmware upload as a state machine without a port or a timer: it is
// told what arrived and what time it is, and answers with what to send and how
// far the upload has come.
//
// The sequence: the restart request (1 to register 100), a second for the
// board to restart, then the image in 128-byte blocks ("M" data frames, block
// number first), each answered by the board's bootloader with one "!", then
// two seconds and the finish frame. The outcome ends it. Whatever the user is
// told before and after, and what becomes of the session then, is the front
// end's.
//
// Acknowledgements. The bootloader sends nothing but "!", one for each copy of
// a block that reaches it. Received bytes are cut into bursts by AckReader
// (acknowledgements.h): a burst of "!" and glitch bytes is that many
// acknowledgements, counted when it ends, at the time its last byte came; a
// burst that holds any other byte acknowledges nothing (noiseBursts()).
// Every copy of a block that goes out owes one "!"; the "!" bytes themselves
// cannot tell which copy they answer. So:
// - A block is acknowledged by the first "!" after a copy of it was sent.
// - A "!" for a block sent once that comes much later than this board's
//   acknowledgements have come so far (kConfirmFactor times the slowest of the
//   recent ones, and at least kConfirmFloorMs) is confirmed: the block goes out
//   once more and its own "!" is awaited. A stray "!" (noise that looks like
//   one) after a copy the board never got thus costs one more copy instead of a
//   hole in the image; a board that really was slow answers both copies. Such a
//   copy takes no resend from the upload's budget.
// - A block without an answer within kAckTimeoutMs of its last copy goes out
//   again, as long as the resends of the upload (kUploadResends) last.
// - A block is settled when every copy sent has had its "!", or, after a
//   resend, when kQuietWindowMs have passed without a "!", counted from the
//   later of the last "!" and the last copy sent. A "!" in that time is the
//   answer of another copy and counts for this block, never for the next.
//   A block sent once is settled by its own "!", so the next goes at once.
// - More "!" for a block than copies of it were sent, or a "!" that comes
//   kQuietWindowMs or more after the last copy of the block it would count
//   for, shows that a "!" was taken for the wrong block: the upload fails.
//
// The bound. Attribution is sure as long as the board answers every copy
// within kQuietWindowMs of its arrival: then every "!" owed by a block has
// come (or is lost for good) before the next block goes out. A board slower
// than that can get a "!" counted for the block after the one it answers; the
// checks above catch that when a surplus or a too late "!" shows it, and in
// any case such a board needs a resend for nearly every block, so an upload
// of more than kUploadResends blocks fails on the resend budget. What remains
// is a stray "!" at the very moment a real one would come, after a copy the
// board never got: nothing on the line tells the two apart.
//
// Time is in microseconds on the caller's clock; the constants are in ms.
#pragma once

#include "firmware/acknowledgements.h"
#include "protocol/codes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <cstdint>

namespace qvd {

// Block number, then 128 bytes of `firmware` from `offset`, 0xFF after its end.
QByteArray bootBlockPayload(std::uint8_t blockNumber, QByteArrayView firmware, qsizetype offset);

enum class UploadOutcome {
    None,                   // still running, or never started
    Succeeded,              // every block acknowledged, the finish frame written
    NoAcknowledgement,      // a block unanswered after the last resend
    UnclearAcknowledgement, // a "!" came too late to tell which block it answers
    ExtraAcknowledgement,   // more "!" than copies of the block were sent
    WriteFailed,            // a frame could not be written to the port
    PortLost,               // the port failed while the upload ran
};

struct UploadAction {
    enum class Kind {
        SendRestart,   // the Modbus write of kRestartValue to kRestartRegister
        SendBootFrame, // bootloader frame `command` with `payload`
        Progress,      // the upload has come to `percent` of the file
        // The upload has ended with `outcome`, at `percent` (after a failure
        // the failed block's bytes count as taken); always the last action.
        Finished,
    };
    Kind kind;
    std::uint8_t command = 0;
    QByteArray payload{};
    int percent = 0;
    UploadOutcome outcome = UploadOutcome::None;
};
using UploadActions = QList<UploadAction>;

class UploadMachine {
public:
    static constexpr int kUploadResends = 10; // over a whole upload, not per block
    static constexpr std::int64_t kRestartPauseMs = 1000;
    static constexpr std::int64_t kAckTimeoutMs = 1000;
    // Longer than the slowest acknowledgement the attribution holds for; see above.
    static constexpr std::int64_t kQuietWindowMs = 3000;
    // A "!" later than this, and later than kConfirmFactor times the slowest
    // of the last kRecentAcks acknowledgements, is confirmed (see above).
    static constexpr std::int64_t kConfirmFloorMs = 40;
    static constexpr int kConfirmFactor = 3;
    static constexpr int kRecentAcks = 16;
    static constexpr std::int64_t kFinishPauseMs = 2000;
    static constexpr std::uint16_t kRestartRegister = 100;
    static constexpr std::uint16_t kRestartValue = 1;

    enum class Phase {
        Idle,
        Restarting,    // restart request sent, the board restarts
        WaitingForAck, // a copy of the block is out, its "!" awaited
        Settling,      // acknowledged after a resend: the other copies' "!" awaited
        Finishing,     // all blocks settled, pause before the finish frame
    };

    // Starts an upload of `image` (the file from offset 0, `fileSize` bytes of
    // it) with the restart request. Nothing, and no upload, when one runs or
    // the size holds no firmware byte.
    UploadActions start(const QByteArray &image, std::uint16_t fileSize, std::int64_t nowUs);
    // The restart request went on the line (it may have waited behind another
    // request): the board's second counts from here.
    void restartWritten(std::int64_t nowUs);
    // Bytes from the line, in whatever chunks they came.
    UploadActions received(QByteArrayView bytes, std::int64_t nowUs);
    // Lets time pass up to nowUs.
    UploadActions advance(std::int64_t nowUs);
    // When advance() next has something to do; -1 when nothing waits for time.
    std::int64_t nextWakeUs() const;
    // The same in whole milliseconds, rounded up.
    std::int64_t nextWakeMs() const;
    // The quiet time that ends a burst of received bytes (ackQuietTimeUs()).
    void setAckQuietUs(std::int64_t quietUs) { m_reader.setQuietUs(quietUs); }
    std::int64_t ackQuietUs() const { return m_reader.quietUs(); }
    // A frame of the last actions could not be written: the end, WriteFailed;
    // also when that frame was the finish frame, which goes out together with
    // the end of a successful upload.
    UploadActions writeFailed();
    // The port failed: the end, PortLost (also as the finish frame went out).
    UploadActions portLost();

    bool isRunning() const { return m_phase != Phase::Idle; }
    Phase phase() const { return m_phase; }
    UploadOutcome outcome() const { return m_outcome; }
    int resendsLeft() const { return m_resendsLeft; }
    // Block number of the block out on the line or next to go.
    std::uint8_t blockNumber() const { return m_blockNumber; }
    // Blocks sent so far, each counted once however many copies it took.
    int blocksSent() const { return m_blocksSent; }
    // How far the upload has come, in per cent of the whole file (magic and
    // check byte too, so 100 only once every block is acknowledged): the bytes
    // taken into acknowledged blocks, after a failure the failed block's too.
    int percent() const { return m_percent; }
    int copiesOfBlock() const { return m_copies; }
    // Bursts that held a byte other than "!" and the glitch bytes during this upload.
    int noiseBursts() const { return m_noiseBursts; }
    // Bursts of glitch bytes alone.
    int glitchBursts() const { return m_glitchBursts; }
    // Blocks sent once more to confirm a "!" that came late.
    int confirmations() const { return m_confirmations; }
    // Blocks acknowledged so far (the progress counts their bytes).
    int blocksAcknowledged() const { return m_blocksAcknowledged; }
    // Blocks whose every copy was answered, the first one after its time-out:
    // the board answers, but later than kAckTimeoutMs.
    int lateBlocks() const { return m_lateBlocks; }

private:
    void sendBlock(std::int64_t nowUs, UploadActions &out);
    void sendCopy(std::int64_t nowUs, UploadActions &out);
    bool waitsForAcks() const;
    std::int64_t nextPhaseWakeUs() const;
    void endBurst(const AckBurst &burst, std::int64_t nowUs, UploadActions &out);
    bool needsConfirmation(std::int64_t latencyUs) const;
    void acknowledged(std::int64_t nowUs, UploadActions &out);
    void settled(std::int64_t nowUs, UploadActions &out);
    void timedOut(std::int64_t nowUs, UploadActions &out);
    void fail(UploadOutcome outcome, UploadActions &out);
    void progress(int percent, UploadActions &out);
    void end(UploadActions &out);
    bool mayEnd();
    void pause(Phase phase, std::int64_t nowUs, std::int64_t lengthMs);
    int takenPercent() const;

    Phase m_phase = Phase::Idle;
    UploadOutcome m_outcome = UploadOutcome::None;
    bool m_finishFrameLast = false; // the last actions held the finish frame
    QByteArray m_firmware;          // offsets 3 to N - 2 of the file
    std::uint32_t m_fileSize = 0;   // N: the whole file, as the progress counts it
    std::uint32_t m_bytesTaken = 0;
    std::uint8_t m_blockNumber = 0;
    bool m_lastBlock = false;
    QByteArray m_payload;      // block number and block bytes, for resends
    int m_copies = 0;          // copies of the current block sent
    int m_acks = 0;            // "!" counted for the current block
    bool m_confirming = false; // the current block went once more to confirm a late "!"
    std::int64_t m_lastCopyUs = 0;
    std::int64_t m_lastAckUs = 0;
    std::int64_t m_ackLatencyUs = -1; // from the last copy to the "!" that acknowledged it
    int m_resendsLeft = 0;
    int m_blocksSent = 0;
    int m_blocksAcknowledged = 0;
    int m_percent = 0;
    std::int64_t m_pauseFromUs = 0;
    std::int64_t m_pauseUs = 0;
    AckReader m_reader;
    // Latencies of the last kRecentAcks blocks acknowledged by a "!" to a single copy.
    std::int64_t m_recentLatencyUs[kRecentAcks] = {};
    int m_recentCount = 0;
    int m_noiseBursts = 0;
    int m_glitchBursts = 0;
    int m_confirmations = 0;
    int m_lateBlocks = 0;
};

} // namespace qvd
