#include "windows/fboot.h"

#include "ui_fboot.h"

#include <QCloseEvent>
#include <QDir>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QLabel>
#include <QWindow>

#include <algorithm>

namespace qvd {

TFboot::TFboot(BoardSession &session, MessageSink &messages,
               std::function<void()> disconnectMainWindow, QWidget *parent, const Clock *clock)
    : QDialog(parent), ui(std::make_unique<Ui::TFboot>()), m_session(session), m_messages(messages),
      m_upload(session, clock ? *clock : m_steadyClock, this),
      m_endPause(clock ? *clock : m_steadyClock, this),
      m_disconnectMainWindow(std::move(disconnectMainWindow)) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    ui->setupUi(this);
    if (parent)
        setFont(parent->font());
    setFixedSize(223, 166);
    move(569, 214);
    // Labels size themselves to their captions.
    ui->Label1->adjustSize();
    ui->LabelNazwaPliku->adjustSize();

    m_openDialog = new QFileDialog(this, windowTitle());
    m_openDialog->setObjectName(QStringLiteral("OpenDialogBoot"));
    m_openDialog->setNameFilter(QStringLiteral("QVD Firmware (*.qvx)"));
    // A typed path need not exist: the loader reports a missing file.
    m_openDialog->setFileMode(QFileDialog::AnyFile);
    m_openDialog->setAcceptMode(QFileDialog::AcceptOpen);
    // A path typed and taken with Enter can leave the completer's list open on
    // its own, or bring it back when the directory it was typed in has been
    // read: it goes with the dialog, with nothing left for it to complete, or
    // it stays over the main window and takes the next click.
    connect(m_openDialog, &QDialog::finished, this, [this] {
        for (QCompleter *completer : m_openDialog->findChildren<QCompleter *>()) {
            completer->setCompletionPrefix(QString());
            if (completer->popup())
                completer->popup()->hide();
        }
    });

    connect(ui->ButtonPlik, &QPushButton::clicked, this, &TFboot::chooseFirmwareFile);
    connect(ui->ButtonStart, &QPushButton::clicked, this, &TFboot::startUpload);
    connect(&m_upload, &FirmwareUpload::progress, ui->BarBoot, &QProgressBar::setValue);
    connect(&m_upload, &FirmwareUpload::finished, this, &TFboot::onUploadFinished);
    connect(&m_endPause, &ClockPause::elapsed, this, &TFboot::onEndPauseElapsed);
    connect(&m_session, &BoardSession::portFailed, this, &TFboot::onPortFailed);
}

TFboot::~TFboot() = default;

QString TFboot::runOpenDialog() {
    if (m_openDialog->exec() != QDialog::Accepted)
        return {};
    const QStringList files = m_openDialog->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void TFboot::chooseFirmwareFile() {
    if (m_running)
        return;
    const QString path = m_chooseFile ? m_chooseFile() : runOpenDialog();
    if (path.isEmpty())
        return;
    showFileName(QDir::toNativeSeparators(path));
    const bool passed = m_loader.LoadFirmwareFile(path);
    for (const FirmwareMessage &message : m_loader.messages())
        showFirmwareMessage(m_messages, message);
    // Only a file that passed its checks may be uploaded.
    ui->ButtonStart->setEnabled(passed);
}

void TFboot::showFileName(const QString &path) {
    // A path too long for the window keeps its start and its file name, with
    // "…" between; the whole path is in the tooltip.
    // The label's own measure of its text can run a pixel past the advance
    // the shortening counts with, so it is cut again until the label fits.
    QLabel *label = ui->LabelNazwaPliku;
    const int room = width() - 2 * label->x();
    for (int textRoom = room;; --textRoom) {
        label->setText(label->fontMetrics().elidedText(path, Qt::ElideMiddle, textRoom));
        label->adjustSize();
        if (label->width() <= room || textRoom <= 0)
            break;
    }
    label->setToolTip(path);
}

void TFboot::startUpload() {
    if (m_running || !m_loader.passed())
        return;
    m_portLost = false;
    m_portLostInWarning = false;
    setRunning(true);
    // The user reads the warning before anything goes to the board; there is
    // no way to cancel.
    m_stage = Stage::Warning;
    showFirmwareMessage(m_messages, FirmwareMessage{FirmwareMessage::Code::UploadWarning});
    if (m_portLostInWarning) {
        // Nothing went out: the board keeps its firmware.
        m_stage = Stage::Idle;
        setRunning(false);
        m_portLost = true;
        emit uploadEnded();
        reportPortLost(false);
        return;
    }
    m_stage = Stage::Uploading;
    if (!m_upload.start(m_loader.FirmwareImage(), m_loader.FirmwareSize()))
        endUpload();
}

void TFboot::onUploadFinished() {
    m_result = m_upload.result();
    m_stage = Stage::Ending;
    if (m_result.outcome == UploadOutcome::PortLost) {
        // The main window disconnects on its own, the window says why.
        m_portLost = true;
        endUpload();
        QMetaObject::invokeMethod(
            this, [this] { reportPortLost(m_result.restartSent); }, Qt::QueuedConnection);
        return;
    }
    // The closing box is shown from the event loop, not from inside the
    // upload's notification: the box runs an event loop of its own.
    QMetaObject::invokeMethod(this, &TFboot::tellOutcome, Qt::QueuedConnection);
}

void TFboot::tellOutcome() {
    if (m_stage != Stage::Ending || m_portLost)
        return;
    if (const std::optional<FirmwareMessage> message = uploadEndMessage(m_result))
        showFirmwareMessage(m_messages, *message);
    // The port went away while the box was open: said so, the window closes.
    if (m_portLost)
        return;
    if (m_result.outcome == UploadOutcome::WriteFailed) {
        // A write the port did not take leaves the window open, with its box.
        m_upload.leaveBootMode();
        endUpload();
        return;
    }
    // After a failure the bar shows the failed block's bytes as taken.
    ui->BarBoot->setValue(m_result.percent);
    m_endPause.start(FirmwareUpload::kRestAfterEnd);
}

void TFboot::onEndPauseElapsed() {
    if (m_stage != Stage::Ending)
        return;
    if (m_disconnectMainWindow)
        m_disconnectMainWindow();
    m_upload.leaveBootMode();
    endUpload();
    done(m_result.succeeded() ? QDialog::Accepted : QDialog::Rejected);
}

void TFboot::onPortFailed() {
    switch (m_stage) {
    case Stage::Warning: m_portLostInWarning = true; return;
    case Stage::Ending:
        // During the closing box or the second after it: the upload's end is
        // overtaken by the port's loss, said as during the upload.
        if (m_portLost)
            return;
        m_portLost = true;
        m_endPause.stop();
        m_upload.leaveBootMode();
        endUpload();
        QMetaObject::invokeMethod(
            this, [this] { reportPortLost(m_result.restartSent); }, Qt::QueuedConnection);
        return;
    case Stage::Idle:
    case Stage::Uploading: return; // the upload ends with PortLost and says so
    }
}

void TFboot::endUpload() {
    m_stage = Stage::Idle;
    setRunning(false);
    emit uploadEnded();
}

void TFboot::reportPortLost(bool restartSent) {
    // Until the restart request went out nothing reached the board; after it,
    // the board may wait in its bootloader for an upload.
    using Code = FirmwareMessage::Code;
    FirmwareMessage message(restartSent ? Code::PortLost : Code::PortLostBeforeRestart, {},
                            m_session.portError());
    message.port = m_session.portName();
    message.percent = m_upload.percent();
    showFirmwareMessage(m_messages, message);
    // Closed as after any failed upload; the main window is disconnected already.
    done(QDialog::Rejected);
}

void TFboot::poll() {
    m_upload.poll();
    m_endPause.poll();
}

std::int64_t TFboot::nextWakeMs() const {
    const std::int64_t upload = m_upload.nextWakeMs();
    const std::int64_t pause = m_endPause.nextWakeMs();
    if (upload < 0 || pause < 0)
        return std::max(upload, pause);
    return std::min(upload, pause);
}

void TFboot::setRunning(bool running) {
    m_running = running;
    ui->ButtonPlik->setEnabled(!running);
    ui->ButtonStart->setEnabled(!running && m_loader.passed());
    setCloseButtonEnabled(!running);
}

void TFboot::setCloseButtonEnabled(bool enabled) {
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowCloseButtonHint, enabled);
    // Changing the widget's flags would re-create, and so hide, the running
    // modal window; tell the platform window only.
    overrideWindowFlags(flags);
    if (QWindow *window = windowHandle())
        window->setFlags(flags);
}

void TFboot::closeEvent(QCloseEvent *event) {
    if (m_running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool TFboot::closeUnlessRunning() {
    if (m_running)
        return false;
    if (m_openDialog->isVisible())
        m_openDialog->reject();
    reject();
    return true;
}

void TFboot::reject() {
    // Escape and the window manager's close come here too.
    if (m_running)
        return;
    QDialog::reject();
}

} // namespace qvd
