#include "windows/fboot.h"

#include "ui_fboot.h"

#include <QCloseEvent>
#include <QDir>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QLabel>
#include <QWindow>

namespace qvd {

TFboot::TFboot(BoardSession &session, MessageSink &messages,
               std::function<void()> disconnectMainWindow, QWidget *parent, const Clock *clock)
    : QDialog(parent), ui(std::make_unique<Ui::TFboot>()), m_session(session), m_messages(messages),
      m_loader(messages), m_upload(session, messages, clock ? *clock : m_steadyClock, this),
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

    connect(ui->ButtonPlik, &QPushButton::clicked, this, &TFboot::ButtonPlikClick);
    connect(ui->ButtonStart, &QPushButton::clicked, this, &TFboot::ButtonStartClick);
    connect(&m_upload, &FirmwareUpload::progress, ui->BarBoot, &QProgressBar::setValue);
    connect(&m_upload, &FirmwareUpload::disconnectRequested, this, [this] {
        m_disconnectAsked = true;
        if (m_disconnectMainWindow)
            m_disconnectMainWindow();
    });
    connect(&m_upload, &FirmwareUpload::finished, this, &TFboot::onUploadFinished);
}

TFboot::~TFboot() = default;

QString TFboot::runOpenDialog() {
    if (m_openDialog->exec() != QDialog::Accepted)
        return {};
    const QStringList files = m_openDialog->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void TFboot::ButtonPlikClick() {
    if (m_running)
        return;
    const QString path = m_chooseFile ? m_chooseFile() : runOpenDialog();
    if (path.isEmpty())
        return;
    showFileName(QDir::toNativeSeparators(path));
    // Only a file that passed its checks may be uploaded.
    ui->ButtonStart->setEnabled(m_loader.LoadFirmwareFile(path));
}

void TFboot::showFileName(const QString &path) {
    // A path too long for the window keeps its start and its file name, with
    // "…" between; the whole path is in the tooltip.
    QLabel *label = ui->LabelNazwaPliku;
    const int room = width() - 2 * label->x();
    label->setText(label->fontMetrics().elidedText(path, Qt::ElideMiddle, room));
    label->setToolTip(path);
    label->adjustSize();
}

void TFboot::ButtonStartClick() {
    if (m_running || !m_loader.passed())
        return;
    m_disconnectAsked = false;
    m_portLost = false;
    setRunning(true);
    if (!m_upload.start(m_loader.FirmwareImage(), m_loader.FirmwareSize()))
        setRunning(false);
}

void TFboot::onUploadFinished(bool success) {
    setRunning(false);
    if (m_upload.outcome() == UploadOutcome::PortLost) {
        // Said from the event loop, not from inside the port's own
        // notification: the box runs an event loop of its own.
        m_portLost = true;
        QMetaObject::invokeMethod(this, &TFboot::reportPortLost, Qt::QueuedConnection);
        return;
    }
    // A write the port did not take leaves the window open, with its box.
    if (m_disconnectAsked)
        done(success ? QDialog::Accepted : QDialog::Rejected);
}

void TFboot::reportPortLost() {
    // Until the restart request went out nothing reached the board; after it,
    // the board may wait in its bootloader for an upload.
    using Code = FirmwareMessage::Code;
    FirmwareMessage message(m_upload.restartSent() ? Code::PortLost : Code::PortLostBeforeRestart,
                            {}, m_session.portError());
    message.port = m_session.portName();
    message.percent = m_upload.percent();
    m_messages.beep();
    m_messages.report(message);
    // Closed as after any failed upload; the main window is disconnected already.
    done(QDialog::Rejected);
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
