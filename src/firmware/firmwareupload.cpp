#include "firmware/firmwareupload.h"

#include "protocol/frames.h"

#include <QLoggingCategory>
#include <algorithm>

namespace qvd {

Q_LOGGING_CATEGORY(lcUpload, "qvd.firmware.upload", QtWarningMsg)

FirmwareUpload::FirmwareUpload(BoardSession &session, MessageSink &messages, const Clock &clock,
                               QObject *parent)
    : QObject(parent), m_session(session), m_messages(messages), m_clock(clock) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &FirmwareUpload::poll);
    connect(&m_session, &BoardSession::bytesReceived, this,
            [this](const QByteArray &chunk, const QByteArray &) { onBytesReceived(chunk); });
    // The restart request may have queued behind a request on the line: the
    // board's second starts when it is written.
    // Only the upload's own request counts: another write to the same register
    // (a mode change) that waited in the queue before it is no restart.
    connect(&m_session, &BoardSession::requestSent, this, [this](const Request &request) {
        const bool ours = m_writingRestart ? request.reg == UploadMachine::kRestartRegister &&
                                                 request.function == Function::WriteMultiple
                                           : m_restartId != 0 && request.id == m_restartId;
        if (!ours || m_restartOnLine)
            return;
        m_restartOnLine = true;
        m_restartId = 0;
        m_machine.restartWritten(m_clock.nowUs());
        armTimer();
    });
    connect(&m_session, &BoardSession::portFailed, this, &FirmwareUpload::onPortError);
}

bool FirmwareUpload::start(const QByteArray &firmwareImage, std::uint16_t firmwareSize,
                           Warning warning) {
    if (m_machine.isRunning())
        return false;
    m_machine.setAckQuietUs(m_ackQuiet ? m_ackQuiet->count()
                                       : ackQuietTimeUs(m_session.lineTiming()));
    const UploadActions actions = m_machine.start(firmwareImage, firmwareSize, m_clock.nowUs());
    if (actions.isEmpty())
        return false;
    ++m_run;
    m_warning = warning;
    carryOut(actions);
    return true;
}

void FirmwareUpload::poll() {
    // The board's second starts when the restart request is on the line; no
    // block goes out while it still waits in the queue.
    if (waitsForRestartOnLine())
        return;
    carryOut(m_machine.advance(m_clock.nowUs()));
}

bool FirmwareUpload::waitsForRestartOnLine() const {
    return m_machine.phase() == State::Restarting && !m_restartOnLine;
}

void FirmwareUpload::onBytesReceived(const QByteArray &chunk) {
    if (isRunning())
        carryOut(m_machine.received(chunk, m_clock.nowUs()));
}

void FirmwareUpload::onPortError(const QString &text) {
    if (m_writingRestart) {
        m_restartWriteError = text;
        return;
    }
    // The main window reports the port's failure itself.
    carryOut(m_machine.portLost());
}

void FirmwareUpload::carryOut(const UploadActions &actions) {
    const quint64 run = m_run;
    for (const UploadAction &action : actions) {
        if (run != m_run || !carryOut(action))
            break;
    }
    armTimer();
}

// False when the rest of the list is void: a write failed, or the upload ended
// while a box was open.
bool FirmwareUpload::carryOut(const UploadAction &action) {
    const quint64 run = m_run;
    switch (action.kind) {
    case UploadAction::Kind::ShowWarning:
        if (m_warning == Warning::Show) {
            m_messages.beep();
            m_messages.report(FirmwareMessage{FirmwareMessage::Code::UploadWarning});
        }
        if (run != m_run)
            return false;
        carryOut(m_machine.warningClosed(m_clock.nowUs()));
        return true;
    case UploadAction::Kind::SendRestart:
        // A request the port does not take is reported by portFailed() while
        // it is asked for: that is this write's failure, not a lost port.
        m_restartWriteError.reset();
        m_restartOnLine = false;
        m_restartId = 0;
        m_writingRestart = true;
        {
            BoardReply *reply = m_session.writeRegister(UploadMachine::kRestartRegister,
                                                        UploadMachine::kRestartValue);
            m_writingRestart = false;
            if (m_restartWriteError) {
                writeFailed(*m_restartWriteError);
                return false;
            }
            if (!m_restartOnLine) {
                // Queued behind another request: it goes out later, or never
                // when the port closes first.
                m_restartId = reply->request().id;
                connect(reply, &BoardReply::finished, this, [this, reply, run] {
                    if (run != m_run || m_restartOnLine)
                        return;
                    m_restartId = 0;
                    // The port failed: portFailed() follows, a lost port.
                    if (reply->error() == BoardReply::Error::Port)
                        return;
                    writeFailed(reply->errorText().isEmpty()
                                    ? QStringLiteral("the restart request was not sent")
                                    : reply->errorText());
                });
            }
        }
        return true;
    case UploadAction::Kind::SendBootFrame:
        if (action.command == BootCommand::DataBlock && !m_session.bootMode())
            m_session.setBootMode(true);
        if (const Result<void> sent = m_session.sendBootFrame(action.command, action.payload);
            !sent) {
            writeFailed(sent.error().text);
            return false;
        }
        return true;
    case UploadAction::Kind::Progress: emit progress(action.percent); return true;
    case UploadAction::Kind::Report:
        showReport(action.outcome);
        if (run != m_run)
            return false;
        carryOut(m_machine.reportClosed(m_clock.nowUs()));
        return true;
    case UploadAction::Kind::Disconnect: emit disconnectRequested(); return true;
    case UploadAction::Kind::Finished:
        ++m_run;
        m_timer.stop();
        if (m_session.bootMode())
            m_session.setBootMode(false);
        qCDebug(lcUpload) << "upload ended, outcome" << static_cast<int>(action.outcome);
        emit finished(action.outcome == UploadOutcome::Succeeded);
        return false;
    }
    return true;
}

void FirmwareUpload::writeFailed(const QString &text) {
    qCDebug(lcUpload) << "write failed:" << text;
    m_writeError = text;
    carryOut(m_machine.writeFailed());
}

void FirmwareUpload::showReport(UploadOutcome outcome) {
    using Code = FirmwareMessage::Code;
    switch (outcome) {
    case UploadOutcome::Succeeded: m_messages.report(FirmwareMessage{Code::UploadDone}); break;
    case UploadOutcome::WriteFailed:
        m_messages.report(FirmwareMessage{Code::WriteFailed, {}, m_writeError});
        break;
    case UploadOutcome::NoAcknowledgement:
    case UploadOutcome::UnclearAcknowledgement:
    case UploadOutcome::ExtraAcknowledgement:
    case UploadOutcome::PortLost:
    case UploadOutcome::None:
        m_messages.beep();
        m_messages.report(FirmwareMessage{Code::UploadFailed});
        break;
    }
}

void FirmwareUpload::armTimer() {
    const std::int64_t wake = m_machine.nextWakeUs();
    if (wake < 0 || waitsForRestartOnLine()) {
        m_timer.stop();
        return;
    }
    // Qt's timers count whole milliseconds. A wait shorter than that (the
    // quiet time after a "!" on a line that hands bytes on as they come) is
    // waited out in passes of the event loop, so the next block goes out as
    // soon as it may, not up to a millisecond later.
    const std::int64_t waitUs = std::max<std::int64_t>(0, wake - m_clock.nowUs());
    m_timer.start(std::chrono::milliseconds(waitUs < 1000 ? 0 : waitUs / 1000));
}

} // namespace qvd
