// The main window on the simulated board: the real serial port code on a
// pseudo-terminal, the board served in this process on the other side.
#pragma once

#include "fakeclock.h"
#include "fakeportsource.h"
#include "recordingmessagesink.h"

#include "protocol/clock.h"
#include "link/qtseriallink.h"
#include "sim/simulatorhost.h"
#include "windows/tmain.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>

namespace qvd {

class WindowOnSimulator {
public:
    // The window's response time-out on the simulator. The board answers at
    // once, but a loaded machine (a sanitizer build beside other tests) can
    // take longer than the usual 200 ms to pass the answer on; these tests are
    // about the controls, not the line's timing.
    static constexpr std::chrono::milliseconds kResponseTimeout{5000};
    // How long a test waits for the window to show what the board did.
    static constexpr int kWaitMs = 15000;

    enum class Time {
        Steady, // time-outs and the delayed close run on the steady clock
        Fake,   // bytes cross in real time, but time-outs and the delayed close
                // wait for the test to move fakeClock
    };

    explicit WindowOnSimulator(const SimSettings &settings = {}, Time time = Time::Steady)
        : host(settings), m_time(time) {}

    // The board on a pseudo-terminal behind a link of its own (so it comes back
    // under the same name after restorePort()), listed as the only port; the
    // window made and shown. False when the board cannot be served.
    bool start() {
        if (!dir.isValid() || !host.startPty(dir.filePath(QStringLiteral("qvd-board"))))
            return false;
        ports.set({host.portPath()}, {QStringLiteral("symulator")});
        window = std::make_unique<TMain>(port, ports, messages, clock());
        window->session().setResponseTimeout(kResponseTimeout);
        window->show();
        return true;
    }
    // START clicked; whether the board's version has come within kWaitMs.
    bool connectToBoard(const QString &version = QStringLiteral("0.04")) {
        click("Button_polacz");
        return QTest::qWaitFor([this, version] { return text("Labelfirmware") == version; },
                               kWaitMs);
    }

    Clock &clock() {
        if (m_time == Time::Fake)
            return fakeClock;
        return steadyClock;
    }
    template <class T = QWidget> T *get(const char *name) const {
        return window->findChild<T *>(QLatin1String(name));
    }
    void click(const char *name) const {
        QTest::mouseClick(get<QAbstractButton>(name), Qt::LeftButton);
    }
    // A label's or a box's text.
    QString text(const char *name) const {
        if (auto *label = get<QLabel>(name))
            return label->text();
        return get<QLineEdit>(name)->text();
    }

    QTemporaryDir dir;
    SimulatorHost host;
    QtSerialLink port;
    SteadyClock steadyClock;
    FakeClock fakeClock;
    FakePortSource ports;
    RecordingMessageSink messages;
    std::unique_ptr<TMain> window;

private:
    Time m_time;
};

} // namespace qvd
