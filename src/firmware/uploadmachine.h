// The firmware upload as a state machine without a port, a timer or a window:
// it is told what arrived and what time it is, and answers with what to do.
//
// The sequence: the warning (beep and box), the restart request (1 to register
// 100), a second for the board to restart, then the image in 128-byte blocks
// ("M" data frames, block number first), each answered by the board's
// bootloader with one "!", then two seconds, the finish frame, the closing box,
// one second, and the request to disconnect.
//
// Acknowledgements. The bootloader never sends anything but "!", one for each
// copy of a block that reaches it; line noise (a motor starting nearby) can
// hold the same byte. So received bytes are taken in bursts, a burst ending
// once the line has been quiet for kAckGapMs:
// - A burst of nothing but "!" is that many acknowledgements, counted when it
//   ends, at the time its last byte came. A burst that holds any other byte
//   acknowledges nothing: it is noise (noiseBursts()), and the block waits for
//   its own "!" or its time-out and resend.
// Every copy of a block that goes out owes one "!"; the "!" bytes themselves
// cannot tell which copy they answer. So:
// - A block is acknowledged by the first "!" after a copy of it was sent.
// - A block without an answer within kAckTimeoutMs of its last copy goes out
//   again, as long as the resends of the upload (kUploadResends) last.
// - A block is settled when every copy sent has had its "!", or, after a
//   resend, when kQuietWindowMs have passed without a "!", counted from the
//   later of the last "!" and the last copy sent. A "!" in that window is the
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
// of more than kUploadResends blocks fails on the resend budget.
#pragma once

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
        ShowWarning,   // beep and the warning box; warningClosed() when it is closed
        SendRestart,   // the Modbus write of kRestartValue to kRestartRegister
        SendBootFrame, // bootloader frame `command` with `payload`
        Progress,      // the gauge to `percent`
        Report,        // the closing box for `outcome`; reportClosed() when it is closed
        Disconnect,    // the main window is to be disconnected, as by STOP
        Finished,      // the upload has ended with `outcome`; always the last action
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
    // The quiet spell that ends a burst of received bytes: longer than a USB
    // adapter holds bytes back before it passes them on (16 ms for the common
    // ones), so one burst of noise is never taken for two.
    static constexpr std::int64_t kAckGapMs = 20;
    static constexpr std::int64_t kFinishPauseMs = 2000;
    static constexpr std::int64_t kDisconnectPauseMs = 1000;
    static constexpr std::uint16_t kRestartRegister = 100;
    static constexpr std::uint16_t kRestartValue = 1;

    enum class Phase {
        Idle,
        Warning,       // the warning box is open
        Restarting,    // restart request sent, the board restarts
        WaitingForAck, // a copy of the block is out, its "!" awaited
        Settling,      // acknowledged after a resend: the other copies' "!" awaited
        Finishing,     // all blocks settled, pause before the finish frame
        Reporting,     // the closing box is open
        Ending,        // pause before the main window is disconnected
    };

    // Starts an upload of `image` (the file from offset 0, `fileSize` bytes of
    // it). Nothing, and no upload, when one runs or the size holds no firmware byte.
    UploadActions start(const QByteArray &image, std::uint16_t fileSize, std::int64_t nowMs);
    UploadActions warningClosed(std::int64_t nowMs);
    // The restart request went on the line (it may have waited behind another
    // request): the board's second counts from here.
    void restartWritten(std::int64_t nowMs);
    // Bytes from the line, in whatever chunks they came.
    UploadActions received(QByteArrayView bytes, std::int64_t nowMs);
    // Lets time pass up to nowMs.
    UploadActions advance(std::int64_t nowMs);
    // When advance() next has something to do; -1 when nothing waits for time.
    std::int64_t nextWakeMs() const;
    UploadActions reportClosed(std::int64_t nowMs);
    // A frame of the last actions could not be written: Report(WriteFailed),
    // then, once the box is closed, the end without a disconnect.
    UploadActions writeFailed();
    // The port failed: the end at once, without a box or a disconnect.
    UploadActions portLost();

    bool isRunning() const { return m_phase != Phase::Idle; }
    Phase phase() const { return m_phase; }
    UploadOutcome outcome() const { return m_outcome; }
    int resendsLeft() const { return m_resendsLeft; }
    // Block number of the block out on the line or next to go.
    std::uint8_t blockNumber() const { return m_blockNumber; }
    // Blocks sent so far, each counted once however many copies it took.
    int blocksSent() const { return m_blocksSent; }
    int percent() const { return m_percent; }
    int copiesOfBlock() const { return m_copies; }
    // Bursts that held a byte other than "!" during this upload.
    int noiseBursts() const { return m_noiseBursts; }
    // Blocks whose every copy was answered, the first one after its time-out:
    // the board answers, but later than kAckTimeoutMs.
    int lateBlocks() const { return m_lateBlocks; }

private:
    void sendBlock(std::int64_t nowMs, UploadActions &out);
    void sendCopy(std::int64_t nowMs, UploadActions &out);
    bool waitsForAcks() const;
    std::int64_t nextPhaseWakeMs() const;
    void endBurst(std::int64_t nowMs, UploadActions &out);
    void acknowledged(std::int64_t nowMs, UploadActions &out);
    void settled(std::int64_t nowMs, UploadActions &out);
    void timedOut(std::int64_t nowMs, UploadActions &out);
    void fail(UploadOutcome outcome, UploadActions &out);
    void progress(int percent, UploadActions &out);
    void end(UploadActions &out, bool disconnect);
    void pause(Phase phase, std::int64_t nowMs, std::int64_t lengthMs);
    int takenPercent() const;

    Phase m_phase = Phase::Idle;
    UploadOutcome m_outcome = UploadOutcome::None;
    QByteArray m_firmware;        // offsets 3 to N - 2 of the file
    std::uint32_t m_fileSize = 0; // N: the whole file, as the gauge counts it
    std::uint32_t m_bytesTaken = 0;
    std::uint8_t m_blockNumber = 0;
    bool m_lastBlock = false;
    QByteArray m_payload; // block number and block bytes, for resends
    int m_copies = 0;     // copies of the current block sent
    int m_acks = 0;       // "!" counted for the current block
    std::int64_t m_lastCopyMs = 0;
    std::int64_t m_lastAckMs = 0;
    int m_resendsLeft = 0;
    int m_blocksSent = 0;
    int m_percent = 0;
    std::int64_t m_pauseFromMs = 0;
    std::int64_t m_pauseMs = 0;
    // The burst of received bytes not yet ended.
    bool m_burstOpen = false;
    bool m_burstNoisy = false;
    int m_burstAcks = 0;
    std::int64_t m_burstLastMs = 0;
    int m_noiseBursts = 0;
    int m_lateBlocks = 0;
};

} // namespace qvd
