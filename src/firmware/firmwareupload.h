// The firmware upload on a board session: drives UploadMachine with the bytes
// the session receives and its own timer, and carries out what the machine
// asks for.
#pragma once

#include "board/boardsession.h"
#include "firmware/messagesink.h"
#include "firmware/uploadmachine.h"
#include "protocol/clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <optional>

namespace qvd {

// Runs one upload at a time. Time is the injected clock's; a single-shot timer
// wakes the machine when it next waits for time. From the first data block to
// the end the session is in boot mode, so bootloader bytes never reach the
// Modbus answer assembly.
class FirmwareUpload : public QObject {
    Q_OBJECT
public:
    using State = UploadMachine::Phase;
    static constexpr int kUploadResends = UploadMachine::kUploadResends;

    // Whether start() shows the warning box: a caller that had the user confirm
    // the warning already (qvdctl's prompt) skips it.
    enum class Warning { Show, AlreadyConfirmed };

    FirmwareUpload(BoardSession &session, MessageSink &messages, const Clock &clock,
                   QObject *parent = nullptr);

    // The upload of "Start": beep and warning box, then the restart request.
    // `firmwareImage` holds the file from offset 0, `firmwareSize` bytes of it.
    // Returns false and does nothing when an upload runs or the size holds no
    // firmware byte.
    bool start(const QByteArray &firmwareImage, std::uint16_t firmwareSize,
               Warning warning = Warning::Show);

    bool isRunning() const { return m_machine.isRunning(); }
    // Whether the restart request of the last upload went on the line: until
    // then nothing reached the board, which keeps its firmware.
    bool restartSent() const { return m_restartOnLine; }
    State state() const { return m_machine.phase(); }
    // The outcome of the last upload; None while one runs.
    UploadOutcome outcome() const { return m_machine.outcome(); }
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

public slots:
    // Lets the machine catch up with the clock; the upload's own timer calls
    // it, and tests with a fake clock call it after moving the clock.
    void poll();

signals:
    void progress(int percent);
    // The upload has ended (all blocks acknowledged, or failed): the main
    // window is to be disconnected as its STOP button does.
    void disconnectRequested();
    // Emitted last in every outcome. A port failure ends the upload at once,
    // without disconnectRequested; outcome() tells the cause.
    void finished(bool success);

private:
    void onBytesReceived(const QByteArray &chunk);
    void onPortError(const QString &text);
    void carryOut(const UploadActions &actions);
    bool carryOut(const UploadAction &action);
    void writeFailed(const QString &text);
    void showReport(UploadOutcome outcome);
    void armTimer();

    BoardSession &m_session;
    MessageSink &m_messages;
    const Clock &m_clock;
    UploadMachine m_machine;
    QTimer m_timer;
    Warning m_warning = Warning::Show;
    std::optional<std::chrono::microseconds> m_ackQuiet;
    QString m_writeError;
    bool waitsForRestartOnLine() const;

    bool m_writingRestart = false;
    bool m_restartOnLine = false;  // the restart request of this upload went on the line
    std::uint64_t m_restartId = 0; // its request while it waits in the queue
    std::optional<QString> m_restartWriteError;
    // Changes when an upload starts or ends, so actions that were still to be
    // carried out after a message box returned are dropped when the upload
    // ended (a port failure) while the box was open.
    quint64 m_run = 0;
};

} // namespace qvd
