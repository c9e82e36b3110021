#include "firmware/firmwareupload.h"

#include "protocol/frames.h"

#include <QLoggingCategory>
#include <algorithm>

namespace qvd {

Q_LOGGING_CATEGORY(lcUpload, "qvd.firmware.upload", QtWarningMsg)

FirmwareUpload::FirmwareUpload(ModbusLink &link, MessageSink &messages, const Clock &clock,
                               QObject *parent)
    : QObject(parent), m_link(link), m_messages(messages), m_clock(clock) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &FirmwareUpload::poll);
    connect(&m_link, &ModbusLink::bytesReceived, this,
            [this](const QByteArray &chunk, const QByteArray &) { onBytesReceived(chunk); });
    // The restart request may have queued behind a request on the line: the
    // board's second starts when it is written.
    connect(&m_link, &ModbusLink::requestSent, this, [this](const Request &request) {
        if (request.reg == UploadMachine::kRestartRegister &&
            request.function == Function::WriteMultiple) {
            m_machine.restartWritten(m_clock.nowMs());
            armTimer();
        }
    });
    connect(&m_link, &ModbusLink::writeFailed, this, &FirmwareUpload::onPortError);
    connect(&m_link.port(), &SerialLink::errorOccurred, this, &FirmwareUpload::onPortError);
}

bool FirmwareUpload::start(const QByteArray &firmwareImage, std::uint16_t firmwareSize,
                           Warning warning) {
    const UploadActions actions = m_machine.start(firmwareImage, firmwareSize, m_clock.nowMs());
    if (actions.isEmpty())
        return false;
    ++m_run;
    m_warning = warning;
    carryOut(actions);
    return true;
}

void FirmwareUpload::poll() { carryOut(m_machine.advance(m_clock.nowMs())); }

void FirmwareUpload::onBytesReceived(const QByteArray &chunk) {
    if (isRunning())
        carryOut(m_machine.received(chunk, m_clock.nowMs()));
}

void FirmwareUpload::onPortError() {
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
            m_messages.show(MessageSink::Kind::Warning, kUploadWarningText);
        }
        if (run != m_run)
            return false;
        carryOut(m_machine.warningClosed(m_clock.nowMs()));
        return true;
    case UploadAction::Kind::SendRestart:
        if (const Result<std::uint64_t> sent =
                m_link.SendRequest(Function::WriteMultiple, UploadMachine::kRestartRegister,
                                   writePayload(UploadMachine::kRestartValue));
            !sent) {
            writeFailed(sent.error());
            return false;
        }
        return true;
    case UploadAction::Kind::SendBootFrame:
        if (action.command == BootCommand::DataBlock && !m_link.bootMode())
            m_link.setBootMode(true);
        if (const Result<void> sent = m_link.SendBootFrame(action.command, action.payload); !sent) {
            writeFailed(sent.error());
            return false;
        }
        return true;
    case UploadAction::Kind::Progress: emit progress(action.percent); return true;
    case UploadAction::Kind::Report:
        showReport(action.outcome);
        if (run != m_run)
            return false;
        carryOut(m_machine.reportClosed(m_clock.nowMs()));
        return true;
    case UploadAction::Kind::Disconnect: emit disconnectRequested(); return true;
    case UploadAction::Kind::Finished:
        ++m_run;
        m_timer.stop();
        if (m_link.bootMode())
            m_link.setBootMode(false);
        qCDebug(lcUpload) << "upload ended, outcome" << static_cast<int>(action.outcome);
        emit finished(action.outcome == UploadOutcome::Succeeded);
        return false;
    }
    return true;
}

void FirmwareUpload::writeFailed(const Error &error) {
    qCDebug(lcUpload) << "write failed:" << error.text;
    m_writeError = error.text;
    carryOut(m_machine.writeFailed());
}

void FirmwareUpload::showReport(UploadOutcome outcome) {
    switch (outcome) {
    case UploadOutcome::Succeeded:
        m_messages.show(MessageSink::Kind::Information, kUploadDoneText);
        break;
    case UploadOutcome::WriteFailed: m_messages.show(MessageSink::Kind::Error, m_writeError); break;
    case UploadOutcome::NoAcknowledgement:
    case UploadOutcome::UnclearAcknowledgement:
    case UploadOutcome::ExtraAcknowledgement:
    case UploadOutcome::PortLost:
    case UploadOutcome::None:
        m_messages.beep();
        m_messages.show(MessageSink::Kind::Error, kUploadFailedText);
        break;
    }
}

void FirmwareUpload::armTimer() {
    const std::int64_t wake = m_machine.nextWakeMs();
    if (wake < 0) {
        m_timer.stop();
        return;
    }
    const std::int64_t wait = std::max<std::int64_t>(0, wake - m_clock.nowMs());
    m_timer.start(std::chrono::milliseconds(wait));
}

} // namespace qvd
