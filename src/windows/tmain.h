// The main window: the connection row and its two states, port discovery, the
// 100 ms tick, the traffic trace and the link counters. The device groups'
// handlers plug into it through MainWindowHooks.
#pragma once

#include "board/boardsession.h"
#include "board/servicereport.h"
#include "board/autoreadticker.h"
#include "windows/mainwindowhooks.h"
#include "protocol/clock.h"
#include "windows/messagesink.h"
#include "ports/portsource.h"

#include <QByteArrayView>
#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QGroupBox;
class QSettings;

namespace Ui {
class TMain;
}

namespace qvd {

class BusDialog;
class DeviceGroups;
class LinkDialog;
class TraceModel;
class StatusLine;
class TFboot;
class TFormJakieCOM;
class TFboot;

class TMain : public QMainWindow, public MainWindowHooks {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTickInterval{100};
    // How long the port stays open after the window went disconnected, so the
    // answer to the last request is still decoded.
    static constexpr std::chrono::milliseconds kClosePortDelay = BoardSession::kClosePortDelay;
    // The trace keeps this many of the newest lines (the session's ring).
    static constexpr int kTraceLineLimit = static_cast<int>(TraceLog::kDefaultCapacity);
    static constexpr std::chrono::milliseconds kStatusBarPeriod{250};

    TMain(SerialLink &port, PortSource &ports, MessageSink &messages, const Clock &clock,
          QWidget *parent = nullptr);
    ~TMain() override;

    BoardSession &session() { return m_session; }
    AutoReadTicker &ticker() { return m_ticker; }
    TFormJakieCOM &FormJakieCOM() { return *m_formJakieCOM; }
    DeviceGroups &devices() { return *m_devices; }

    bool isConnected() const { return m_connected; }
    bool Closing() const { return m_closing; }
    // A request from outside to close the window (the system's SIGTERM or
    // SIGHUP): carried out as the close button is. While a firmware upload
    // runs it waits, as the close buttons are refused then, and the window
    // closes once the upload has ended; an open firmware window without an
    // upload is closed first.
    void closeOnRequest();
    bool closeRequested() const { return m_closeRequested; }
    bool TraceOn() const { return m_traceOn; }
    const QString &FirmwareVersion() const { return m_firmwareVersion; }
    const QStringList &PortNames() const { return m_portNames; }
    const QStringList &PortDevices() const { return m_portDevices; }
    // The port START opens ("Port" of the port component).
    const QString &ComPortName() const { return m_comPortName; }

    // Connection states and the routines the device groups call.
    void ShowConnected();
    void ShowDisconnected();
    void ClosePortDelayed();
    void StopAutoRead() override;
    void MarkDisplayFresh() override;
    void MarkDisplayPending() override;
    void disconnectAsStop() override;
    void setFirmwareVersion(const QString &version) override;
    void firmwareRead(const FirmwareInfo &info) override;
    void reportError(const Error &error) override { HandleError(error); }
    // Requests that ended unsent are reported in one message, from the event loop.
    void requestNotSent() override;
    void ClearIndicators();

    // Port discovery. ListSerialPorts replaces `target` with the port names and
    // returns false, changing nothing, when the listing failed.
    bool ListSerialPorts(QStringList &target);
    void RefreshPortList();

    // A handler ended with an error: its text in a box, for a conversion error
    // the beep and "Port COM niedostępny" after it; a lost port is reported once
    // and shows the disconnected state. START is enabled again, and while
    // closing the program ends.
    void HandleError(const Error &E);

    // --- The link's details, the response time-out, the report and the saved trace ---
    // Asks where to save: (caption, suggested file name) -> path, empty for none.
    using PathChooser = std::function<QString(const QString &caption, const QString &fileName)>;
    void setPathChooser(PathChooser chooser) { m_pathChooser = std::move(chooser); }
    // Applies what `settings` kept (time-out, port unless `restorePort` is false,
    // address, trace shown) and keeps them there from now on; `settings`
    // outlives the window.
    void useSettings(QSettings &settings, bool restorePort = true);
    // Puts the window at its usual place, or moved so that the whole of it,
    // the trace included when shown, is on its screen's available area.
    void placeOnScreen();
    void setResponseTimeoutMs(int ms);
    LinkDialog &linkDialog() { return *m_linkDialog; }
    // The report of this run as "Zapisz raport" writes it.
    ServiceReport serviceReport() const;
    // The link's status line in the status bar, clicked: the link's details.
    void showLinkDetails();
    void saveReport();
    void saveTrace();

    // Event handlers, and the control (its object name in the form) that calls each.
    void startLink();           // Button_polacz "START"
    void stopLink();            // Button_rozlacz "STOP"
    void showPortList();        // Button1 "COM?", and "Odświerz" of the port list
    void choosePort(int index); // ComCombo
    void tick();                // Timer, every 100 ms
    void switchAutoRead();      // AutoBox, as it is ticked
    void switchTrace();         // BoxSerwis, as it is ticked
    void clearTrace();          // Button2 "CLR"
    void openFirmwareUpload();  // ButtonFirmware
    void openBus();             // ButtonMagistrala

signals:
    // Closing has ended (or failed): the program is to end. Emitted once, and
    // never while one of the window's message boxes is open.
    void terminateRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The window's message boxes pass through here and are counted while open.
    class CountedMessageSink final : public MessageSink {
    public:
        CountedMessageSink(MessageSink &sink, std::function<void()> lastClosed)
            : m_sink(sink), m_lastClosed(std::move(lastClosed)) {}
        void show(Kind kind, const QString &text) override {
            ++m_open;
            m_sink.show(kind, text);
            if (--m_open == 0 && m_lastClosed)
                m_lastClosed();
        }
        void report(const FirmwareMessage &message) override {
            ++m_open;
            m_sink.report(message);
            if (--m_open == 0 && m_lastClosed)
                m_lastClosed();
        }
        void beep() override { m_sink.beep(); }
        bool anyOpen() const { return m_open > 0; }

    private:
        MessageSink &m_sink;
        std::function<void()> m_lastClosed;
        int m_open = 0;
    };

    // The window as it opens: disconnected, the ports listed, address 1.
    void startDisconnected();
    // Ends the program once no message box is open any more.
    void endProgram();
    void portClosed();
    void setComPort(const QString &name);
    void portFailed(const QString &message);
    void setDeviceGroupsEnabled(bool enabled);
    void countersChanged();
    void updateStatusBar();
    void setUpLinkDetails();
    void setUpTrace();
    // The session's verdict and figures, with the port's holder when another program has it.
    LinkFigures linkFigures() const;
    void saveSettings();
    // The bus dialog's board becomes the window's.
    void busAddressChosen(std::uint8_t address);
    // Writes `text` where the user chooses; failures are shown.
    void saveText(const QString &caption, const QString &fileName, const QString &text,
                  const QString &what);

    std::unique_ptr<Ui::TMain> ui;
    PortSource &m_ports;
    CountedMessageSink m_messages;
    BoardSession m_session;
    AutoReadTicker m_ticker;
    // Children of the window, found by name: "Timer", and the session's "ClosePortTimer".
    QTimer m_timer{this}; // Timer: the 100 ms tick
    QTimer m_statusTimer{this};
    bool m_statusDirty = false;
    QList<QGroupBox *> m_deviceGroups;
    StatusLine *m_statusLine = nullptr;
    LinkDialog *m_linkDialog = nullptr;
    TraceModel *m_traceModel = nullptr; // the rows of trm
    bool m_traceFollows = true;
    QTimer m_traceScroll{this};
    QSettings *m_settings = nullptr;
    PathChooser m_pathChooser;
    TFormJakieCOM *m_formJakieCOM = nullptr;
    std::unique_ptr<DeviceGroups> m_devices;
    QPointer<TFboot> m_fboot; // the firmware window, while it runs
    // The bus dialog, while open.
    QPointer<BusDialog> m_bus;

    QStringList m_portNames;   // PortNames
    QStringList m_portDevices; // PortDevices
    QString m_comPortName;
    QString m_firmwareVersion;
    std::optional<FirmwareInfo> m_firmwareRead; // the last read on this port, for the report
    bool m_connected = false;
    bool m_closing = false;
    bool m_closeRequested = false; // by closeOnRequest(), maybe waiting for an upload
    bool m_endPending = false;     // the program is to end when the last box closes
    bool m_endRequested = false;   // terminateRequested has been emitted
    bool m_traceOn = false;
    // A lost port is reported once; the next successful START re-arms it.
    bool m_portFailureReported = false;
    bool m_notSentPending = false; // a "not sent" message is on its way
};

} // namespace qvd
