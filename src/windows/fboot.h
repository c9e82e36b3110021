// The firmware window "Bootloader": choose a ".qvx" file, upload it, watch the bar.
#pragma once

#include "firmware/firmwareloader.h"
#include "firmware/firmwareupload.h"
#include "protocol/clock.h"

#include <QDialog>
#include <functional>
#include <memory>

class QFileDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace Ui {
class TFboot;
}

namespace qvd {

class TFboot : public QDialog {
    Q_OBJECT
public:
    // Returns the chosen path, or an empty string when the choice was cancelled.
    using FileChooser = std::function<QString()>;

    // Uses the main window's board session and message boxes; the upload keeps its own
    // time. `disconnectMainWindow` runs the STOP steps of the main window when
    // an upload has ended. `clock` stands in for the steady clock in tests.
    TFboot(BoardSession &session, MessageSink &messages, std::function<void()> disconnectMainWindow,
           QWidget *parent = nullptr, const Clock *clock = nullptr);
    ~TFboot() override;

    // Replaces OpenDialogBoot, e.g. in tests.
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

    FirmwareLoader &loader() { return m_loader; }
    FirmwareUpload &upload() { return m_upload; }
    QFileDialog *OpenDialogBoot() const { return m_openDialog; }

    // The click handlers of "Plik" and "Start".
    void ButtonPlikClick();
    void ButtonStartClick();

    // Whether a port failure now is this window's to report: an upload runs,
    // or has just ended because the port went away. The window then says so
    // itself, in the upload's words, and closes.
    bool reportsPortFailure() const { return m_running || m_portLost; }
    // An upload runs (from Start until it has ended): the window cannot be closed.
    bool isRunning() const { return m_running; }
    // Closes the window, its file dialog first if open, unless an upload runs;
    // false when one does.
    bool closeUnlessRunning();

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QString runOpenDialog();
    // LabelNazwaPliku: the chosen file's path, shortened to fit the window.
    void showFileName(const QString &path);
    void setRunning(bool running);
    void setCloseButtonEnabled(bool enabled);
    void onUploadFinished(bool success);
    void reportPortLost();

    std::unique_ptr<Ui::TFboot> ui;
    BoardSession &m_session;
    MessageSink &m_messages;
    SteadyClock m_steadyClock;
    FirmwareLoader m_loader;
    FirmwareUpload m_upload;
    std::function<void()> m_disconnectMainWindow;
    FileChooser m_chooseFile;
    QFileDialog *m_openDialog = nullptr;
    bool m_running = false;
    bool m_disconnectAsked = false;
    bool m_portLost = false; // the last upload ended because the port went away
};

} // namespace qvd
