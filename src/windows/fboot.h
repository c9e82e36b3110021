// The firmware window "Bootloader": choose a ".qvx" file, upload it, watch the bar.
#pragma once

#include "firmware/clockpause.h"
#include "firmware/firmwareloader.h"
#include "firmware/firmwareupload.h"
#include "protocol/clock.h"
#include "windows/messagesink.h"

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

// "Start" runs the upload's whole sequence: the beep and the warning box, the
// upload itself, then the closing box, a second, the main window disconnected
// as by STOP, and the window closed. The upload only reports; the boxes come
// from the event loop, never from inside the upload's own calls.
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
    void chooseFirmwareFile(); // ButtonPlik
    void startUpload();        // ButtonStart

    // Whether a port failure now is this window's to report: an upload's
    // sequence runs, or has just ended because the port went away. The window
    // then says so itself, in the upload's words, and closes.
    bool reportsPortFailure() const { return m_running || m_portLost; }
    // The upload's sequence runs (from Start until the window closes after it,
    // or the box of a failed write is closed): the window cannot be closed.
    bool isRunning() const { return m_running; }
    // Closes the window, its file dialog first if open, unless an upload runs;
    // false when one does.
    bool closeUnlessRunning();

    // Lets the upload and the window's own pause catch up with the clock; the
    // timers call it, tests on a fake clock call it after moving the clock.
    void poll();
    // When poll() next has something to do; -1 when nothing waits for time.
    std::int64_t nextWakeMs() const;

public slots:
    void reject() override;

signals:
    // The upload's sequence has ended: the window closes, or, after a write
    // the port did not take, stays open with Start offered again.
    void uploadEnded();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    enum class Stage {
        Idle,
        Warning,   // the warning box is open
        Uploading, // the upload runs
        Ending,    // the closing box, then the second before the disconnect
    };

    QString runOpenDialog();
    // LabelNazwaPliku: the chosen file's path, shortened to fit the window.
    void showFileName(const QString &path);
    void setRunning(bool running);
    void setCloseButtonEnabled(bool enabled);
    void onUploadFinished();
    void tellOutcome();
    void onEndPauseElapsed();
    void onPortFailed();
    void endUpload();
    void reportPortLost(bool restartSent);

    std::unique_ptr<Ui::TFboot> ui;
    BoardSession &m_session;
    MessageSink &m_messages;
    SteadyClock m_steadyClock;
    FirmwareLoader m_loader;
    FirmwareUpload m_upload;
    ClockPause m_endPause;
    std::function<void()> m_disconnectMainWindow;
    FileChooser m_chooseFile;
    QFileDialog *m_openDialog = nullptr;
    Stage m_stage = Stage::Idle;
    UploadResult m_result; // of the upload whose sequence ends
    bool m_running = false;
    bool m_portLost = false; // the last upload's sequence ended because the port went away
    bool m_portLostInWarning = false;
};

} // namespace qvd
