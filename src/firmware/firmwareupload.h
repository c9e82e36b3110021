// The firmware upload: restart request, the image in 128-byte bootloader
// blocks, each acknowledged by "!", resends after a time-out, the finish frame.
#pragma once

#include "link/clock.h"
#include "link/messagesink.h"
#include "link/modbuslink.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>

namespace qvd {

inline const QString kUploadWarningText = QStringLiteral("NIE WYŁĄCZAJ Wyswietlacza QVD Z ZASILANIA");
inline const QString kUploadDoneText = QStringLiteral("Aktualizacja zakonczona");
inline const QString kUploadFailedText =
    QStringLiteral("Brak odpowiedzi z QVD, aktualizacja nieudana");

constexpr qsizetype kBootBlockSize = 128;

// Block number, then 128 bytes of `firmware` from `offset`, 0xFF after its end.
QByteArray bootBlockPayload(std::uint8_t blockNumber, QByteArrayView firmware, qsizetype offset);

// Runs one upload at a time. Moves on on two inputs: tick(), every 100 ms from
// the owner's timer, for the acknowledgement time-out and the pauses; and the
// link's received bytes, so a block goes out as soon as the last one's "!" is in.
class FirmwareUpload : public QObject {
    Q_OBJECT
public:
    // Resends allowed over a whole upload, not per block.
    static constexpr int kUploadResends = 10;
    static constexpr int kAckWaitTicks = 10;
    // After a block that went out more than once: the "!" of the other copy may
    // still be on its way, and must not count for the next block.
    static constexpr int kSettleTicks = 2;
    static constexpr std::uint16_t kRestartRegister = 100;
    static constexpr std::uint16_t kRestartValue = 1;
    static constexpr std::chrono::milliseconds kRestartPause{1000};
    static constexpr std::chrono::milliseconds kFinishPause{2000};
    static constexpr std::chrono::milliseconds kDisconnectPause{1000};

    enum class State {
        Idle,
        Warning,            // the warning box is open
        EnteringBootloader, // restart request sent, the board restarts
        WaitingForAck,      // a data frame is out, its "!" awaited
        Settling,           // acknowledged after a resend: let a second "!" pass
        Finishing,          // all blocks acknowledged, pause before the finish frame
        Reporting,          // the closing message box is open
        Ending,             // pause before the main window is disconnected
    };

    FirmwareUpload(ModbusLink &link, MessageSink &messages, const Clock &clock,
                   QObject *parent = nullptr);

    // The upload of "Start": beep and warning box, then the restart request.
    // `firmwareImage` holds the file from offset 0, `firmwareSize` bytes of it.
    // Returns false and does nothing when an upload runs or the size holds no
    // firmware byte.
    bool start(const QByteArray &firmwareImage, std::uint16_t firmwareSize);

    bool isRunning() const { return m_state != State::Idle; }
    State state() const { return m_state; }
    // Ticks left in the current wait.
    int WaitTicks() const { return m_waitTicks; }
    int resendsLeft() const { return m_resendsLeft; }
    // Block number of the block out on the line or next to go.
    std::uint8_t blockNumber() const { return m_blockNumber; }
    int blocksSent() const { return m_blocksSent; }
    int percent() const { return m_percent; }

public slots:
    // One 100 ms tick of the owner's timer.
    void tick();

signals:
    void progress(int percent);
    // The upload has ended (all blocks acknowledged, or failed): the main
    // window is to be disconnected as its STOP button does.
    void disconnectRequested();
    // Emitted last in every outcome. A port failure ends the upload at once,
    // without disconnectRequested.
    void finished(bool success);

private:
    void onBytesReceived();
    void onPortError();
    void sendBlock();
    void writeBlockFrame();
    void blockAcknowledged();
    void timedOut();
    void finishUpload();
    void fail();
    void startPause(State state, std::chrono::milliseconds length);
    bool pauseOver() const;
    void setPercent(int percent);
    // Ends the upload after a failed write: the port's text in an error box.
    void abortOnLinkError(const LinkError &error);
    void end(bool success, bool disconnect);

    ModbusLink &m_link;
    MessageSink &m_messages;
    const Clock &m_clock;
    State m_state = State::Idle;

    QByteArray m_firmware;       // offsets 3 to N - 2 of the file
    std::uint32_t m_fileSize = 0; // N: the whole file, as the gauge counts it
    std::uint32_t m_bytesTaken = 0;
    std::uint8_t m_blockNumber = 0;
    bool m_lastBlock = false;
    bool m_resent = false; // the block on the line went out more than once
    QByteArray m_payload;  // block number and block bytes, for resends
    int m_resendsLeft = 0;
    int m_waitTicks = 0;
    int m_blocksSent = 0;
    int m_percent = 0;
    bool m_succeeded = false;
    std::int64_t m_pauseFromMs = 0;
    std::chrono::milliseconds m_pause{0};
    // Counts uploads, so a message box that returns after the upload ended
    // (a port error while it was open) does not carry on with the old one.
    quint64 m_run = 0;
};

} // namespace qvd
