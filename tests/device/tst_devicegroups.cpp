// The device groups against a window holding their controls: what each click
// puts on the wire, where each answer lands, and the number box rule.
#include "fakeclock.h"
#include "goldenframes.h"
#include "windows/boardtexts.h"
#include "windows/devicegroups.h"
#include "recordingmessagesink.h"
#include "windows/mainwindowhooks.h"
#include "windows/numericfield.h"
#include "windows/panelcolour.h"
#include "windows/tfadres.h"
#include "devicescript.h"
#include "fakeseriallink.h"
#include "protocol/frames.h"
#include "windows/messagesink.h"
#include "board/boardsession.h"
#include "board/linkdiagnosis.h"
#include "board/registers.h"
#include "link/modbuslink.h"
#include "simulatedline.h"
#include "ui_tmain.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace qvd;
using namespace devicetest;

// Makes LedLight known to Qt's meta-type system.
Q_DECLARE_METATYPE(qvd::LedLight)

namespace {

// Records each hook call as a word, in order, so a test can compare the whole sequence as one
// space-joined string such as "stop pending send".
class FakeHooks final : public MainWindowHooks {
public:
    void StopAutoRead() override { calls << QStringLiteral("stop"); }
    void MarkDisplayPending() override { calls << QStringLiteral("pending"); }
    void MarkDisplayFresh() override { calls << QStringLiteral("fresh"); }
    void disconnectAsStop() override { calls << QStringLiteral("disconnect"); }
    void setFirmwareVersion(const QString &version) override {
        calls << QStringLiteral("version ") + version;
    }
    // Only the error text is kept; notANumber and pastedNegative match it word for word.
    void reportError(const Error &error) override {
        calls << QStringLiteral("error ") + error.text;
    }
    void requestNotSent() override { calls << QStringLiteral("not sent"); }
    QStringList calls;
};

// The main window's form as the program builds it, without the window's code.
class Root : public QMainWindow {
public:
    // Every LED, input and output panel starts grey, so a test can tell a panel an answer coloured
    // from one left alone.
    Root() {
        ui.setupUi(this);
        for (QWidget *panel :
             {ui.P1, ui.P2, ui.P3, ui.P4, ui.P5, ui.P6, ui.P7, ui.P8, ui.IN1, ui.IN2, ui.IN3,
              ui.IN4, ui.IN5, ui.IN6, ui.IN7, ui.IN8, ui.PanelPK1, ui.PanelPK2, ui.PanelFAB})
            setPanelColour(panel, kGrey);
    }
    // The form's widgets; the device groups work on them through this member.
    Ui::TMain ui;
};

// A window with its device groups on a fake port, answers decoded as the
// main window decodes them.
struct Rig {
    // The port is opened before anything is sent, and the groups are built here because by now
    // every member they take already exists. Each sent request adds "send" to the hook log, which
    // shows where sending falls among the hook calls. The window is shown and activated because
    // the focus and key tests need an active window, and tests check active before going on.
    Rig() {
        port.open(QStringLiteral("fake"));
        groups = std::make_unique<DeviceGroups>(root.ui, session, hooks, messages);
        QObject::connect(&link, &ModbusLink::requestSent, &root,
                         [this] { hooks.calls << QStringLiteral("send"); });
        root.resize(760, 160);
        root.show();
        root.activateWindow();
        active = QTest::qWaitForWindowActive(&root);
    }
    // Finds a child of the window by object name and type; it returns null when none matches.
    template <class T = QWidget> T *w(const QString &name) { return root.findChild<T *>(name); }
    // Everything written since the start, joined and passed through spaced, so it compares equal
    // to spaced() of the expected bytes.
    QString wire() const {
        QByteArray all;
        for (const QByteArray &frame : port.written)
            all += frame;
        return spaced(all);
    }

    // Order matters here. The session takes port and clock, and link refers into the session.
    // groups is destroyed before the root, session, hooks and messages it was given, because
    // members are destroyed in reverse order.
    Root root;
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session{port, clock};
    ModbusLink &link = session.link();
    FakeHooks hooks;
    RecordingMessageSink messages;
    std::unique_ptr<DeviceGroups> groups;
    // Script actions work on the window, and its answers go straight into the fake port as
    // received bytes.
    Script script{&root, [this](const QByteArray &bytes) { port.inject(bytes); }};
    bool active = false;
};

} // namespace

class TestDeviceGroups : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void frames_data();
    void frames();
    void answers_data();
    void answers();
    void pulseReadsInTurn();
    void pulseReadsOnASlowBoard_data();
    void pulseReadsOnASlowBoard();
    void ledPanelCycle();
    void lateAnsweredCommandIsReported_data();
    void lateAnsweredCommandIsReported();
    void outputPanelGoesOnFromTheBoard();
    void typedKeys_data();
    void typedKeys();
    void exitRule_data();
    void exitRule();
    void notANumber();
    void pastedNegative_data();
    void pastedNegative();
    void keysWithCtrlOrAlt_data();
    void keysWithCtrlOrAlt();
    void addressDialog();
    void addressDialogEnterAtOnce();
    void addressDialogEnterInNewAddress_data();
    void addressDialogEnterInNewAddress();
    void addressDialogClosedSendsNothing();
};

// Registers Request and Answer at run time, as Qt needs when it has to create or copy them by type
// id.
void TestDeviceGroups::initTestCase() {
    qRegisterMetaType<qvd::Request>();
    qRegisterMetaType<qvd::Answer>();
}

// Each row gives a script of user actions, the bytes it must put on the wire, the hook log, and
// the messages, where "E:" marks an error. A row that sends nothing expects only "stop" in the
// log.
void TestDeviceGroups::frames_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("frame"); // empty: nothing sent
    QTest::addColumn<QString>("hooks");
    QTest::addColumn<QString>("message");

    // Every click on the groups first calls StopAutoRead. Display reads and writes also mark the
    // display pending before the request goes out.
    QTest::newRow("display read") << "click ButtonCoLed" << withCrc("01 03 00 01 00 01")
                                  << "stop pending send"
                                  << "";
    QTest::newRow("display write 456 modes 2,0,1")
        << "item Combo1cyfra 2; item Combo3cyfra 1; text EditCyfra 456; click ButtonUstawCyfra"
        << golden::kWriteDisplay << "stop pending send"
        << "";
    // 123 with all modes 0 writes hi 00 and lo 0x7B; this frame already includes its CRC.
    QTest::newRow("display write 123 modes 0")
        << "text EditCyfra 123; click ButtonUstawCyfra"
        << QByteArray::fromHex("01 10 00 01 00 01 02 00 7B E7 A2") << "stop pending send"
        << "";
    // An emptied box follows the exit rule, which turns it into 1, so the write sends 1.
    QTest::newRow("display write of an emptied box writes 1")
        << "text EditCyfra ; click ButtonUstawCyfra" << withCrc("01 10 00 01 00 01 02 00 01")
        << "stop pending send"
        << "";
    // The read answer 07 FF leaves 1023, with mode 1 in the first place, in the box and the
    // combos. The next write sends the same two bytes back, and the answer adds "fresh" between
    // the two clicks.
    QTest::newRow("display write of 1023 left by a read")
        << "click ButtonCoLed; answer 01 03 02 07 FF; click ButtonUstawCyfra"
        << withCrc("01 03 00 01 00 01") + withCrc("01 10 00 01 00 01 02 07 FF")
        << "stop pending send fresh stop pending send"
        << "";
    // Blanks left in the box by a status block still parse as 5. Mode 3 for the second digit sets
    // bits 4-5 of the high byte, giving 0x30.
    QTest::newRow("display write of blanks and 5 left by a status block")
        << "set EditCyfra   5; item Combo2cyfra 3; click ButtonUstawCyfra"
        << withCrc("01 10 00 01 00 01 02 30 05") << "stop pending send"
        << "";
    // A dash cannot be written as a number, so the write stops after StopAutoRead and reports the
    // range message.
    QTest::newRow("display write of a dash left by a status block sends nothing")
        << "set EditCyfra -12; click ButtonUstawCyfra" << QByteArray() << "stop"
        << QStringLiteral("E:Liczba na wyświetlaczu musi być liczbą całkowitą od 0 do 1023.");
    QTest::newRow("display write without a digit mode")
        << "item Combo2cyfra -1; text EditCyfra 5; click ButtonUstawCyfra" << QByteArray() << "stop"
        << QStringLiteral("E:Wybierz tryb każdej z trzech cyfr.");
    QTest::newRow("display write with a typed mode that is no item")
        << "edit Combo3cyfra xyz; text EditCyfra 5; click ButtonUstawCyfra" << QByteArray()
        << "stop" << QStringLiteral("E:Wybierz tryb każdej z trzech cyfr.");
    // P1 clicked once is lime (1), P2 and P8 clicked twice are red (2), and the rest stay grey
    // (0). Each panel click also stops auto-read.
    QTest::newRow("LEDs 1,2,0,0,0,0,0,2")
        << "click P1; click P2; click P2; click P8; click P8; click Button7" << golden::kWriteLeds
        << "stop stop stop stop stop stop send"
        << "";
    // PK1 alone sets bit 0 of the outputs word.
    QTest::newRow("outputs PK1") << "click PanelPK1; click Button8"
                                 << QByteArray::fromHex("01 10 00 03 00 01 02 00 01 67 A3")
                                 << "stop stop send"
                                 << "";
    QTest::newRow("outputs both") << "click PanelPK1; click PanelPK2; click Button8"
                                  << golden::kWriteOutputs << "stop stop stop send"
                                  << "";
    // The second click turns PK2 back off, so both bits are clear.
    QTest::newRow("outputs PK2 on and off")
        << "click PanelPK2; click PanelPK2; click Button8" << withCrc("01 10 00 03 00 01 02 00 00")
        << "stop stop stop send"
        << "";
    QTest::newRow("inputs read") << "click Button9" << golden::kReadInputs << "stop send"
                                 << "";
    QTest::newRow("vacuum read") << "click Button5" << withCrc("01 03 00 08 00 01") << "stop send"
                                 << "";
    // The pulse write clamps to 255, the most one byte holds.
    QTest::newRow("vacuum write 300 becomes 255")
        << "text EditOdkurzacz 300; click Button6" << withCrc("01 10 00 08 00 01 02 00 FF")
        << "stop send"
        << "";
    // With nothing typed, the box's starting 60 (0x3C) is written.
    QTest::newRow("vacuum write 60")
        << "click Button6" << withCrc("01 10 00 08 00 01 02 00 3C") << "stop send"
        << "";
    QTest::newRow("dispenser read")
        << "click Button10" << withCrc("01 03 00 09 00 01") << "stop send"
        << "";
    QTest::newRow("dispenser write of an emptied box writes 1")
        << "text EditDozownik ; click Button11" << withCrc("01 10 00 09 00 01 02 00 01")
        << "stop send"
        << "";
    QTest::newRow("dispenser write 0") << "text EditDozownik 0; click Button11"
                                       << withCrc("01 10 00 09 00 01 02 00 00") << "stop send"
                                       << "";
    QTest::newRow("version and mode read")
        << "click Button13" << golden::kReadVersion << "stop send"
        << "";
    // The mode combo's index sets the value written to register 0x64: item 2 writes 8 and item 1
    // writes 4.
    QTest::newRow("mode Dozownik writes 8") << "item ComboTryb 2; click Button12"
                                            << withCrc("01 10 00 64 00 01 02 00 08") << "stop send"
                                            << "";
    QTest::newRow("mode Odkurzacz writes 4") << "item ComboTryb 1; click Button12"
                                             << withCrc("01 10 00 64 00 01 02 00 04") << "stop send"
                                             << "";
    // The combo starts with no item chosen, and text typed into it that matches no item counts as
    // none.
    QTest::newRow("mode without an item sends nothing")
        << "click Button12" << QByteArray() << "stop" << QStringLiteral("E:Wybierz tryb pracy.");
    QTest::newRow("mode typed as text sends nothing")
        << "item ComboTryb 1; edit ComboTryb Odkurz; click Button12" << QByteArray() << "stop"
        << QStringLiteral("E:Wybierz tryb pracy.");
    // Reset writes 1 to the same register, and the window is then told to go to the disconnected
    // state.
    QTest::newRow("reset, then the disconnected state")
        << "click Button3" << withCrc("01 10 00 64 00 01 02 00 01") << "stop send disconnect"
        << "";
    // The address box sets the first byte of the next frame: 300 clamps to 255, 0 is kept, and an
    // emptied box becomes 1.
    QTest::newRow("address 300 becomes 255")
        << "text EditAdr 300; click Button9" << withCrc("FF 03 00 04 00 01") << "stop send"
        << "";
    QTest::newRow("address 0 is kept")
        << "text EditAdr 0; click Button9" << withCrc("00 03 00 04 00 01") << "stop send"
        << "";
    QTest::newRow("address emptied becomes 1") << "text EditAdr 7; text EditAdr ; click Button9"
                                               << withCrc("01 03 00 04 00 01") << "stop send"
                                               << "";
}

// A new Rig is built for each row, so every row starts from a fresh window, port and session.
void TestDeviceGroups::frames() {
    QFETCH(QString, script);
    QFETCH(QByteArray, frame);
    QFETCH(QString, hooks);
    QFETCH(QString, message);

    Rig rig;
    QVERIFY(rig.active);
    // The script must run through with no failure text.
    QCOMPARE(rig.script.run(script), QString());
    QCOMPARE(rig.wire(), spaced(frame));
    QCOMPARE(rig.hooks.calls.join(u' '), hooks);
    QCOMPARE(rig.messages.events.join(u'|'), message);
}

// Each row runs a script, injects one answer and checks what the window shows. The hooks column
// counts only the calls the answer causes.
void TestDeviceGroups::answers_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("answer");
    // "Name=text" for boxes and labels, "Name#index" for combo boxes,
    // "Name~colour" for panels and pulse boxes.
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("hooks"); // after the request went out

    // The inputs answer 01 81 colours FAB, IN1 and IN8 red and leaves the LED panels grey.
    QTest::newRow("inputs FAB, IN1, IN8")
        << "click Button9" << golden::kInputs0181
        << QStringList{"PanelFAB~red", "IN1~red", "IN2~lime", "IN7~lime", "IN8~red", "P1~grey"}
        << "";
    QTest::newRow("inputs FAB high byte 3 is lime")
        << "click Button9" << withCrc("01 03 02 03 00") << QStringList{"PanelFAB~lime", "IN1~lime"}
        << "";
    // 0x29C8 is 456 with modes 2, 2 and 0. A single read fills the box and sets all three combos,
    // then marks the display fresh.
    QTest::newRow("display 456 single read")
        << "click ButtonCoLed" << withCrc("01 03 02 29 C8")
        << QStringList{"EditCyfra=456", "Combo1cyfra#2", "Combo2cyfra#2", "Combo3cyfra#0"}
        << "fresh";
    QTest::newRow("display 1023 in full") << "click ButtonCoLed" << withCrc("01 03 02 03 FF")
                                          << QStringList{"EditCyfra=1023"} << "fresh";
    // A single read pads the number to three figures.
    QTest::newRow("display 5") << "click ButtonCoLed" << withCrc("01 03 02 00 05")
                               << QStringList{"EditCyfra=005", "Combo1cyfra#0"} << "fresh";
    // An answered pulse read turns the box from grey back to the window colour.
    QTest::newRow("vacuum 42") << "click Button5" << withCrc("01 03 02 00 2A")
                               << QStringList{"EditOdkurzacz=42", "EditOdkurzacz~window"} << "";
    // No answer is injected, so the box keeps its starting 60 and stays grey.
    QTest::newRow("vacuum unanswered stays grey")
        << "click Button5" << QByteArray() << QStringList{"EditOdkurzacz=60", "EditOdkurzacz~grey"}
        << "";
    QTest::newRow("dispenser 7") << "click Button10" << withCrc("01 03 02 00 07")
                                 << QStringList{"EditDozownik=7", "EditOdkurzacz=60"} << "";
    // Mode byte 7 is Unknown, so the combo loses its earlier choice and shows no text, while the
    // version still goes to the hook.
    QTest::newRow("version 0.05, mode 7 selects nothing")
        << "item ComboTryb 1; click Button13" << withCrc("01 03 02 05 07")
        << QStringList{"Labelfirmware=0.05", "ComboTryb#-1", "ComboTryb="} << "version 0.05";
    QTest::newRow("version 1.23, Dozownik")
        << "click Button13" << withCrc("01 03 02 7B 02")
        << QStringList{"Labelfirmware=1.23", "ComboTryb#2"} << "version 1.23";
    // A write acknowledgement only marks the display fresh. The clicked P1 stays lime, the display
    // box stays empty and FAB stays grey.
    QTest::newRow("write answer only refreshes the display")
        << "click P1; click Button7" << withCrc("01 10 00 02 00 01")
        << QStringList{"P1~lime", "EditCyfra=", "PanelFAB~grey"} << "fresh";
    // 0x83 is an exception answer, so nothing is shown and no hook is called.
    QTest::newRow("exception answer changes nothing")
        << "click ButtonCoLed" << withCrc("01 83 02") << QStringList{"EditCyfra=", "Combo1cyfra#0"}
        << "";
    // Address 02 differs from the session's 1, so the answer is not taken.
    QTest::newRow("answer of another address is not taken")
        << "click Button9" << withCrc("02 03 02 01 81") << QStringList{"PanelFAB~grey", "IN1~grey"}
        << "";
}

void TestDeviceGroups::answers() {
    QFETCH(QString, script);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, shown);
    QFETCH(QString, hooks);

    Rig rig;
    QVERIFY(rig.active);
    QCOMPARE(rig.script.run(script), QString());
    // Clearing here leaves only the calls that the answer causes.
    rig.hooks.calls.clear();
    // An empty answer column means the request stays unanswered.
    if (!answer.isEmpty())
        rig.port.inject(answer);
    QCOMPARE(rig.script.check(shown), QString());
    QCOMPARE(rig.hooks.calls.join(u' '), hooks);
}

void TestDeviceGroups::pulseReadsInTurn() {
    // Both reads at once: each answer still lands in its own box.
    Rig rig;
    QVERIFY(rig.active);
    QCOMPARE(rig.script.run("click Button5; click Button10"), QString());
    // Only the vacuum read is on the wire. The dispenser read waits for its answer, and both boxes
    // stay grey in the meantime.
    QCOMPARE(rig.port.written.size(), 1);
    QCOMPARE(boxColour(rig.w("EditOdkurzacz")), kGrey);
    QCOMPARE(boxColour(rig.w("EditDozownik")), kGrey);
    rig.port.inject(withCrc("01 03 02 00 1E"));
    QCOMPARE(rig.w<QLineEdit>("EditOdkurzacz")->text(), QStringLiteral("30"));
    // The vacuum answer lets the waiting dispenser read go out.
    QCOMPARE(rig.port.written.size(), 2);
    QCOMPARE(rig.port.written[1], withCrc("01 03 00 09 00 01"));
    rig.port.inject(withCrc("01 03 02 00 2D"));
    QCOMPARE(rig.w<QLineEdit>("EditDozownik")->text(), QStringLiteral("45"));
    QCOMPARE(rig.w<QLineEdit>("EditOdkurzacz")->text(), QStringLiteral("30"));
    // Each box leaves grey once its own answer has landed.
    QCOMPARE(boxColour(rig.w("EditOdkurzacz")), systemWindowColour());
    QCOMPARE(boxColour(rig.w("EditDozownik")), systemWindowColour());
}

// The rows differ only in the board's answer delay. At 300 and 500 ms neither answer lands, so
// both boxes keep 7.
void TestDeviceGroups::pulseReadsOnASlowBoard_data() {
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<QString>("vacuum");
    QTest::addColumn<QString>("dispenser");
    // The boxes hold 7 before the reads; the board holds 11 and 22.
    QTest::newRow("quick board") << 30 << "11"
                                 << "22";
    QTest::newRow("answers after the time-out") << 300 << "7"
                                                << "7";
    QTest::newRow("answers at 2.5 times the time-out") << 500 << "7"
                                                       << "7";
}

void TestDeviceGroups::pulseReadsOnASlowBoard() {
    // "Odczyt" of the vacuum pulse, 20 ms later "Odczyt" of the dispenser pulse:
    // a late answer of the first read must never land in the second one's box.
    QFETCH(int, latencyMs);
    QFETCH(QString, vacuum);
    QFETCH(QString, dispenser);
    Rig rig;
    QVERIFY(rig.active);
    // The simulated board holds 11 and 22 in the two pulse registers and answers after the row's
    // delay.
    SimSettings settings;
    settings.answerDelayMs = latencyMs;
    BoardSimulator board(settings);
    board.setReg(8, 11);
    board.setReg(9, 22);
    SimulatedLine line(rig.port, rig.clock, board);
    // Both boxes start at 7, so a row can tell whether an answer landed.
    rig.w<QLineEdit>("EditOdkurzacz")->setText(QStringLiteral("7"));
    rig.w<QLineEdit>("EditDozownik")->setText(QStringLiteral("7"));

    QCOMPARE(rig.script.run("click Button5"), QString());
    // Lets the simulated line take the vacuum read before the clock moves on.
    line.exchange();
    rig.clock.advance(20);
    QCOMPARE(rig.script.run("click Button10"), QString());
    // Three seconds in 1 ms steps. Each step moves bytes both ways, advances the fake clock and
    // polls the link, so the link can act on the time that has passed.
    for (int ms = 0; ms < 3000; ++ms) {
        line.exchange();
        rig.clock.advance(1);
        rig.link.poll();
    }
    QCOMPARE(rig.w<QLineEdit>("EditOdkurzacz")->text(), vacuum);
    QCOMPARE(rig.w<QLineEdit>("EditDozownik")->text(), dispenser);
}

void TestDeviceGroups::lateAnsweredCommandIsReported_data() {
    QTest::addColumn<int>("latencyMs"); // -1: the board carries it out and keeps silent
    QTest::addColumn<bool>("reported");
    // 120 ms is inside the 200 ms time-out; 330 and 590 ms fall after it, where a late answer is
    // reported.
    QTest::newRow("in time") << 120 << false;
    QTest::newRow("after the time-out, in the late window") << 330 << true;
    QTest::newRow("at the end of the late window") << 590 << true;
    QTest::newRow("no answer") << -1 << false;
}

void TestDeviceGroups::lateAnsweredCommandIsReported() {
    // "Zapis" of the vacuum pulse with the window's 200 ms time-out: an answer
    // in the late window says the board carried the command out.
    QFETCH(int, latencyMs);
    QFETCH(bool, reported);
    Rig rig;
    QVERIFY(rig.active);
    SimSettings settings;
    // A negative row value becomes zero delay with a silent board, so the write is carried out but
    // never answered.
    settings.answerDelayMs = std::max(latencyMs, 0);
    settings.silent = latencyMs < 0;
    BoardSimulator board(settings);
    SimulatedLine line(rig.port, rig.clock, board);
    // 45 is the value the board must end up holding.
    rig.w<QLineEdit>("EditOdkurzacz")->setText(QStringLiteral("45"));
    QCOMPARE(rig.script.run("click Button6"), QString());
    // Two seconds of 1 ms steps, polling the session, so any late answer has time to arrive and be
    // handled.
    for (int ms = 0; ms < 2000; ++ms) {
        line.exchange();
        rig.clock.advance(1);
        rig.session.poll();
    }
    // Delivers events posted during the loop, so any message they raise reaches the sink before
    // the check.
    QCoreApplication::sendPostedEvents();
    // In every row the board carried out the write, whether it answered or not.
    QCOMPARE(board.reg(Register::VacuumPulse), 45);
    // The expected warning is the "W:" prefix plus lateCommandText, built from the delay, the 200
    // ms time-out and suggestedTimeoutMs of the delay.
    const QStringList expected{QStringLiteral("W:") +
                               lateCommandText(latencyMs, 200, suggestedTimeoutMs(latencyMs))};
    QCOMPARE(rig.messages.events, reported ? expected : QStringList{});
}

void TestDeviceGroups::ledPanelCycle() {
    Rig rig;
    QVERIFY(rig.active);
    QWidget *p1 = rig.w("P1");
    QStringList colours;
    QList<LedLight> chosen;
    // Each click moves P1 one step, grey to lime to red to grey, and ledsToWrite follows with
    // Green, Red, Off.
    for (int click = 0; click < 3; ++click) {
        QTest::mouseClick(p1, Qt::LeftButton);
        colours << colourName(panelColour(p1));
        chosen << rig.groups->ledsToWrite()[0];
    }
    QCOMPARE(colours, (QStringList{"lime", "red", "grey"}));
    QCOMPARE(chosen, (QList<LedLight>{LedLight::Green, LedLight::Red, LedLight::Off}));

    // A status block turns P1 red and leaves P2 (field 3) as it was shown;
    // what the board told replaces the choices, and a click goes on from it.
    QTest::mouseClick(rig.w("P2"), Qt::LeftButton); // lime
    // The injected block's LED word 0x000E sets P1 to 2 (red), P2 to 3 (unchanged) and P3 to 0
    // (grey).
    rig.groups->showWhenAnswered(rig.session.readStatus());
    QByteArray block = QByteArray::fromHex("0E 00 05 00 0E 00 00 00 00 00 00 00 00 00 00");
    rig.port.inject(withCrc(QStringLiteral("01 03 ") + QString::fromLatin1(block.toHex(' '))));
    QCOMPARE(colourName(panelColour(p1)), QStringLiteral("red"));
    QCOMPARE(colourName(panelColour(rig.w("P2"))), QStringLiteral("lime"));
    QCOMPARE(colourName(panelColour(rig.w("P3"))), QStringLiteral("grey"));
    QCOMPARE(rig.groups->ledsToWrite()[0], LedLight::Red);
    QCOMPARE(rig.groups->ledsToWrite()[1], LedLight::Off); // unchanged is never written back
    // The cycle goes on from the board's red, so the next click gives grey; P3 goes from grey to
    // lime.
    QTest::mouseClick(p1, Qt::LeftButton);
    QCOMPARE(colourName(panelColour(p1)), QStringLiteral("grey"));
    QTest::mouseClick(rig.w("P3"), Qt::LeftButton);
    QCOMPARE(colourName(panelColour(rig.w("P3"))), QStringLiteral("lime"));
    rig.port.written.clear();
    QTest::mouseClick(rig.w("Button7"), Qt::LeftButton);
    // Only P3's lime is written, as 1 in bits 4-5, which is 0x10. P2's lime came from an unchanged
    // field, so it is written as Off.
    QCOMPARE(rig.wire(), spaced(withCrc("01 10 00 02 00 01 02 00 10")));

    // Refused: the board keeps what it held, and so do the panels.
    rig.port.inject(withCrc("01 90 04"));
    // 0x90 is the exception answer to the write (function 16 with the high bit set), so the panels
    // and choices return to what the status block showed.
    QCOMPARE(colourName(panelColour(p1)), QStringLiteral("red"));
    QCOMPARE(colourName(panelColour(rig.w("P3"))), QStringLiteral("grey"));
    QCOMPARE(rig.groups->ledsToWrite()[2], LedLight::Off);
}

void TestDeviceGroups::outputPanelGoesOnFromTheBoard() {
    Rig rig;
    QVERIFY(rig.active);
    // A status block shows PK1 and PK2 on (red): a click turns PK1 off.
    rig.groups->showWhenAnswered(rig.session.readStatus());
    // The outputs word 00 03 is the third word, so PK1 and PK2 are on and shown red.
    rig.port.inject(withCrc("01 03 0E 00 00 00 00 00 03 00 00 00 00 00 00 00 00"));
    QCOMPARE(colourName(panelColour(rig.w("PanelPK1"))), QStringLiteral("red"));
    QTest::mouseClick(rig.w("PanelPK1"), Qt::LeftButton);
    // The choice starts from the board's state, so one click on PK1 leaves {false, true}.
    QCOMPARE(rig.groups->outputsToWrite(), (std::array<bool, kOutputCount>{false, true}));
    QCOMPARE(colourName(panelColour(rig.w("PanelPK1"))), QStringLiteral("lime"));
    // A right click is no click.
    QTest::mouseClick(rig.w("PanelPK2"), Qt::RightButton);
    QCOMPARE(rig.groups->outputsToWrite(), (std::array<bool, kOutputCount>{false, true}));
    rig.port.written.clear();
    QTest::mouseClick(rig.w("Button8"), Qt::LeftButton);
    // Only PK2 is left, and its bit 1 gives 0x0002.
    QCOMPARE(rig.wire(), spaced(withCrc("01 10 00 03 00 01 02 00 02")));
    // Acknowledged: the board holds it now.
    rig.port.inject(withCrc("01 10 00 03 00 01"));
    // After the acknowledgement the session marks the outputs as Written, and the panels keep
    // showing the choices.
    QCOMPARE(rig.session.state().outputs().origin, FieldOrigin::Written);
    QCOMPARE(colourName(panelColour(rig.w("PanelPK1"))), QStringLiteral("lime"));
    QCOMPARE(colourName(panelColour(rig.w("PanelPK2"))), QStringLiteral("red"));
}

// Rows type key by key. The number boxes keep digits only, three at most, while ACP accepts any
// text.
void TestDeviceGroups::typedKeys_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");

    QTest::newRow("letters, minus, space ignored") << "EditOdkurzacz"
                                                   << "a1-2 b3"
                                                   << "123";
    QTest::newRow("three characters at most") << "EditDozownik"
                                              << "12345"
                                              << "123";
    QTest::newRow("display box stops at three") << "EditCyfra"
                                                << "9876"
                                                << "987";
    QTest::newRow("address box") << "EditAdr"
                                 << "x2+5"
                                 << "25";
    QTest::newRow("impulse counts take anything") << "ACP"
                                                  << "ab"
                                                  << "ab";
}

void TestDeviceGroups::typedKeys() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QString, text);

    Rig rig;
    QVERIFY(rig.active);
    auto *edit = rig.w<QLineEdit>(box);
    edit->clear();
    // keyClicks sends each character as its own key press, so the box's key filter sees every one.
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), text);
    // Backspace still works after filtering, and Return on a value inside the rule leaves it
    // unchanged.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), text.chopped(1));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(edit->text(), text.chopped(1));
}

// Each row runs twice, once leaving the box and once pressing Enter in it, and both must apply the
// same rule.
void TestDeviceGroups::exitRule_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enter"); // Enter in the box instead of leaving it
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("address");

    struct Row {
        const char *name;
        const char *box;
        const char *typed;
        const char *text;
        int address;
    };
    // The display, pulse and address boxes turn empty into 1, the pulse and address boxes clamp
    // above 255, and 0 is kept. The address column is the session address afterwards, which only
    // the address box changes.
    const Row rows[] = {
        {"display empty -> 1", "EditCyfra", "", "1", 1},
        {"display 999 kept", "EditCyfra", "999", "999", 1},
        {"display 0 kept", "EditCyfra", "0", "0", 1},
        {"vacuum empty -> 1", "EditOdkurzacz", "", "1", 1},
        {"vacuum 300 -> 255", "EditOdkurzacz", "300", "255", 1},
        {"vacuum 0 kept", "EditOdkurzacz", "0", "0", 1},
        {"dispenser 000 kept", "EditDozownik", "000", "000", 1},
        {"dispenser 300 -> 255", "EditDozownik", "300", "255", 1},
        {"address 300 -> 255", "EditAdr", "300", "255", 255},
        {"address empty -> 1", "EditAdr", "", "1", 1},
        {"address 0 kept", "EditAdr", "0", "0", 0},
        {"address 17", "EditAdr", "17", "17", 17},
    };
    for (const Row &row : rows) {
        for (const bool enter : {false, true}) {
            QTest::addRow("%s, %s", row.name, enter ? "Enter" : "left")
                << row.box << row.typed << enter << row.text << row.address;
        }
    }
}

void TestDeviceGroups::exitRule() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(bool, enter);
    QFETCH(QString, text);
    QFETCH(int, address);

    Rig rig;
    QVERIFY(rig.active);
    // A known starting address, so rows for the other boxes can check that it stayed 1.
    rig.session.setAddress(1);
    auto *edit = rig.w<QLineEdit>(box);
    if (enter) {
        edit->setFocus(Qt::TabFocusReason);
        edit->clear();
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        // Enter applies the rule without moving focus out of the box.
        QCOMPARE(QApplication::focusWidget(), edit);
    } else {
        QCOMPARE(rig.script.run(QStringLiteral("text %1 %2").arg(box, typed)), QString());
    }
    QCOMPARE(edit->text(), text);
    QCOMPARE(rig.session.address(), address);
    // Applying the rule never sends anything.
    QVERIFY(rig.port.written.isEmpty());
}

void TestDeviceGroups::notANumber() {
    // A pasted text that is no number ends the handler with the conversion error.
    Rig rig;
    QVERIFY(rig.active);
    // Takes the last hook call off the log, so each check sees only the error from the handler
    // just run.
    const auto endsWithError = [&rig](const QString &text) {
        const QString last = rig.hooks.calls.isEmpty() ? QString() : rig.hooks.calls.takeLast();
        return last == QStringLiteral("error '%1' is not a valid integer value").arg(text);
    };
    // setText goes round the key filter, so the handlers get text the filter would have stopped.
    rig.w<QLineEdit>("EditCyfra")->setText(QStringLiteral("1 3"));
    rig.groups->writeDisplay();
    QVERIFY(endsWithError("1 3"));
    rig.w<QLineEdit>("EditOdkurzacz")->setText(QStringLiteral("6a"));
    rig.groups->writeVacuumPulse();
    QVERIFY(endsWithError("6a"));
    // Tidying meets the same conversion error and leaves the text as it was.
    rig.groups->tidyVacuumPulse();
    QVERIFY(endsWithError("6a"));
    QCOMPARE(rig.w<QLineEdit>("EditOdkurzacz")->text(), QStringLiteral("6a"));
    rig.session.setAddress(7);
    rig.w<QLineEdit>("EditAdr")->setText(QStringLiteral("x"));
    // The address handler fails as well, so the session keeps address 7.
    rig.groups->useTypedAddress();
    QVERIFY(endsWithError("x"));
    QCOMPARE(rig.session.address(), 7);
    // A conversion error goes only through the reportError hook: nothing is sent and no message is
    // shown.
    QVERIFY(rig.port.written.isEmpty());
    QVERIFY(rig.messages.events.isEmpty());
}

// For the pulse boxes the write sends nothing. The address row reads inputs to show which address
// is used.
void TestDeviceGroups::pastedNegative_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("frame"); // empty: nothing sent

    QTest::newRow("vacuum, Zapis") << "EditOdkurzacz"
                                   << "Button6" << QByteArray();
    QTest::newRow("dispenser, Zapis") << "EditDozownik"
                                      << "Button11" << QByteArray();
    // The address stays the one before the paste: the read goes to 7, not to 255.
    QTest::newRow("address, then a read") << "EditAdr"
                                          << "Button9" << withCrc("07 03 00 04 00 01");
}

void TestDeviceGroups::pastedNegative() {
    QFETCH(QString, box);
    QFETCH(QString, button);
    QFETCH(QByteArray, frame);

    Rig rig;
    QVERIFY(rig.active);
    rig.session.setAddress(7);
    auto *edit = rig.w<QLineEdit>(box);
    edit->setFocus(Qt::TabFocusReason);
    edit->selectAll();
    // Pasting goes round the key filter, so "-1" reaches the box.
    QApplication::clipboard()->setText(QStringLiteral("-1"));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), QStringLiteral("-1"));
    // Leaving the box runs its rule. The rule fails on "-1" and reports the conversion error
    // without touching the text or the address.
    rig.script.leave();
    QCOMPARE(rig.hooks.calls.join(u' '), QStringLiteral("error '-1' is not a valid integer value"));
    QCOMPARE(edit->text(), QStringLiteral("-1"));
    QCOMPARE(rig.session.address(), 7);
    // The button's handler meets the same text: the pulse writes send nothing, and the read goes
    // to address 7.
    QTest::mouseClick(rig.w(button), Qt::LeftButton);
    QCOMPARE(rig.wire(), spaced(frame));
    QCOMPARE(rig.session.address(), 7);
}

// Every box is tried with Ctrl, with Alt, and with both held.
void TestDeviceGroups::keysWithCtrlOrAlt_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("frame");

    struct Box {
        const char *name;
        const char *button;
        QByteArray frame; // what the button sends for a box holding 5
    };
    const Box boxes[] = {
        {"EditOdkurzacz", "Button6", withCrc("01 10 00 08 00 01 02 00 05")},
        {"EditDozownik", "Button11", withCrc("01 10 00 09 00 01 02 00 05")},
        {"EditCyfra", "ButtonUstawCyfra", withCrc("01 10 00 01 00 01 02 00 05")},
        {"EditAdr", "Button9", withCrc("05 03 00 04 00 01")},
    };
    struct Held {
        const char *name;
        Qt::KeyboardModifiers modifiers;
    };
    // On Windows AltGr arrives as Ctrl+Alt.
    const Held helds[] = {{"Ctrl", Qt::ControlModifier},
                          {"Alt", Qt::AltModifier},
                          {"Ctrl+Alt", Qt::ControlModifier | Qt::AltModifier}};
    for (const Box &b : boxes) {
        for (const Held &h : helds) {
            QTest::addRow("%s, %s", b.name, h.name)
                << b.name << int(h.modifiers) << b.button << b.frame;
        }
    }
}

void TestDeviceGroups::keysWithCtrlOrAlt() {
    QFETCH(QString, box);
    QFETCH(int, modifiers);
    QFETCH(QString, button);
    QFETCH(QByteArray, frame);

    Rig rig;
    QVERIFY(rig.active);
    auto *edit = rig.w<QLineEdit>(box);
    edit->setFocus(Qt::TabFocusReason);
    edit->clear();
    const auto held = Qt::KeyboardModifiers::fromInt(modifiers);
    // Keys typed with Ctrl or Alt held are dropped, digits and signs alike, so of these four
    // presses only the plain 5 stays.
    QTest::keyClick(edit, '-', held);
    QTest::keyClick(edit, '7', held);
    QTest::keyClick(edit, '5');
    QTest::keyClick(edit, '+', held);
    QCOMPARE(edit->text(), QStringLiteral("5"));
    // Leaving the box runs the exit rule, which keeps 5.
    rig.script.leave();
    QTest::mouseClick(rig.w(button), Qt::LeftButton);
    QCOMPARE(rig.wire(), spaced(frame));
    // 5 is valid in every box, so no conversion error is reported.
    QVERIFY(!rig.hooks.calls.join(u' ').contains(QStringLiteral("error")));
}

void TestDeviceGroups::addressDialog() {
    Rig rig;
    QVERIFY(rig.active);
    QCOMPARE(rig.script.run("text EditAdr 7"), QString());
    QCOMPARE(rig.session.address(), 7);
    // withAddressDialog runs the lambda with the address dialog open and reports whether that
    // worked.
    QVERIFY(withAddressDialog(&rig.root, [&](TFAdres *dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Zmien Adres"));
        auto *current = dialog->findChild<QLineEdit *>(QStringLiteral("EditAdres"));
        auto *fresh = dialog->findChild<QLineEdit *>(QStringLiteral("EditNAdres"));
        // The current-address box shows the session address, and the new-address box starts at 2.
        QCOMPARE(current->text(), QStringLiteral("7"));
        QCOMPARE(fresh->text(), QStringLiteral("2"));
        // "Aktualny adres" does not decide where the command goes; it follows the rule.
        current->setFocus(Qt::TabFocusReason);
        current->clear();
        // The filter drops the 'a', leaving 300, which leaving the box clamps to 255.
        QTest::keyClicks(current, "3a00");
        fresh->setFocus(Qt::TabFocusReason);
        QCOMPARE(current->text(), QStringLiteral("255"));
        // An emptied new-address box becomes 2 on leaving, not 1 as in the window's boxes.
        fresh->clear();
        dialog->findChild<QPushButton *>(QStringLiteral("Button1"))->setFocus(Qt::TabFocusReason);
        QCOMPARE(fresh->text(), QStringLiteral("2"));
        fresh->setText(QStringLiteral("9"));
        // The click sends the address change and closes the dialog.
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("Button1")),
                          Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
    }));
    // The frame goes to session address 7, not to the 255 in the current-address box. The new
    // address 9 is the high data byte.
    QCOMPARE(rig.wire(), spaced(withCrc("07 10 00 64 00 01 02 09 02")));
    QCOMPARE(rig.w<QLineEdit>("EditAdr")->text(), QStringLiteral("7"));
    QCOMPARE(rig.session.address(), 7);
    // Only StopAutoRead and the send reach the hooks. The window's address box and the session
    // keep 7.
    QCOMPARE(rig.hooks.calls.join(u' '), QStringLiteral("stop send"));
}

void TestDeviceGroups::addressDialogEnterAtOnce() {
    Rig rig;
    QVERIFY(rig.active);
    QCOMPARE(rig.script.run("text EditAdr 7"), QString());
    QVERIFY(withAddressDialog(&rig.root, [&](TFAdres *dialog) {
        auto *button = dialog->findChild<QPushButton *>(QStringLiteral("Button1"));
        // The change button has focus when the dialog opens, so Return at once sends the starting
        // new address 2.
        QCOMPARE(dialog->focusWidget(), button);
        QTest::keyClick(button, Qt::Key_Return);
    }));
    QCOMPARE(rig.wire(), spaced(withCrc("07 10 00 64 00 01 02 02 02")));
}

// Each row gives the text typed, what Enter turns it into, and the frame the later click sends.
void TestDeviceGroups::addressDialogEnterInNewAddress_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text"); // after Enter
    QTest::addColumn<QString>("frame");

    QTest::newRow("300 -> 255") << "300"
                                << "255"
                                << "07 10 00 64 00 01 02 FF 02";
    QTest::newRow("empty -> 2") << ""
                                << "2"
                                << "07 10 00 64 00 01 02 02 02";
    QTest::newRow("9 kept") << "9"
                            << "9"
                            << "07 10 00 64 00 01 02 09 02";
}

void TestDeviceGroups::addressDialogEnterInNewAddress() {
    // Enter applies the box's rule and sends nothing; "Zmień adres" is no
    // default button. Its click then sends what the box shows.
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(QString, frame);

    Rig rig;
    QVERIFY(rig.active);
    QCOMPARE(rig.script.run("text EditAdr 7"), QString());
    QVERIFY(withAddressDialog(&rig.root, [&](TFAdres *dialog) {
        auto *fresh = dialog->findChild<QLineEdit *>(QStringLiteral("EditNAdres"));
        auto *button = dialog->findChild<QPushButton *>(QStringLiteral("Button1"));
        fresh->setFocus(Qt::TabFocusReason);
        fresh->clear();
        QTest::keyClicks(fresh, typed);
        QTest::keyClick(fresh, Qt::Key_Return);
        // Enter applies the rule and keeps the dialog open without sending.
        QVERIFY(dialog->isVisible());
        QCOMPARE(fresh->text(), text);
        // The button is not the default, so Enter in the box never presses it.
        QVERIFY(!button->isDefault());
        QVERIFY(rig.port.written.isEmpty());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
    }));
    QCOMPARE(rig.wire(), spaced(withCrc(frame)));
    QVERIFY(rig.messages.events.isEmpty());
}

void TestDeviceGroups::addressDialogClosedSendsNothing() {
    Rig rig;
    QVERIFY(rig.active);
    QVERIFY(withAddressDialog(&rig.root, [&](TFAdres *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("EditNAdres"))->setText(QStringLiteral("x"));
        // Watches the dialog's failed signal, to read the Error it carries.
        QSignalSpy failed(dialog, &TFAdres::failed);
        // "x" is no number, so sending fails with one conversion error and the dialog stays open.
        dialog->sendNewAddress();
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].value<Error>().kind, Error::Kind::Conversion);
        QCOMPARE(failed[0][0].value<Error>().text,
                 QStringLiteral("'x' is not a valid integer value"));
        QVERIFY(dialog->isVisible());
        dialog->close();
    }));
    // Closing the dialog after the failure sends nothing.
    QVERIFY(rig.port.written.isEmpty());
}

// QTEST_MAIN builds a QApplication, which the window, focus and clipboard need; the other tests
// here use the appless form.
QTEST_MAIN(TestDeviceGroups)
#include "tst_devicegroups.moc"
