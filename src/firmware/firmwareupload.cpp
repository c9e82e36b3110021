#include "firmware/firmwareupload.h"

#include "protocol/frames.h"

#include <QLoggingCategory>
#include <algorithm>

namespace qvd {

Q_LOGGING_CATEGORY(lcUpload, "qvd.firmware.upload", QtWarningMsg)

std::optional<FirmwareMessage> uploadEndMessage(const UploadResult &result) {
    using Code = FirmwareMessage::Code;
    switch (result.outcome) {
    case UploadOutcome::Succeeded: return FirmwareMessage{Code::UploadDone};
    case UploadOutcome::WriteFailed: return FirmwareMessage{Code::WriteFailed, {}, result.reason};
    case UploadOutcome::NoAcknowledgement:
    case UploadOutcome::UnclearAcknowledgement:
    case UploadOutcome::ExtraAcknowledgement: return FirmwareMessage{Code::UploadFailed};
    case UploadOutcome::PortLost:
    case UploadOutcome::None: break;
    }
    return std::nullopt;
}

FirmwareUpload::FirmwareUpload(BoardSession &session, const Clock &clock, QObject *parent)
    : QObject(parent), m_session(session), m_sessionAlive(&session), m_clock(clock) {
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

// Also in the middle of an upload: nothing is left to read its bytes.
FirmwareUpload::~FirmwareUpload() { dropBootMode(); }

bool FirmwareUpload::start(const QByteArray &firmwareImage, std::uint16_t firmwareSize) {
    if (m_machine.isRunning())
        return false;
    m_machine.setAckQuietUs(m_ackQuiet ? m_ackQuiet->count()
                                       : ackQuietTimeUs(m_session.lineTiming()));
    const UploadActions actions = m_machine.start(firmwareImage, firmwareSize, m_clock.nowUs());
    if (actions.isEmpty())
        return false;
    // What the last upload's frames could still bring back belongs to it, not
    // to this one's restart request.
    dropBootMode();
    m_writeError.clear();
    m_finishLeaving = false;
    m_lostAtTheEnd = UploadOutcome::None;
    m_restartOnLine = false;
    m_restartId = 0;
    carryOut(actions);
    return true;
}

UploadOutcome FirmwareUpload::outcome() const {
    if (m_finishLeaving)
        return UploadOutcome::None;
    return m_lostAtTheEnd != UploadOutcome::None ? m_lostAtTheEnd : m_machine.outcome();
}

UploadResult FirmwareUpload::result() const {
    UploadResult result;
    result.outcome = outcome();
    result.percent = m_machine.percent();
    result.restartSent = m_restartOnLine;
    result.blocksSent = m_machine.blocksSent();
    result.blocksAcknowledged = m_machine.blocksAcknowledged();
    if (result.outcome == UploadOutcome::WriteFailed)
        result.reason = m_writeError;
    return result;
}

void FirmwareUpload::leaveBootMode() {
    if (!m_machine.isRunning())
        dropBootMode();
}

void FirmwareUpload::dropBootMode() {
    if (!m_bootModeOurs)
        return;
    m_bootModeOurs = false;
    if (m_sessionAlive && m_session.bootMode())
        m_session.setBootMode(false);
}

void FirmwareUpload::poll() {
    if (m_finishLeaving) {
        finishLeft();
        return;
    }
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
    if (m_finishLeaving) {
        // The finish frame never left: the board waits in its bootloader.
        m_finishLeaving = false;
        m_timer.stop();
        m_lostAtTheEnd = UploadOutcome::PortLost;
        leaveBootMode();
        qCDebug(lcUpload) << "port lost before the finish frame left";
        emit finished(false);
        return;
    }
    // The front end words the port's failure itself. After the end only the
    // finish frame being written can still be overtaken by it.
    if (m_machine.isRunning() || m_carrying > 0)
        carryOut(m_machine.portLost());
    leaveBootMode();
}

void FirmwareUpload::carryOut(const UploadActions &actions) {
    ++m_carrying;
    for (const UploadAction &action : actions) {
        if (!carryOut(action))
            break;
    }
    --m_carrying;
    armTimer();
}

// False when the rest of the list is void: a write failed, or the upload ended.
bool FirmwareUpload::carryOut(const UploadAction &action) {
    switch (action.kind) {
    case UploadAction::Kind::SendRestart: sendRestart(); return m_machine.isRunning();
    case UploadAction::Kind::SendBootFrame:
        if (action.command == BootCommand::DataBlock && !m_session.bootMode()) {
            m_session.setBootMode(true);
            m_bootModeOurs = true;
        }
        if (const Result<void> sent = m_session.sendBootFrame(action.command, action.payload);
            !sent) {
            writeFailed(sent.error().text);
            return false;
        }
        return true;
    case UploadAction::Kind::Progress: emit progress(action.percent); return true;
    case UploadAction::Kind::Finished:
        m_timer.stop();
        if (action.outcome == UploadOutcome::Succeeded && m_session.bytesToGoOut() > 0) {
            // Not a success while the finish frame is still in the port's
            // buffer: said once it has left.
            m_finishLeaving = true;
            m_finishWrittenMs = m_clock.nowMs();
            m_timer.start(1);
            return false;
        }
        // The port reset the link: nothing more of this upload can come back.
        if (action.outcome == UploadOutcome::PortLost)
            leaveBootMode();
        qCDebug(lcUpload) << "upload ended, outcome" << static_cast<int>(action.outcome);
        emit finished(action.outcome == UploadOutcome::Succeeded);
        return false;
    }
    return true;
}

void FirmwareUpload::finishLeft() {
    const bool left = m_session.bytesToGoOut() <= 0;
    if (!left && m_clock.nowMs() - m_finishWrittenMs < kFinishLeavesWithinMs) {
        m_timer.start(1);
        return;
    }
    m_finishLeaving = false;
    if (!left) {
        // A port that takes no byte for seconds (flow control held, an
        // adapter hung): the finish frame did not go out.
        m_lostAtTheEnd = UploadOutcome::WriteFailed;
        m_writeError = QStringLiteral("the finish frame did not leave the port");
    }
    qCDebug(lcUpload) << "finish frame" << (left ? "left the port" : "stuck in the port");
    emit finished(left);
}

void FirmwareUpload::sendRestart() {
    // A request the port does not take is reported by portFailed() while it
    // is asked for: that is this write's failure, not a lost port.
    m_restartWriteError.reset();
    m_writingRestart = true;
    BoardReply *reply =
        m_session.writeRegister(UploadMachine::kRestartRegister, UploadMachine::kRestartValue);
    m_writingRestart = false;
    if (m_restartWriteError) {
        writeFailed(*m_restartWriteError);
        return;
    }
    if (m_restartOnLine)
        return;
    // Queued behind another request: it goes out later, or never when the
    // port closes first.
    const std::uint64_t id = reply->request().id;
    m_restartId = id;
    connect(reply, &BoardReply::finished, this, [this, reply, id] {
        // Only while this very request is still awaited on the line.
        if (m_restartId != id || m_restartOnLine)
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

void FirmwareUpload::writeFailed(const QString &text) {
    qCDebug(lcUpload) << "write failed:" << text;
    m_writeError = text;
    carryOut(m_machine.writeFailed());
}

void FirmwareUpload::armTimer() {
    if (m_finishLeaving) {
        m_timer.start(1);
        return;
    }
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
