#include "firmware/firmwareupload.h"

#include "firmware/firmwareloader.h"
#include "link/frames.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cstring>

namespace qvd {

Q_LOGGING_CATEGORY(lcUpload, "qvd.firmware.upload", QtWarningMsg)

namespace {
constexpr char kNoAck = '.';
} // namespace

QByteArray bootBlockPayload(std::uint8_t blockNumber, QByteArrayView firmware, qsizetype offset) {
    QByteArray payload(1 + kBootBlockSize, static_cast<char>(0xFF));
    payload[0] = static_cast<char>(blockNumber);
    const qsizetype count = std::clamp<qsizetype>(firmware.size() - offset, 0, kBootBlockSize);
    if (count > 0)
        std::memcpy(payload.data() + 1, firmware.data() + offset, static_cast<std::size_t>(count));
    return payload;
}

FirmwareUpload::FirmwareUpload(ModbusLink &link, MessageSink &messages, const Clock &clock,
                               QObject *parent)
    : QObject(parent), m_link(link), m_messages(messages), m_clock(clock) {
    connect(&m_link, &ModbusLink::bytesReceived, this, &FirmwareUpload::onBytesReceived);
    // The restart request may have queued behind a request on the line: the
    // board's second starts when it is written.
    connect(&m_link, &ModbusLink::requestSent, this, [this](const Request &request) {
        if (m_state == State::EnteringBootloader && request.reg == kRestartRegister &&
            request.function == Function::WriteMultiple)
            m_pauseFromMs = m_clock.nowMs();
    });
    connect(&m_link, &ModbusLink::writeFailed, this, &FirmwareUpload::onPortError);
    connect(&m_link.port(), &SerialLink::errorOccurred, this, &FirmwareUpload::onPortError);
}

bool FirmwareUpload::start(const QByteArray &firmwareImage, std::uint16_t firmwareSize) {
    if (isRunning() || firmwareSize < kMinFirmwareFileSize || firmwareImage.size() < firmwareSize)
        return false;
    const quint64 run = ++m_run;
    m_fileSize = firmwareSize;
    // Neither the magic nor the check byte goes to the board.
    m_firmware = firmwareImage.mid(kFirmwareMagic.size(), firmwareSize - kFirmwareMagic.size() - 1);
    m_bytesTaken = 0;
    m_blockNumber = 0;
    m_lastBlock = false;
    m_resent = false;
    m_resendsLeft = kUploadResends;
    m_waitTicks = 0;
    m_blocksSent = 0;
    m_percent = 0;
    m_succeeded = false;
    qCDebug(lcUpload) << "upload of" << m_firmware.size() << "firmware bytes";

    m_state = State::Warning;
    m_messages.beep();
    m_messages.show(MessageSink::Kind::Warning, kUploadWarningText);
    if (run != m_run || m_state != State::Warning)
        return true; // the port failed while the box was open

    startPause(State::EnteringBootloader, kRestartPause);
    try {
        m_link.SendRequest(Function::WriteMultiple, kRestartRegister, writePayload(kRestartValue));
    } catch (const LinkError &error) {
        abortOnLinkError(error);
    }
    return true;
}

void FirmwareUpload::tick() {
    switch (m_state) {
    case State::EnteringBootloader:
        if (pauseOver())
            sendBlock();
        break;
    case State::WaitingForAck:
        if (m_waitTicks > 0)
            --m_waitTicks;
        if (m_waitTicks == 0)
            timedOut();
        break;
    case State::Settling:
        if (m_waitTicks > 0)
            --m_waitTicks;
        if (m_waitTicks == 0)
            sendBlock();
        break;
    case State::Finishing:
        if (pauseOver())
            finishUpload();
        break;
    case State::Ending:
        if (pauseOver())
            end(m_succeeded, true);
        break;
    case State::Idle:
    case State::Warning:
    case State::Reporting:
        break;
    }
}

void FirmwareUpload::onBytesReceived() {
    // A "!" counts only as a receive event of its own (LastRxChar).
    if (m_state != State::WaitingForAck || m_link.LastRxChar() != static_cast<char>(kBootAck))
        return;
    m_link.setLastRxChar(kNoAck);
    blockAcknowledged();
}

void FirmwareUpload::onPortError() {
    if (!isRunning())
        return;
    // The main window reports the port's failure itself.
    qCDebug(lcUpload) << "port failed during block" << m_blockNumber;
    end(false, false);
}

void FirmwareUpload::sendBlock() {
    m_payload = bootBlockPayload(m_blockNumber, m_firmware, m_bytesTaken);
    const auto left = static_cast<std::uint32_t>(m_firmware.size()) - m_bytesTaken;
    m_bytesTaken += std::min<std::uint32_t>(left, kBootBlockSize);
    m_lastBlock = m_bytesTaken == static_cast<std::uint32_t>(m_firmware.size());
    m_resent = false;
    ++m_blocksSent;
    m_state = State::WaitingForAck;
    m_waitTicks = kAckWaitTicks;
    writeBlockFrame();
}

void FirmwareUpload::writeBlockFrame() {
    // A "!" that came before this frame answers an earlier one.
    m_link.setLastRxChar(kNoAck);
    try {
        m_link.SendBootFrame(BootCommand::DataBlock, m_payload);
    } catch (const LinkError &error) {
        abortOnLinkError(error);
    }
}

void FirmwareUpload::blockAcknowledged() {
    qCDebug(lcUpload) << "block" << m_blockNumber << "acknowledged";
    setPercent(static_cast<int>(m_bytesTaken * 100 / m_fileSize));
    ++m_blockNumber;
    if (m_lastBlock) {
        setPercent(100);
        startPause(State::Finishing, kFinishPause);
    } else if (m_resent) {
        m_state = State::Settling;
        m_waitTicks = kSettleTicks;
    } else {
        sendBlock();
    }
}

void FirmwareUpload::timedOut() {
    if (m_resendsLeft == 0) {
        fail();
        return;
    }
    --m_resendsLeft;
    qCDebug(lcUpload) << "no answer to block" << m_blockNumber << "- resending," << m_resendsLeft
                      << "resends left";
    m_resent = true;
    m_waitTicks = kAckWaitTicks;
    writeBlockFrame();
}

void FirmwareUpload::fail() {
    qCDebug(lcUpload) << "block" << m_blockNumber << "unanswered, no resend left";
    m_succeeded = false;
    m_state = State::Reporting;
    m_messages.beep();
    m_messages.show(MessageSink::Kind::Error, kUploadFailedText);
    if (m_state != State::Reporting)
        return;
    // The gauge counts the failed block's bytes as taken.
    setPercent(static_cast<int>(m_bytesTaken * 100 / m_fileSize));
    startPause(State::Ending, kDisconnectPause);
}

void FirmwareUpload::finishUpload() {
    m_state = State::Reporting;
    try {
        m_link.SendBootFrame(BootCommand::Finish, QByteArray(1, 'K'));
    } catch (const LinkError &error) {
        abortOnLinkError(error);
        return;
    }
    m_succeeded = true;
    m_messages.show(MessageSink::Kind::Information, kUploadDoneText);
    if (m_state != State::Reporting)
        return;
    startPause(State::Ending, kDisconnectPause);
}

void FirmwareUpload::startPause(State state, std::chrono::milliseconds length) {
    m_state = state;
    m_pause = length;
    m_pauseFromMs = m_clock.nowMs();
}

bool FirmwareUpload::pauseOver() const { return m_clock.nowMs() - m_pauseFromMs >= m_pause.count(); }

void FirmwareUpload::setPercent(int percent) {
    m_percent = percent;
    emit progress(percent);
}

void FirmwareUpload::abortOnLinkError(const LinkError &error) {
    qCDebug(lcUpload) << "write failed:" << error.what();
    m_state = State::Reporting;
    m_messages.show(MessageSink::Kind::Error, QString::fromUtf8(error.what()));
    if (m_state == State::Reporting)
        end(false, false);
}

void FirmwareUpload::end(bool success, bool disconnect) {
    qCDebug(lcUpload) << "upload ended, success:" << success;
    m_state = State::Idle;
    m_waitTicks = 0;
    if (disconnect)
        emit disconnectRequested();
    emit finished(success);
}

} // namespace qvd
