// The firmware upload on a board session: drives UploadMachine with the bytes
// the session receives and its own timer, and carries out what the machine
// asks for. Progress and the outcome are handed out as values; what the user
// is told of them, and when, is the front end's.
#pragma once

#include "board/boardsession.h"
#include "firmware/firmwaremessage.h"
#include "firmware/uploadmachine.h"
#include "protocol/clock.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <optional>

namespace qvd {

// How an upload ended, with what the front ends need to say so.
struct UploadResult {
    UploadOutcome outcome = UploadOutcome::None;
    // How far it had come, per cent of the whole file (UploadMachine::percent()).
    int percent = 0;
    // The restart request went on the line: from then on the board may wait
    // in its bootloader. Until then nothing reached it.
    bool restartSent = false;
    int blocksSent = 0;         // each counted once, however many copies it took
    int blocksAcknowledged = 0; // the progress counts their bytes
    QString reason;             // WriteFailed: the port's own words

    bool succeeded() const { return outcome == UploadOutcome::Succeeded; }
};

// What tells the user how an upload ended: UploadDone, UploadFailed, or
// WriteFailed with the port's words. None for a lost port (the front end
// words the port's loss itself) or an upload that has not ended.
std::optional<FirmwareMessage> uploadEndMessage(const UploadResult &result);

// Runs one upload at a time. Time is the injected clock's; a single-shot timer
// wakes the machine when it next waits for time. From the first data block on
// the session is in boot mode, so bootloader bytes never reach the Modbus
// answer assembly; it stays so after the upload has ended (the echo of the
// last frame, a late "!" may still come) until leaveBootMode(), a lost port,
// the next upload or the end of this object.
class FirmwareUpload : public QObject {
    Q_OBJECT
public:
    using State = UploadMachine::Phase;
    static constexpr int kUploadResends = UploadMachine::kUploadResends;
    // How long a front end waits, once it has told the user how an upload
    // ended, before it uses the session again or lets it go: after the finish
    // frame the board starts its firmware.
    static constexpr std::chrono::milliseconds kRestAfterEnd{1000};

    FirmwareUpload(BoardSession &session, const Clock &clock, QObject *parent = nullptr);
    ~FirmwareUpload() override;

    // Starts the upload with the restart request. `firmwareImage` holds the
    // file from offset 0, `firmwareSize` bytes of it. Returns false and does
    // nothing when an upload runs or the size holds no firmware byte.
    bool start(const QByteArray &firmwareImage, std::uint16_t firmwareSize);

    // Also while the finish frame waits to leave the port: until then the
    // upload has not succeeded.
    bool isRunning() const { return m_machine.isRunning() || m_finishLeaving; }
    // Whether the restart request of the last upload went on the line: until
    // then nothing reached the board, which keeps its firmware.
    bool restartSent() const { return m_restartOnLine; }
    State state() const { return m_machine.phase(); }
    // The outcome of the last upload; None while one runs.
    UploadOutcome outcome() const;
    // How the last upload ended; its outcome is None while one runs.
    UploadResult result() const;
    const UploadMachine &machine() const { return m_machine; }
    int resendsLeft() const { return m_machine.resendsLeft(); }
    std::uint8_t blockNumber() const { return m_machine.blockNumber(); }
    int blocksSent() const { return m_machine.blocksSent(); }
    int percent() const { return m_machine.percent(); }

    // The quiet time that ends a burst of received bytes. By default it is
    // sized from the port's kind of line when an upload starts
    // (ackQuietTimeUs()); a caller that knows the line better (a network
    // bridge's far adapter) sets it.
    void setAckQuietTime(std::optional<std::chrono::microseconds> quiet) { m_ackQuiet = quiet; }
    // The quiet time of the upload running or last run.
    std::chrono::microseconds ackQuietTime() const {
        return std::chrono::microseconds(m_machine.ackQuietUs());
    }

    // Bytes from the line go to the Modbus answers again: the session is used
    // for requests once more. Nothing while an upload runs.
    void leaveBootMode();

    // When poll() next has something to do; -1 when nothing waits for time.
    std::int64_t nextWakeMs() const {
        return m_finishLeaving ? m_clock.nowMs() + 1 : m_machine.nextWakeMs();
    }

public slots:
    // Lets the machine catch up with the clock; the upload's own timer calls
    // it, and tests with a fake clock call it after moving the clock.
    void poll();

signals:
    // The upload has come to `percent` of the file.
    void progress(int percent);
    // Emitted last, once for each upload that started, whatever ended it;
    // result() tells how.
    void finished(bool success);

private:
    void onBytesReceived(const QByteArray &chunk);
    void onPortError(const QString &text);
    void carryOut(const UploadActions &actions);
    bool carryOut(const UploadAction &action);
    void sendRestart();
    void writeFailed(const QString &text);
    void dropBootMode();
    void armTimer();
    bool waitsForRestartOnLine() const;

    BoardSession &m_session;
    QPointer<BoardSession> m_sessionAlive; // the session may go first
    const Clock &m_clock;
    UploadMachine m_machine;
    QTimer m_timer;
    std::optional<std::chrono::microseconds> m_ackQuiet;
    QString m_writeError;

    bool m_writingRestart = false;
    bool m_restartOnLine = false;  // the restart request of this upload went on the line
    std::uint64_t m_restartId = 0; // its request while it waits in the queue
    std::optional<QString> m_restartWriteError;
    bool m_bootModeOurs = false; // the session is in boot mode for this object's upload
    int m_carrying = 0;          // the machine's actions are being carried out
    // The last block acknowledged and the finish frame written, but still in
    // the port's buffer: success once it has left, a lost port if the port
    // fails first (the board then never got it).
    bool m_finishLeaving = false;
    std::int64_t m_finishWrittenMs = 0;
    UploadOutcome m_lostAtTheEnd = UploadOutcome::None;
    static constexpr std::int64_t kFinishLeavesWithinMs = 2000;
    void finishLeft();
};

} // namespace qvd
