// The main window against a fake port: start-up, START/STOP and the delayed
// close, port discovery, the error handling, a lost port, the tick, the
// trace and the status bar.
#include "guitestmain.h"
#include "recordingmessagesink.h"
#include "goldenframes.h"
#include "hexbytes.h"
#include "windowonfakes.h"

#include "link/modbuslink.h"
#include "windows/devicegroups.h"
#include "windows/panelcolour.h"
#include "board/registers.h"
#include "fakeclock.h"
#include "protocol/crc16.h"
#include "fakeseriallink.h"
#include "windows/porttexts.h"
#include "windows/messagesink.h"
#include "fakeportsource.h"
#include "windows/qtmessagesink.h"
#include "windows/rendercache.h"
#include "windows/statusline.h"
#include "windows/tformjakiecom.h"
#include "windows/tmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleFactory>
#include <QMessageBox>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace qvd;

namespace {

// The device groups that groupsEnabled checks together. GroupBox6 and Grouptrm are left out;
// startUpState checks them on their own, because GroupBox6 is enabled while these groups are not.
const QStringList kDeviceGroups{"GroupCyfry",  "GroupWejscia",   "GroupWyjscia",  "GroupPk",
                                "GroupSerwis", "GroupOdkurzacz", "GroupDozownik", "GroupImpulsy"};

// An answer frame from the board: the bytes given, then their CRC.
QByteArray answer(const char *spaced) {
    // hex turns the spaced text into bytes. The CRC over those bytes is then appended low byte
    // first, as a Modbus RTU frame carries it, so the fake port delivers a frame the window
    // accepts.
    QByteArray frame = hex(spaced);
    const std::uint16_t crc = Crc16(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

// Version 1.23 in mode 1 ("Odkurzacz").
const QByteArray kVersionAnswer = answer("01 03 02 7B 01");

// The window with its fakes around it.
struct Rig : WindowOnFakes {
    using WindowOnFakes::WindowOnFakes;

    // Both timers are looked up by object name on every call, so the tests reach the window's own
    // timers.
    QTimer *timer() const { return get<QTimer>(QStringLiteral("Timer")); }
    QTimer *closeTimer() const { return get<QTimer>(QStringLiteral("ClosePortTimer")); }
    // Lets `ms` pass on the window's clock; the session then looks at it, as
    // its wake-up makes it do.
    void timePasses(std::int64_t ms) {
        // The fake clock fires nothing by itself. The poll makes the session act on the new time,
        // so for example the delayed close happens at 1000 ms only when a poll sees that time.
        clock.advance(ms);
        window->session().poll();
    }
    // One tick of Timer, delivered as the event loop delivers it.
    void tick() const {
        // sendEvent delivers the timer event at once, without waiting the 100 ms. The id comes
        // from Timer itself, and a stopped QTimer has none, so the tests that stop Timer call
        // window->tick() instead.
        QTimerEvent event(timer()->timerId());
        QCoreApplication::sendEvent(timer(), &event);
    }
    // Edit_logon is the connection indicator; these two return its text (ROZŁĄCZONY or POŁĄCZONY)
    // and its box colour (red or lime).
    QString logonText() const { return get<QLineEdit>(QStringLiteral("Edit_logon"))->text(); }
    std::uint32_t logonColour() const { return boxColour(get(QStringLiteral("Edit_logon"))); }
    // Returns false at the first group in a different state, so a mixed window gives false for
    // both true and false.
    bool groupsEnabled(bool enabled) const {
        for (const QString &group : kDeviceGroups) {
            if (get(group)->isEnabled() != enabled)
                return false;
        }
        return true;
    }
    // START sends the version read. Injecting the answer completes that exchange, so the line is
    // free for whatever the test sends next.
    void connectAndAnswer() {
        click(QStringLiteral("Button_polacz"));
        port.inject(kVersionAnswer);
    }
    // Keeps only the written frames equal to the golden status read, as spaced hex so that a
    // failed comparison prints readable bytes.
    QStringList statusReads() const {
        QStringList out;
        for (const QByteArray &frame : port.written) {
            if (frame == golden::kReadStatus)
                out.append(spacedHex(frame));
        }
        return out;
    }
};

// One row of the trace: its text and the foreground colour it is drawn in.
struct TraceLine {
    QString text;
    QColor colour;
};

// The rows of the trace view: each line's text and colour.
QList<TraceLine> traceLines(const QAbstractItemView *trm) {
    // Reads column 0 of the view's model. A row without a foreground colour gives an invalid
    // QColor, which compares unequal to red or blue.
    QList<TraceLine> lines;
    const QAbstractItemModel *rows = trm->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QModelIndex index = rows->index(row, 0);
        lines.append({index.data().toString(), index.data(Qt::ForegroundRole).value<QColor>()});
    }
    return lines;
}

// The trace view's lines, one per line of text.
QString traceText(const QAbstractItemView *trm) {
    // One line per row, joined by newlines, so an empty trace gives an empty string.
    QStringList texts;
    for (const TraceLine &line : traceLines(trm))
        texts.append(line.text);
    return texts.join(u'\n');
}

} // namespace

// The slots run in this order, each with a fresh Rig of its own.
class TestTMain : public QObject {
    Q_OBJECT
private slots:
    void startUpState_data();
    void startUpState();
    void startConnectsAndReadsVersion();
    void startWithoutPortDoesNothing();
    void startOnPortThatCannotOpen();
    void stopClosesThePortASecondLater();
    void answerWithinTheSecondIsDecoded();
    void startWithinTheSecondKeepsThePort();
    void secondStopStartsAFreshSecond();
    void portListing_data();
    void portListing();
    void refreshButtonOfThePortList();
    void switchPortWhileConnected_data();
    void switchPortWhileConnected();
    void conversionErrorShowsTwoBoxes();
    void exceptionWhileClosingEndsTheProgram_data();
    void exceptionWhileClosingEndsTheProgram();
    void closingClosesThePortThenEnds();
    void exceptionWhileClosingEndsAfterItsBox();
    void lostPortReportedOnce_data();
    void lostPortReportedOnce();
    void autoReadTimeline_data();
    void autoReadTimeline();
    void autoReadUntickedByHand();
    void traceLinesAndColours();
    void traceShowHideAndWidth();
    void traceKeepsTheFocus();
    void traceKeepsNewestLines();
    void statusBarCounters();
    void panelsOfDisabledGroupsDoNothing();
    void displayWriteOfAStatusBlockText_data();
    void displayWriteOfAStatusBlockText();
    void statusReadRepaintsOnlyWhatChanged_data();
    void statusReadRepaintsOnlyWhatChanged();
};

// names are the ports the fake source lists, in order. listingFails makes the first listing fail.
// startEnabled and selected are what the window shows afterwards. The first port is preselected
// even when the list is not sorted.
void TestTMain::startUpState_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("listingFails");
    QTest::addColumn<bool>("startEnabled");
    QTest::addColumn<QString>("selected");

    QTest::newRow("one port") << QStringList{"COM1"} << false << true << "COM1";
    QTest::newRow("two ports, first preselected")
        << QStringList{"COM3", "COM1"} << false << true << "COM3";
    QTest::newRow("no port") << QStringList{} << false << false << "";
    QTest::newRow("listing fails") << QStringList{} << true << false << "";
}

void TestTMain::startUpState() {
    QFETCH(QStringList, names);
    QFETCH(bool, listingFails);
    QFETCH(bool, startEnabled);
    QFETCH(QString, selected);

    // Each port gets one device line, built from its name, so names and devices stay the same
    // length.
    QStringList devices;
    for (const QString &name : names)
        devices.append(QStringLiteral("\\Device\\") + name);
    // The window is built around the fakes, and the first listing happens during construction.
    Rig rig(names, devices, listingFails);

    QVERIFY(!rig.window->isConnected());
    QCOMPARE(rig.logonText(), QStringLiteral("ROZŁĄCZONY"));
    QCOMPARE(rig.logonColour(), kRed);
    QVERIFY(rig.groupsEnabled(false));
    // GroupBox6 stays usable while disconnected, unlike the device groups.
    QVERIFY(rig.get(QStringLiteral("GroupBox6"))->isEnabled());
    QVERIFY(!rig.get(QStringLiteral("Grouptrm"))->isVisible());
    // Requests go to address 1 until the user changes it.
    QCOMPARE(rig.window->session().address(), 1);
    QVERIFY(rig.timer()->isActive());
    // Timer already runs, every 100 ms, while nothing is connected.
    QCOMPARE(rig.timer()->interval(), 100);
    QCOMPARE(rig.get(QStringLiteral("Button_polacz"))->isEnabled(), startEnabled);
    QCOMPARE(rig.window->ComPortName(), selected);
    QCOMPARE(rig.get<QComboBox>(QStringLiteral("ComCombo"))->currentText(), selected);
    QVERIFY(!rig.window->TraceOn());
    QVERIFY(!rig.window->ticker().AutoRead());
    QVERIFY(!rig.window->Closing());
    // The version string uses a dot while the label's starting text uses a colon; both are checked
    // as the window has them.
    QCOMPARE(rig.window->FirmwareVersion(), QStringLiteral("x.xx"));
    QCOMPARE(rig.get<QLabel>(QStringLiteral("Labelfirmware"))->text(), QStringLiteral("x:xx"));
    for (const char *panel : {"IN1", "IN8", "PanelFAB", "P1", "P8", "PanelPK1", "PanelPK2"})
        QCOMPARE(panelColour(rig.get(QString::fromLatin1(panel))), kGrey);
    for (const char *box : {"Combo1cyfra", "Combo2cyfra", "Combo3cyfra", "EditCyfra"})
        QCOMPARE(boxColour(rig.get(QString::fromLatin1(box))), kSilver);
    // Nothing is opened before START, and no message is raised.
    QVERIFY(!rig.port.isOpen());
    QVERIFY(rig.messages.events.isEmpty());
}

// START opens the preselected COM1, turns the indicator lime, disables itself, enables the groups
// and sends the version read as its only frame. The answer then fills the label and selects the
// mode.
void TestTMain::startConnectsAndReadsVersion() {
    Rig rig;
    rig.click(QStringLiteral("Button_polacz"));

    QVERIFY(rig.port.isOpen());
    QCOMPARE(rig.port.portName(), QStringLiteral("COM1"));
    QVERIFY(rig.window->isConnected());
    QCOMPARE(rig.logonText(), QStringLiteral("POŁĄCZONY"));
    QCOMPARE(rig.logonColour(), kLime);
    QVERIFY(!rig.get(QStringLiteral("Button_polacz"))->isEnabled());
    QVERIFY(rig.groupsEnabled(true));
    // written holds every frame the fake port received, in order.
    QCOMPARE(rig.port.written, QList<QByteArray>{golden::kReadVersion});

    rig.port.inject(kVersionAnswer);
    QCOMPARE(rig.get<QLabel>(QStringLiteral("Labelfirmware"))->text(), QStringLiteral("1.23"));
    QCOMPARE(rig.window->FirmwareVersion(), QStringLiteral("1.23"));
    auto *mode = rig.get<QComboBox>(QStringLiteral("ComboTryb"));
    // The mode index comes from the answer: kVersionAnswer carries mode 1.
    QCOMPARE(mode->currentIndex(), 1);
    QCOMPARE(mode->currentText(), QStringLiteral("Odkurzacz"));
    QVERIFY(rig.messages.events.isEmpty());
}

void TestTMain::startWithoutPortDoesNothing() {
    // With no port listed, START is disabled, so startLink is called directly. It must not even
    // try to open: openCount stays 0.
    Rig rig({}, {});
    rig.window->startLink();
    QVERIFY(!rig.port.isOpen());
    QCOMPARE(rig.port.openCount, 0);
    QVERIFY(rig.port.written.isEmpty());
    QVERIFY(!rig.window->isConnected());
    QVERIFY(rig.messages.events.isEmpty());
}

void TestTMain::startOnPortThatCannotOpen() {
    Rig rig;
    // Only the next open fails, with this reason; the second click further down succeeds.
    rig.port.failNextOpen(QStringLiteral("Permission denied"));
    rig.click(QStringLiteral("Button_polacz"));

    // The recording sink notes an error box as "E:" followed by its text. The text is the one
    // portOpenFailureText builds for this port, kind and reason.
    QCOMPARE(rig.messages.events,
             QStringList{QStringLiteral("E:") +
                         portOpenFailureText(QStringLiteral("COM1"), SerialLink::OpenError::Other,
                                             QStringLiteral("Permission denied"))});
    QVERIFY(rig.get(QStringLiteral("Button_polacz"))->isEnabled());
    QVERIFY(!rig.window->isConnected());
    QCOMPARE(rig.logonText(), QStringLiteral("ROZŁĄCZONY"));
    QVERIFY(rig.groupsEnabled(false));
    QVERIFY(rig.port.written.isEmpty());

    // The port is free again: START works.
    rig.click(QStringLiteral("Button_polacz"));
    QVERIFY(rig.window->isConnected());
    QCOMPARE(rig.port.written, QList<QByteArray>{golden::kReadVersion});
}

// STOP resets the window at once but keeps the port open for exactly one second of the window's
// clock.
void TestTMain::stopClosesThePortASecondLater() {
    Rig rig;
    rig.connectAndAnswer();
    // Puts state into the window so that STOP can be seen resetting it.
    setPanelColour(rig.get(QStringLiteral("IN1")), kRed);
    rig.get<QLineEdit>(QStringLiteral("ACP"))->setText(QStringLiteral("5"));
    rig.click(QStringLiteral("Button_rozlacz"));

    // At once: red, groups off, START on, indicators grey; the port still open.
    QCOMPARE(rig.logonText(), QStringLiteral("ROZŁĄCZONY"));
    QCOMPARE(rig.logonColour(), kRed);
    QVERIFY(rig.groupsEnabled(false));
    QVERIFY(rig.get(QStringLiteral("Button_polacz"))->isEnabled());
    QVERIFY(rig.port.isOpen());
    // The stored version returns to x.xx, but the label keeps showing the last version read.
    QCOMPARE(rig.window->FirmwareVersion(), QStringLiteral("x.xx"));
    QCOMPARE(rig.get<QLabel>(QStringLiteral("Labelfirmware"))->text(), QStringLiteral("1.23"));
    QCOMPARE(panelColour(rig.get(QStringLiteral("IN1"))), kGrey);
    QVERIFY(rig.get<QLineEdit>(QStringLiteral("ACP"))->text().isEmpty());
    QCOMPARE(boxColour(rig.get(QStringLiteral("EditCyfra"))), kSilver);

    // The close is pending, and ClosePortTimer runs to wake the session for it.
    QVERIFY(rig.window->session().closePending());
    QVERIFY(rig.closeTimer()->isActive());

    // The boundary is exact: open at 999 ms, closed at 1000 ms.
    rig.timePasses(999);
    QVERIFY(rig.port.isOpen());
    rig.timePasses(1);
    QVERIFY(!rig.port.isOpen());
    QVERIFY(!rig.window->session().closePending());
    // Timer keeps running after the port is closed.
    QVERIFY(rig.timer()->isActive());
}

// STOP comes before the version answer. Because the port stays open for the second, an answer
// arriving then is still decoded.
void TestTMain::answerWithinTheSecondIsDecoded() {
    Rig rig;
    rig.click(QStringLiteral("Button_polacz"));
    rig.click(QStringLiteral("Button_rozlacz"));
    QVERIFY(rig.port.isOpen());

    rig.port.inject(kVersionAnswer);
    QCOMPARE(rig.get<QLabel>(QStringLiteral("Labelfirmware"))->text(), QStringLiteral("1.23"));
    QCOMPARE(rig.get<QComboBox>(QStringLiteral("ComboTryb"))->currentIndex(), 1);
}

// START within the second cancels the pending close and reuses the open port: openCount stays 1
// and a second version read goes out.
void TestTMain::startWithinTheSecondKeepsThePort() {
    Rig rig;
    rig.connectAndAnswer();
    rig.click(QStringLiteral("Button_rozlacz"));
    QVERIFY(rig.closeTimer()->isActive());

    rig.timePasses(999);
    rig.click(QStringLiteral("Button_polacz"));
    QVERIFY(!rig.closeTimer()->isActive());
    QVERIFY(!rig.window->session().closePending());
    QVERIFY(rig.port.isOpen());
    QCOMPARE(rig.port.openCount, 1);
    QVERIFY(rig.window->isConnected());
    QCOMPARE(rig.logonText(), QStringLiteral("POŁĄCZONY"));
    QCOMPARE(rig.port.written, (QList<QByteArray>{golden::kReadVersion, golden::kReadVersion}));
    rig.port.inject(kVersionAnswer);
    // Five seconds later the port is still open, so no close was left scheduled.
    rig.timePasses(5000);
    QVERIFY(rig.port.isOpen());
    QVERIFY(rig.window->isConnected());
}

// A second STOP restarts the second rather than keeping the first deadline.
void TestTMain::secondStopStartsAFreshSecond() {
    Rig rig;
    rig.connectAndAnswer();
    rig.click(QStringLiteral("Button_rozlacz"));
    rig.timePasses(500);
    QVERIFY(rig.port.isOpen());

    rig.click(QStringLiteral("Button_rozlacz"));
    // 1500 is the 500 ms already passed plus a fresh 1000 ms, not the 1000 ms of the first STOP.
    QCOMPARE(rig.window->session().nextWakeMs(), 1500);
    QVERIFY(rig.port.isOpen());
    QCOMPARE(rig.logonText(), QStringLiteral("ROZŁĄCZONY"));
    // At 1499 ms the port is still open; one more millisecond, at 1500 ms, closes it.
    rig.timePasses(999); // 1499 ms after the first STOP
    QVERIFY(rig.port.isOpen());
    rig.timePasses(1);
    QVERIFY(!rig.port.isOpen());
    QCOMPARE(rig.port.openCount, 1);
}

// The first listing happens at construction and the next one on "COM?". The last four columns are
// what the window shows after that.
void TestTMain::portListing_data() {
    QTest::addColumn<QStringList>("firstNames");
    QTest::addColumn<QStringList>("firstDevices");
    QTest::addColumn<bool>("firstFails");
    QTest::addColumn<QStringList>("nextNames");
    QTest::addColumn<QStringList>("nextDevices");
    QTest::addColumn<bool>("nextFails");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<bool>("startEnabled");
    QTest::addColumn<QStringList>("deviceLines");
    QTest::addColumn<QString>("port"); // the port START would open

    const QStringList none;
    const QStringList two{"COM1", "COM5"};
    const QStringList twoDevices{"\\Device\\Serial0", "\\Device\\VCP0"};
    QTest::newRow("two values") << two << twoDevices << false << two << twoDevices << false << two
                                << true << twoDevices << "COM1";
    QTest::newRow("empty") << none << none << false << none << none << false << none << false
                           << none << "";
    // A listing that fails leaves the previous list, its device lines and the selection in place.
    QTest::newRow("failing listing keeps the last one")
        << two << twoDevices << false << none << none << true << two << true << twoDevices
        << "COM1";
    QTest::newRow("failing listing with nothing listed")
        << none << none << true << none << none << true << none << false << none << "";
    QTest::newRow("a port appears")
        << none << none << false << QStringList{"COM3"} << QStringList{"\\Device\\Serial2"} << false
        << QStringList{"COM3"} << true << QStringList{"\\Device\\Serial2"} << "COM3";
    // When the first listed name is empty, START stays disabled and nothing is selected (index
    // -1), yet ComPortName keeps COM1 from the first listing.
    QTest::newRow("empty first name selects nothing")
        << two << twoDevices << false << QStringList{"", "COM2"} << QStringList{"x", "y"} << false
        << QStringList{"", "COM2"} << false << QStringList{"x", "y"} << "COM1";
}

void TestTMain::portListing() {
    QFETCH(QStringList, firstNames);
    QFETCH(QStringList, firstDevices);
    QFETCH(bool, firstFails);
    QFETCH(QStringList, nextNames);
    QFETCH(QStringList, nextDevices);
    QFETCH(bool, nextFails);
    QFETCH(QStringList, items);
    QFETCH(bool, startEnabled);
    QFETCH(QStringList, deviceLines);
    QFETCH(QString, port);

    Rig rig(firstNames, firstDevices, firstFails);
    // The fake source is set before the click, so "COM?" lists the new state.
    if (nextFails)
        rig.ports.fail();
    else
        rig.ports.set(nextNames, nextDevices);
    rig.click(QStringLiteral("Button1")); // "COM?"

    auto *combo = rig.get<QComboBox>(QStringLiteral("ComCombo"));
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown.append(combo->itemText(i));
    QCOMPARE(shown, items);
    QCOMPARE(rig.get(QStringLiteral("Button_polacz"))->isEnabled(), startEnabled);
    // The first item is selected exactly when START is enabled; otherwise nothing is.
    QCOMPARE(combo->currentIndex(), startEnabled ? 0 : -1);
    QCOMPARE(rig.window->ComPortName(), port);
    QCOMPARE(rig.window->PortNames(), items);
    QCOMPARE(rig.window->PortDevices(), deviceLines);

    // "COM?" also shows the port list form, with the same port and device lines as the main
    // window.
    TFormJakieCOM &form = rig.window->FormJakieCOM();
    QVERIFY(form.isVisible());
    QCOMPARE(form.portLines(), items);
    QCOMPARE(form.deviceLines(), deviceLines);
    QVERIFY(rig.messages.events.isEmpty());
    // Listing ports neither opens a port nor raises a message.
    QVERIFY(!rig.port.isOpen());
}

// The form's own Button1 lists again and also updates the main window, which selects the first
// port of the new list.
void TestTMain::refreshButtonOfThePortList() {
    Rig rig({"COM1"}, {"\\Device\\Serial0"});
    rig.click(QStringLiteral("Button1"));
    TFormJakieCOM &form = rig.window->FormJakieCOM();
    QCOMPARE(form.portLines(), QStringList{"COM1"});

    rig.ports.set({"COM2", "COM9"}, {"\\Device\\Serial1", "\\Device\\VCP3"});
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("Button1")), Qt::LeftButton);
    QCOMPARE(form.portLines(), (QStringList{"COM2", "COM9"}));
    QCOMPARE(form.deviceLines(), (QStringList{"\\Device\\Serial1", "\\Device\\VCP3"}));
    QCOMPARE(rig.window->ComPortName(), QStringLiteral("COM2"));

    // Closing only hides it.
    form.close();
    QVERIFY(!form.isVisible());
    rig.click(QStringLiteral("Button1"));
    QVERIFY(form.isVisible());
}

// opens is how often the fake port was opened in all: 1 means the open port stayed, 2 means a
// switch to another one.
void TestTMain::switchPortWhileConnected_data() {
    // Connected to COM1; then the list is refreshed ("COM?") or the user
    // picks another port.
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<bool>("byComButton");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("opens");
    QTest::newRow("\"COM?\" lists another port first: the open one stays")
        << QStringList{"COM7", "COM1"} << true << "COM1" << 1;
    QTest::newRow("\"COM?\" no longer lists the open port: the first one")
        << QStringList{"COM7"} << true << "COM7" << 2;
    QTest::newRow("the user picks another port")
        << QStringList{"COM1", "COM7"} << false << "COM7" << 2;
}

void TestTMain::switchPortWhileConnected() {
    QFETCH(QStringList, listed);
    QFETCH(bool, byComButton);
    QFETCH(QString, port);
    QFETCH(int, opens);
    Rig rig({"COM1", "COM7"}, {"a", "b"});
    rig.connectAndAnswer();
    auto *firmware = rig.get<QLabel>(QStringLiteral("Labelfirmware"));
    auto *mode = rig.get<QComboBox>(QStringLiteral("ComboTryb"));
    const QString firstVersion = firmware->text();
    QVERIFY(mode->currentIndex() >= 0);

    auto *combo = rig.get<QComboBox>(QStringLiteral("ComCombo"));
    if (byComButton) {
        // COM1 keeps the device line "a" it had at construction, and every other port gets "b".
        QStringList devices;
        for (const QString &name : listed)
            devices.append(name == QLatin1String("COM1") ? QStringLiteral("a")
                                                         : QStringLiteral("b"));
        rig.ports.set(listed, devices);
        rig.click(QStringLiteral("Button1"));
    } else {
        // setCurrentIndex does not emit activated, which Qt emits only for a user's choice, so the
        // signal is emitted by hand, as a pick would emit it.
        combo->setCurrentIndex(1);
        emit combo->activated(1);
    }

    QCOMPARE(rig.window->ComPortName(), port);
    QCOMPARE(combo->currentText(), port);
    QVERIFY(rig.port.isOpen());
    QCOMPARE(rig.port.portName(), port);
    QCOMPARE(rig.port.openCount, opens);
    QVERIFY(rig.window->isConnected());
    QCOMPARE(rig.logonText(), QStringLiteral("POŁĄCZONY"));
    QVERIFY(rig.groupsEnabled(true));
    // Enabled even while connected; START then only reads the version again.
    QVERIFY(rig.get(QStringLiteral("Button_polacz"))->isEnabled());
    QVERIFY(rig.messages.events.isEmpty());
    // On the same port the label keeps the first board's version. After a switch, the label is
    // empty and no mode is selected until the new board answers.
    if (opens == 1) {
        QCOMPARE(firmware->text(), firstVersion);
        return;
    }
    // Another board: nothing of the first one is shown until it answers.
    QCOMPARE(firmware->text(), QString());
    QCOMPARE(mode->currentIndex(), -1);
    QCOMPARE(rig.port.written.last(), golden::kReadVersion);
    rig.port.inject(answer("01 03 02 07 01"));
    QCOMPARE(firmware->text(), QStringLiteral("0.07"));
    QCOMPARE(mode->currentIndex(), 1);
}

// "1a" is not a number, so the vacuum pulse write fails its conversion. It runs from the event
// loop, as the button's handler would, and QTRY_VERIFY spins the loop until the first message
// arrives.
void TestTMain::conversionErrorShowsTwoBoxes() {
    Rig rig;
    rig.connectAndAnswer();
    rig.get<QLineEdit>(QStringLiteral("EditOdkurzacz"))->setText(QStringLiteral("1a")); // pasted
    // "Zapis", from the event loop.
    QTimer::singleShot(0, rig.window.get(), [&rig] { rig.window->devices().writeVacuumPulse(); });
    QTRY_VERIFY(!rig.messages.events.isEmpty());

    // Three events arrive: the conversion error naming the text, a beep, and the port message; the
    // two error boxes of the name are the "E:" entries.
    QCOMPARE(rig.messages.events.size(), 3);
    QVERIFY2(rig.messages.events[0].startsWith(QLatin1String("E:")) &&
                 rig.messages.events[0].contains(QLatin1String("1a")),
             qPrintable(rig.messages.events[0]));
    QCOMPARE(rig.messages.events[1], QStringLiteral("beep"));
    QCOMPARE(rig.messages.events[2], QStringLiteral("E:Port COM niedostępny"));
    // The one frame is the version read from connectAndAnswer; nothing is sent for the failed
    // write.
    QCOMPARE(rig.port.written.size(), 1); // nothing sent for the failed write

    // START is enabled again and connects over the port that is still open.
    QVERIFY(rig.get(QStringLiteral("Button_polacz"))->isEnabled());
    // START then connects over the port that is still open: openCount stays 1.
    rig.click(QStringLiteral("Button_polacz"));
    QCOMPARE(rig.port.openCount, 1);
    QVERIFY(rig.window->isConnected());
    QCOMPARE(rig.port.written.last(), golden::kReadVersion);
}

void TestTMain::exceptionWhileClosingEndsTheProgram_data() {
    QTest::addColumn<bool>("closing");
    QTest::newRow("while closing") << true;
    QTest::newRow("not closing") << false;
}

// An error handled while closing ends the program at once, before the delayed close of the port.
// An error while not closing does not end it.
void TestTMain::exceptionWhileClosingEndsTheProgram() {
    QFETCH(bool, closing);
    Rig rig;
    rig.connectAndAnswer();
    QSignalSpy terminate(rig.window.get(), &TMain::terminateRequested);
    if (closing)
        rig.window->close();
    QCOMPARE(rig.window->Closing(), closing);

    // A handler that ends with an error, from the event loop.
    QTimer::singleShot(0, rig.window.get(), [&rig] {
        rig.window->HandleError(Error{Error::Kind::PortOpen, QStringLiteral("Access violation")});
    });
    // QTRY spins the event loop until the queued handler has run and its box is recorded.
    QTRY_COMPARE(rig.messages.events, QStringList{"E:Access violation"});
    // Ended by the exception, before the port's close.
    QCOMPARE(terminate.count(), closing ? 1 : 0);
    QVERIFY(rig.port.isOpen());
}

// Closing the window works like STOP: the port closes after one second, and only then is
// termination requested, exactly once.
void TestTMain::closingClosesThePortThenEnds() {
    Rig rig;
    rig.connectAndAnswer();
    QSignalSpy terminate(rig.window.get(), &TMain::terminateRequested);
    rig.window->close();

    QVERIFY(rig.window->Closing());
    QVERIFY(!rig.window->isConnected());
    QVERIFY(rig.port.isOpen());
    rig.timePasses(999);
    QVERIFY(rig.port.isOpen());
    QCOMPARE(terminate.count(), 0);
    rig.timePasses(1);
    QVERIFY(!rig.port.isOpen());
    QCOMPARE(terminate.count(), 1);
}

// Uses the real QtMessageSink, so the box is modal and its event loop runs while the port's close
// comes due. Termination must wait until the box is dismissed.
void TestTMain::exceptionWhileClosingEndsAfterItsBox() {
    // A real message box: the port's close comes while it is on the screen,
    // and the program must not end under it.
    FakeSerialLink port;
    FakePortSource ports;
    ports.set({"COM1"}, {"\\Device\\Serial0"});
    FakeClock clock;
    QtMessageSink messages;
    TMain window(port, ports, messages, clock);
    // The sink's boxes are parented to this window, so the box becomes the active modal widget.
    messages.setParentWindow(&window);
    window.show();
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("Button_polacz")),
                      Qt::LeftButton);
    QVERIFY(window.isConnected());
    auto *closeTimer = window.findChild<QTimer *>(QStringLiteral("ClosePortTimer"));
    QSignalSpy terminate(&window, &TMain::terminateRequested);
    window.close();
    QVERIFY(closeTimer->isActive());

    QString shown;
    int endedUnderTheBox = -1;
    // Polls every 10 ms until the modal box is up. It then drives the fake clock from wake-up to
    // wake-up, for at most 10 wakes, until the port closes, notes how many terminations happened
    // meanwhile, and dismisses the box.
    std::function<void()> readTheBox = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, &window, readTheBox);
            return;
        }
        shown = box->text();
        // START's version read has its time-out and late window, then the
        // line is quiet for a second; the session's wake-up comes each time.
        for (int wakes = 0; wakes < 10 && port.isOpen(); ++wakes) {
            // The clock moves to the session's next wake-up, and at least 1 ms, so every pass
            // advances even when that wake-up is already due. The close timer's event is then
            // delivered by hand.
            clock.advance(std::max<std::int64_t>(1, window.session().nextWakeMs() - clock.nowMs()));
            QTimerEvent wakeUp(closeTimer->timerId());
            QCoreApplication::sendEvent(closeTimer, &wakeUp);
        }
        QVERIFY(!port.isOpen());
        // A count of 0 here means that nothing ended the program while the box was on the screen.
        endedUnderTheBox = terminate.count();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    };
    // Both zero timeouts are queued in this order. HandleError opens the box, and readTheBox copes
    // with any order by polling for it.
    QTimer::singleShot(0, &window, [&window] {
        window.HandleError(Error{Error::Kind::PortOpen, QStringLiteral("Access violation")});
    });
    QTimer::singleShot(0, &window, readTheBox);
    // Termination comes only after the box's OK, once the port is closed.
    QTRY_COMPARE(terminate.count(), 1);
    QCOMPARE(shown, QStringLiteral("Access violation"));
    QCOMPARE(endedUnderTheBox, 0);
}

// Three ways of losing the port: the port reports it, only the writes fail, or a write fails first
// and then the port reports.
void TestTMain::lostPortReportedOnce_data() {
    QTest::addColumn<bool>("writesFail");
    QTest::addColumn<bool>("portReports");
    QTest::newRow("adapter pulled out") << false << true;
    QTest::newRow("writes fail") << true << false;
    QTest::newRow("a write fails, then the port reports the loss") << true << true;
}

void TestTMain::lostPortReportedOnce() {
    QFETCH(bool, writesFail);
    QFETCH(bool, portReports);
    Rig rig;
    rig.connectAndAnswer();
    // AutoBox makes the ticks send status reads.
    rig.get<QCheckBox>(QStringLiteral("AutoBox"))->setChecked(true);

    if (writesFail) {
        rig.port.failWrites(QStringLiteral("Input/output error"));
        rig.tick();
        // The first tick sends nothing, so the second tick's status read is the write that fails.
        rig.tick(); // the status read fails
    }
    if (portReports)
        rig.port.vanish(QStringLiteral("Input/output error"));
    QTRY_VERIFY(!rig.messages.events.isEmpty());
    // Six more ticks must add neither a message nor a frame, so the loss is reported once.
    for (int i = 0; i < 6; ++i)
        rig.tick();
    // Delivers anything the ticks posted before the messages are counted.
    QCoreApplication::sendPostedEvents(); // anything the ticks queued

    QCOMPARE(rig.messages.events, QStringList{QStringLiteral("E:") +
                                              portLostText(QStringLiteral("COM1"),
                                                           QStringLiteral("Input/output error"))});
    QVERIFY(!rig.window->isConnected());
    QCOMPARE(rig.logonText(), QStringLiteral("ROZŁĄCZONY"));
    QVERIFY(!rig.get<QCheckBox>(QStringLiteral("AutoBox"))->isChecked());
    QVERIFY(rig.get(QStringLiteral("Button_polacz"))->isEnabled());
    // The one frame is the version read; the failed status read is not recorded as written.
    QCOMPARE(rig.port.written.size(), 1);
    // A port that reported its loss is closed already; one that only failed
    // its writes is closed a second later.
    rig.timePasses(999);
    // A port that reported its loss is closed already. One that only failed its writes closes at
    // 1000 ms, like after STOP.
    QCOMPARE(rig.port.isOpen(), !portReports);
    rig.timePasses(1);
    QVERIFY(!rig.port.isOpen());
    QVERIFY(!rig.window->session().closePending());

    // The port is back.
    rig.port.failWrites(QString());
    rig.click(QStringLiteral("Button_polacz"));
    QVERIFY(rig.window->isConnected());
    QCOMPARE(rig.port.written.last(), golden::kReadVersion);
    // Reconnecting adds no message: still only the one loss report.
    QCOMPARE(rig.messages.events.size(), 1);
}

void TestTMain::autoReadTimeline_data() {
    // Each "t" is a tick and each "a" the board's answer to the pending status read. For
    // "ttattatt" reads go out on ticks 2, 4 and 6, which makes 3; with no answer, as in "tttttt",
    // only the first goes out.
    QTest::addColumn<QString>("steps"); // t: a tick, a: the board answers the status read
    QTest::addColumn<int>("reads");

    QTest::newRow("none on the first tick") << "t" << 0;
    QTest::newRow("first on the second tick") << "tt" << 1;
    QTest::newRow("then every second tick") << "ttattatt" << 3;
    QTest::newRow("none while the line is busy") << "tttttt" << 1;
    QTest::newRow("again once answered") << "tttatt" << 2;
}

void TestTMain::autoReadTimeline() {
    QFETCH(QString, steps);
    QFETCH(int, reads);

    Rig rig;
    rig.connectAndAnswer();
    // With Timer stopped, only the test's ticks count, and clearing written drops the version
    // read.
    rig.timer()->stop(); // ticks come from the test only
    rig.port.written.clear();
    rig.get<QCheckBox>(QStringLiteral("AutoBox"))->setChecked(true);
    QVERIFY(rig.window->ticker().AutoRead());
    rig.window->MarkDisplayFresh();

    for (const QChar step : steps) {
        if (step == u't')
            rig.window->tick();
        else
            rig.port.inject(answer("01 03 0E 00 05 00 00 00 00 00 00 00 00 00 00 00 00"));
    }
    QCOMPARE(rig.statusReads().size(), reads);
    // All frames sent were status reads.
    QCOMPARE(rig.port.written.size(), reads);
    // Silver from the read until its answer.
    QCOMPARE(boxColour(rig.get(QStringLiteral("EditCyfra"))) == kSilver, reads > 0);
}

// A mouse click on AutoBox switches automatic reading on and off. Once it is off, ticks send
// nothing and the tick count is back to 0.
void TestTMain::autoReadUntickedByHand() {
    Rig rig;
    rig.connectAndAnswer();
    rig.timer()->stop();
    rig.port.written.clear();
    auto *box = rig.get<QCheckBox>(QStringLiteral("AutoBox"));
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(rig.window->ticker().AutoRead());
    // The first tick after switching on sends nothing, so written stays empty.
    rig.window->tick();
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(!rig.window->ticker().AutoRead());
    for (int i = 0; i < 4; ++i)
        rig.window->tick();
    QVERIFY(rig.port.written.isEmpty());
    QCOMPARE(rig.window->ticker().AutoReadTicks(), 0);

    // A device button unticks it before its own request goes out.
    QTest::mouseClick(box, Qt::LeftButton);
    rig.click(QStringLiteral("Button13")); // "Odczytaj"
    QVERIFY(!box->isChecked());
    QVERIFY(!rig.window->ticker().AutoRead());
    QCOMPARE(rig.port.written, QList<QByteArray>{golden::kReadVersion});
}

// The trace is shown only after connecting, so the connection's exchange is not in it.
void TestTMain::traceLinesAndColours() {
    Rig rig;
    rig.connectAndAnswer();
    rig.click(QStringLiteral("BoxSerwis"));
    auto *trm = rig.get<QListView>(QStringLiteral("trm"));
    QVERIFY(traceLines(trm).isEmpty());

    rig.click(QStringLiteral("Button13")); // reads register 100 again
    // The answer arrives in pieces, followed by stray bytes. The expected lines show one line per
    // piece: the second line repeats the bytes of the frame so far, and the later pieces start
    // lines of their own.
    rig.port.inject(hex("01 03 02"));
    rig.port.inject(hex("00 05 78 47"));
    rig.port.inject(QByteArray("!"));
    rig.port.inject(hex("0A FF"));

    const QColor red(255, 0, 0);
    const QColor blue(0, 0, 255);
    const QList<TraceLine> lines = traceLines(trm);
    // Sent lines are red and received lines blue; bytes are two hex digits, each followed by a
    // comma.
    const QList<TraceLine> expected{
        {"TX: 01,03,00,64,00,01,C5,D5,", red},
        {"RX: 01,03,02,", blue},
        {"RX: 01,03,02,00,05,78,47,", blue},
        {"RX: 21,", blue},
        {"RX: 0A,FF,", blue},
    };
    QCOMPARE(lines.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(lines[i].text, expected[i].text);
        QCOMPARE(lines[i].colour, expected[i].colour);
    }

    // "CLR" empties the trace.
    rig.click(QStringLiteral("Button2")); // "CLR"
    QVERIFY(traceText(trm).isEmpty());
}

// Showing the trace widens the client area from 713 to 1081 and makes it 361 high. The window
// follows, which QTRY waits for; hiding shrinks it back.
void TestTMain::traceShowHideAndWidth() {
    Rig rig;
    auto *trm = rig.get<QListView>(QStringLiteral("trm"));
    QVERIFY(traceText(trm).isEmpty());
    QWidget *client = rig.window->centralWidget();
    QCOMPARE(client->width(), 713);

    rig.connectAndAnswer();
    rig.click(QStringLiteral("BoxSerwis"));
    QVERIFY(rig.window->TraceOn());
    QVERIFY(rig.get(QStringLiteral("Grouptrm"))->isVisible());
    QCOMPARE(client->width(), 1081);
    QCOMPARE(client->height(), 361);
    QTRY_COMPARE(rig.window->width(), 1081);

    rig.click(QStringLiteral("Button13")); // reads register 100 again
    // The trace format: spaced hex with commas in place of spaces and a trailing comma.
    const QString shown = QStringLiteral("TX: 01,03,00,64,00,01,C5,D5,\nRX: ") +
                          spacedHex(kVersionAnswer).replace(u' ', u',') + u',';
    rig.port.inject(kVersionAnswer);
    QCOMPARE(traceText(trm), shown);
    rig.click(QStringLiteral("BoxSerwis"));
    QVERIFY(!rig.window->TraceOn());
    QVERIFY(!rig.get(QStringLiteral("Grouptrm"))->isVisible());
    QCOMPARE(client->width(), 713);
    QTRY_COMPARE(rig.window->width(), 713);
    // Hiding keeps the lines.
    QCOMPARE(traceText(trm), shown); // kept while hidden

    // Not logged while hidden; an empty box when shown again.
    rig.click(QStringLiteral("Button13"));
    rig.port.inject(kVersionAnswer);
    QCOMPARE(traceText(trm), shown);
    rig.click(QStringLiteral("BoxSerwis"));
    QVERIFY(traceText(trm).isEmpty());

    // The trace survives STOP, and "CLR" works while disconnected.
    rig.click(QStringLiteral("Button_rozlacz"));
    QVERIFY(rig.get(QStringLiteral("Grouptrm"))->isVisible());
    QVERIFY(rig.get(QStringLiteral("Button2"))->isEnabled());
}

void TestTMain::traceKeepsTheFocus() {
    Rig rig;
    rig.connectAndAnswer();
    rig.timer()->stop();
    rig.click(QStringLiteral("BoxSerwis"));
    rig.get<QCheckBox>(QStringLiteral("AutoBox"))->setChecked(true);
    // The window must be active for a line edit to hold the focus.
    QApplication::setActiveWindow(rig.window.get());
    QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));

    // The user types a new address while the automatic reading runs.
    auto *address = rig.get<QLineEdit>(QStringLiteral("EditAdr"));
    address->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), address);
    address->selectAll();
    QTest::keyClicks(address, QStringLiteral("7"));
    // The two ticks send a status read, and its answer gives the trace its second line. The new
    // lines must not take the focus from the address box.
    rig.window->tick();
    rig.window->tick();
    rig.port.inject(answer("01 03 0E 00 05 00 00 00 00 00 00 00 00 00 00 00 00"));

    QCOMPARE(traceLines(rig.get<QListView>(QStringLiteral("trm"))).size(), 2);
    QCOMPARE(QApplication::focusWidget(), address);
    QCOMPARE(address->text(), QStringLiteral("7"));
    // The box's exit rule has not run: requests still go to the old address.
    QCOMPARE(rig.window->session().address(), 1);
}

// Each exchange adds a TX and an RX line.
void TestTMain::traceKeepsNewestLines() {
    Rig rig;
    rig.connectAndAnswer();
    rig.click(QStringLiteral("BoxSerwis"));
    // Display writes and their answers, a sent and a received line each: 26
    // lines more than the trace keeps.
    const qsizetype before = rig.port.written.size();
    // With limit/2 + 13 exchanges the trace receives limit + 26 lines, so the oldest 26 lines,
    // those of exchanges 0 to 12, are dropped.
    const int exchanges = TMain::kTraceLineLimit / 2 + 13;
    for (int i = 0; i < exchanges; ++i) {
        rig.window->session().writeRegister(Register::Display, static_cast<std::uint16_t>(i));
        const QByteArray request = rig.port.written.last();
        // A multiple-register write is answered by its address, register and count.
        rig.port.inject(request.at(1) == 0x10 ? answer(qPrintable(spacedHex(request.left(6))))
                                              : request);
    }
    // Each write sent exactly one frame.
    QCOMPARE(rig.port.written.size(), before + exchanges);
    const auto traceBytes = [](const QByteArray &bytes) {
        return spacedHex(bytes).replace(u' ', u',') + u',';
    };
    const QList<TraceLine> lines = traceLines(rig.get<QListView>(QStringLiteral("trm")));
    QCOMPARE(lines.size(), TMain::kTraceLineLimit);
    // The oldest kept is the request of write 13 (line 26), the newest the answer to the last.
    QCOMPARE(lines.first().text,
             QStringLiteral("TX: ") + traceBytes(rig.port.written[before + 13]));
    const QByteArray lastRequest = rig.port.written.last();
    QCOMPARE(lines.last().text,
             QStringLiteral("RX: ") +
                 traceBytes(lastRequest.at(1) == 0x10
                                ? answer(qPrintable(spacedHex(lastRequest.left(6))))
                                : lastRequest));
}

// The status bar counts requests, answers, time-outs, late answers, CRC errors and unmatched
// frames.
void TestTMain::statusBarCounters() {
    Rig rig;
    auto *status = rig.get<StatusLine>(QStringLiteral("LinkStatus"));
    const auto shows = [status](const QString &text) { return status->text().contains(text); };
    QVERIFY(shows(QStringLiteral("Zapytania: 0")));
    QVERIFY(shows(QStringLiteral("Czas odpowiedzi: –")));

    rig.click(QStringLiteral("Button_polacz"));
    // 12 ms on the fake clock between request and answer is shown as the response time.
    rig.clock.advance(12);
    rig.port.inject(kVersionAnswer);
    QTRY_VERIFY2(shows(QStringLiteral("Odpowiedzi: 1")), qPrintable(status->text()));
    QVERIFY(shows(QStringLiteral("Zapytania: 1")));
    QVERIFY(shows(QStringLiteral("Czas odpowiedzi: 12 ms")));

    rig.click(QStringLiteral("Button13"));
    // 250 ms passes, and checkTimeout then counts the Button13 read as unanswered.
    rig.clock.advance(250);
    rig.window->session().link().checkTimeout();
    QTRY_VERIFY2(shows(QStringLiteral("Bez odpowiedzi: 1")), qPrintable(status->text()));

    // The answer that arrives after the time-out counts as late, not as a second answer.
    rig.port.inject(kVersionAnswer); // the answer, too late
    QTRY_VERIFY2(shows(QStringLiteral("Spóźnione: 1")), qPrintable(status->text()));
    QVERIFY(shows(QStringLiteral("Odpowiedzi: 1")));

    rig.click(QStringLiteral("Button13"));
    // The wrong CRC counts as a CRC error; the correct answer that follows completes the read.
    rig.port.inject(hex("01 03 02 7B 02 00 00")); // wrong CRC
    QTRY_VERIFY2(shows(QStringLiteral("Błędy CRC: 1")), qPrintable(status->text()));
    rig.port.inject(kVersionAnswer);

    rig.port.inject(kVersionAnswer); // nothing asked for
    QTRY_VERIFY2(shows(QStringLiteral("Niepasujące: 1")), qPrintable(status->text()));
    // 3 requests: the version read and two Button13 reads. 2 answers: the first one and the one
    // after the CRC error.
    QVERIFY(shows(QStringLiteral("Zapytania: 3")));
    QVERIFY(shows(QStringLiteral("Odpowiedzi: 2")));
}

void TestTMain::panelsOfDisabledGroupsDoNothing() {
    Rig rig;
    const auto clickPanel = [&rig](const char *name) {
        QTest::mouseClick(rig.get(QLatin1String(name)), Qt::LeftButton);
    };
    // Disconnected: the groups are disabled, so their panels are too.
    for (const char *name : {"P1", "P1", "P2", "PanelPK1"})
        clickPanel(name);
    for (const char *name : {"P1", "P2", "PanelPK1"})
        QCOMPARE(panelColour(rig.get(QLatin1String(name))), kGrey);
    QCOMPARE(rig.window->devices().ledsToWrite(), (std::array<LedLight, kLedCount>{}));
    QCOMPARE(rig.window->devices().outputsToWrite(), (std::array<bool, kOutputCount>{}));

    rig.connectAndAnswer();
    // Button7 and Button8 each send one write built from the panel choices. After P1 and PanelPK1
    // are chosen, the same writes differ only in their last data byte.
    rig.click(QStringLiteral("Button7"));
    QCOMPARE(rig.port.written.last(), answer("01 10 00 02 00 01 02 00 00"));
    rig.port.inject(answer("01 10 00 02 00 01"));
    rig.click(QStringLiteral("Button8"));
    QCOMPARE(rig.port.written.last(), answer("01 10 00 03 00 01 02 00 00"));
    rig.port.inject(answer("01 10 00 03 00 01"));

    // Enabled they choose, and the choices outlive a reconnection over the open port.
    clickPanel("P1");
    clickPanel("PanelPK1");
    QCOMPARE(panelColour(rig.get(QStringLiteral("P1"))), kLime);
    // After STOP the panels are disabled again. The clicks are ignored and P1 shows grey, yet the
    // choices made while connected are still written after the reconnection.
    rig.click(QStringLiteral("Button_rozlacz"));
    clickPanel("P1");
    clickPanel("PanelPK1");
    QCOMPARE(panelColour(rig.get(QStringLiteral("P1"))), kGrey);
    rig.click(QStringLiteral("Button_polacz"));
    rig.port.inject(kVersionAnswer);
    rig.click(QStringLiteral("Button7"));
    QCOMPARE(rig.port.written.last(), answer("01 10 00 02 00 01 02 00 01"));
    rig.port.inject(answer("01 10 00 02 00 01"));
    rig.click(QStringLiteral("Button8"));
    QCOMPARE(rig.port.written.last(), answer("01 10 00 03 00 01 02 00 01"));
}

void TestTMain::displayWriteOfAStatusBlockText_data() {
    // register1 is the first register of the status block as two hex bytes. shown is what
    // EditCyfra must display, and frame is the write "Zapis" must send.
    QTest::addColumn<QString>("register1"); // as the status block brings it
    QTest::addColumn<QString>("shown");     // EditCyfra
    QTest::addColumn<QByteArray>("frame");  // what "Zapis" sends; empty: nothing
    QTest::addColumn<QStringList>("messages");

    // Blanked or dashed digits show their figures, as a single read does: the
    // modes say what the board makes of them, and "Zapis" writes back what
    // the board holds.
    QTest::newRow("units blanked")
        << "80 7B"
        << "123" << answer("01 10 00 01 00 01 02 80 7B") << QStringList{};
    QTest::newRow("tens blanked") << "20 7B"
                                  << "123" << answer("01 10 00 01 00 01 02 20 7B") << QStringList{};
    QTest::newRow("hundreds blanked")
        << "08 7B"
        << "123" << answer("01 10 00 01 00 01 02 08 7B") << QStringList{};
    QTest::newRow("1023, dash, blank and raw")
        << "E7 FF"
        << "1023" << answer("01 10 00 01 00 01 02 E7 FF") << QStringList{};
}

void TestTMain::displayWriteOfAStatusBlockText() {
    // What the status block brought is written back as it was read.
    QFETCH(QString, register1);
    QFETCH(QString, shown);
    QFETCH(QByteArray, frame);
    QFETCH(QStringList, messages);

    Rig rig;
    rig.connectAndAnswer();
    rig.timer()->stop(); // ticks come from the test only
    // AutoBox on, and two ticks send the status read; the injected block starts with register1.
    rig.click(QStringLiteral("AutoBox"));
    rig.window->tick();
    rig.window->tick();
    QCOMPARE(rig.statusReads().size(), 1);
    rig.port.inject(answer(qPrintable(
        QStringLiteral("01 03 0E %1 00 00 00 00 00 00 00 00 00 00 00 00").arg(register1))));
    QCOMPARE(rig.get<QLineEdit>(QStringLiteral("EditCyfra"))->text(), shown);

    rig.port.written.clear();
    // The display write sends register1 back unchanged and unticks AutoBox, as every device button
    // does.
    rig.click(QStringLiteral("ButtonUstawCyfra"));
    QCOMPARE(rig.messages.events, messages);
    QCOMPARE(rig.port.written, frame.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{frame});
    QVERIFY(!rig.get<QCheckBox>(QStringLiteral("AutoBox"))->isChecked());
}

// Counts the paint events of every widget by name.
class PaintCounter : public QObject {
public:
    // Filters the root and every descendant that exists now; widgets created later are not
    // counted.
    explicit PaintCounter(QWidget *root) {
        for (QWidget *w : root->findChildren<QWidget *>())
            w->installEventFilter(this);
        root->installEventFilter(this);
    }
    // A name that was never painted gives 0.
    int operator[](const QString &name) const { return m_counts.value(name); }
    // Returns the painted names that are not in the expected list, so an empty list means nothing
    // else was painted.
    QStringList paintedBut(const QStringList &expected) const {
        QStringList out;
        for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it) {
            if (!expected.contains(it.key()))
                out.append(it.key());
        }
        return out;
    }
    void clear() { m_counts.clear(); }

protected:
    // An unnamed widget is counted as its parent's name, a slash and its class, such as
    // "Combo1cyfra/QLineEdit". Returning false lets every paint go on as usual.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            const QString name =
                watched->objectName().isEmpty()
                    ? watched->parent()->objectName() + u'/' + watched->metaObject()->className()
                    : watched->objectName();
            ++m_counts[name];
        }
        return false;
    }

private:
    QMap<QString, int> m_counts;
};

void TestTMain::statusReadRepaintsOnlyWhatChanged_data() {
    QTest::addColumn<QString>("style");
    QTest::newRow("Windows, the program's own") << "Windows";
    QTest::newRow("Fusion (-style fusion)") << "Fusion";
}

void TestTMain::statusReadRepaintsOnlyWhatChanged() {
    // Automatic reading of a board whose state stays: the display group's
    // boxes turn silver and back, and nothing else of the window is painted.
    QFETCH(QString, style);
    // The style is set for the whole application. The scope guard restores the previous one when
    // the function returns, also after a failed check.
    const QString appStyle = QApplication::style()->name();
    QApplication::setStyle(QStyleFactory::create(style));
    const auto restoreStyle =
        qScopeGuard([&appStyle] { QApplication::setStyle(QStyleFactory::create(appStyle)); });
    Rig rig;
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    // An activation that arrives later changes the boxes' colour group, and
    // with it their look.
    rig.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));
    rig.connectAndAnswer();
    rig.timer()->stop(); // ticks come from the test only
    rig.click(QStringLiteral("AutoBox"));
    const QByteArray block = answer("01 03 0E 00 7B 80 09 00 01 01 81 00 05 00 06 00 07");
    // The first tick sends nothing and the second sends the status read.
    const auto statusRead = [&rig] {
        rig.window->tick();
        rig.window->tick();
    };
    // Created after connecting, so the connection's repaints are not counted.
    PaintCounter paints(rig.window.get());
    statusRead();
    rig.port.inject(block); // the first answer shows the board's state
    // The first answer changes the window, so indicators and fields are painted. Only the counts
    // after that matter.
    QTRY_VERIFY(paints[QStringLiteral("IN1")] > 0 && paints[QStringLiteral("ACP")] > 0);
    paints.clear();
    auto *edit = rig.get<QLineEdit>(QStringLiteral("EditCyfra"));
    // RenderCache sits as a child of EditCyfra, which lets its render counts be read here.
    const RenderCache *figures = edit->findChild<RenderCache *>();
    QVERIFY(figures);
    const int rendersBefore = figures->renders();
    const int reusedBefore = figures->reused();
    const QStringList boxes{"EditCyfra",
                            "Combo1cyfra",
                            "Combo2cyfra",
                            "Combo3cyfra",
                            "Combo1cyfra/QLineEdit",
                            "Combo2cyfra/QLineEdit",
                            "Combo3cyfra/QLineEdit"};
    // The link's counters in the status bar change with every exchange.
    const QStringList statusBar{"LinkStatus", "statusbar", "Main"};
    // Each cycle: the read turns the box silver and causes a paint. The test waits until the cache
    // keeps nothing pending, then injects the answer, which restores the colour and causes a
    // second paint.
    for (int cycle = 0; cycle < 3; ++cycle) {
        const int before = paints[QStringLiteral("EditCyfra")];
        statusRead();
        QCOMPARE(boxColour(edit), kSilver);
        QTRY_VERIFY(paints[QStringLiteral("EditCyfra")] > before);
        // The answer comes in a later pass of the event loop than the paint,
        // as it does from a port.
        QTRY_VERIFY(!figures->keepPending());
        rig.port.inject(block);
        QCOMPARE(boxColour(edit), systemButtonFaceColour());
        QTRY_VERIFY(paints[QStringLiteral("EditCyfra")] > before + 1);
    }
    // 4 status reads: the one before the loop and one per cycle.
    QCOMPARE(rig.statusReads().size(), 4);
    QCOMPARE(edit->text(), QStringLiteral("123"));
    // The 96-pixel figures were drawn once for each of their two looks; since
    // then they come from those drawings.
    QVERIFY2(figures->renders() - rendersBefore <= 2,
             qPrintable(QStringLiteral("%1 renders").arg(figures->renders() - rendersBefore)));
    QVERIFY2(figures->reused() - reusedBefore >= 4,
             qPrintable(QStringLiteral("%1 reused, %2 renders")
                            .arg(figures->reused() - reusedBefore)
                            .arg(figures->renders() - rendersBefore)));
    // Apart from the display boxes and the status bar, nothing in the window may have been
    // painted.
    const QStringList others = paints.paintedBut(boxes + statusBar);
    QVERIFY2(others.isEmpty(), qPrintable(others.join(u' ')));
}

// Runs the tests in a GUI application, since they show real widgets.
QVD_GUI_TEST_MAIN(TestTMain)
#include "tst_tmain.moc"
