// The device groups of the real main window against the simulated board on a
// pseudo-terminal: each control's frame as the board receives it, the board's
// registers after a write, and the answer on the controls.
#include "goldenframes.h"
#include "devicescript.h"
#include "windowonsimulator.h"

#include "link/modbuslink.h"

#include <QApplication>
#include <QSignalSpy>

using namespace qvd;
using namespace devicetest;

namespace {

// Drives the real main window against a simulated board on a pseudo-terminal, with kWaitMs as the
// limit for every wait. SimRig starts the window, waits until it is active and connected, and
// gives it to a Script that clicks, types and picks items by object name. Each row of controls
// presets board registers, runs a script, then checks four things in turn: the frames the host
// received, the controls once the link is idle, the board's state, and that no message appeared.
// The other two tests check that Button3 sends one write and then closes the port, and that a
// non-number in a box stops its handler without sending anything.
constexpr int kWaitMs = WindowOnSimulator::kWaitMs;

// The window active and connected, its controls driven by script.
struct SimRig : WindowOnSimulator {
    // Returns false at the first step that fails, so the test reports the host's error instead of
    // running a script on a window that is not ready.
    bool start() {
        if (!WindowOnSimulator::start())
            return false;
        // The root is set before any script runs, so every control name in a script is looked up
        // under this window.
        script.root = window.get();
        window->activateWindow();
        // Fails the start if the window does not become active within QTest's default wait.
        if (!QTest::qWaitForWindowActive(window.get()))
            return false;
        // Connected once START's read of the version has been answered.
        return connectToBoard();
    }

    // Finds controls by object name under the window, so it is usable only after start has set its
    // root.
    Script script;
};

// "regN=HHHH", "address=N", "mode=N": the board's state.
QString boardMismatch(const BoardSimulator &board, const QStringList &items) {
    // Each item is "name=expected": the name is the text before the first '=' and the expected
    // value is everything after it. Returns a message for the first item that differs, or an empty
    // string when all match, so an empty list always passes.
    for (const QString &item : items) {
        const QString name = item.section(u'=', 0, 0);
        const QString expected = item.section(u'=', 1);
        QString actual;
        // The register number is decimal after "reg"; its value is printed as four zero-padded
        // upper-case hex figures, so register 3 holding 3 reads "0003".
        if (name.startsWith(u"reg"))
            actual = QStringLiteral("%1")
                         .arg(board.reg(name.mid(3).toUShort()), 4, 16, QLatin1Char('0'))
                         .toUpper();
        else if (name == u"address")
            actual = QString::number(board.address());
        else if (name == u"mode")
            actual = QString::number(board.mode());
        // An unknown name leaves actual empty, so it can match only an empty expected value.
        if (actual != expected)
            return QStringLiteral("%1: %2, expected %3").arg(name, actual, expected);
    }
    return {};
}

} // namespace

class TestDeviceGroupsSimulator : public QObject {
    Q_OBJECT
private slots:
    void controls_data();
    void controls();
    void resetDisconnects();
    void pastedTextIsNoNumber_data();
    void pastedTextIsNoNumber();
};

// Each row gives register presets, a script of steps separated by semicolons, the frames the board
// must receive in that order, the controls' expected state and the board's expected state.
void TestDeviceGroupsSimulator::controls_data() {
    QTest::addColumn<QStringList>("preset"); // board registers "N=HHHH" before the clicks
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("board");

    QTest::newRow("display write 456 modes 2,0,1")
        << QStringList{}
        << "item Combo1cyfra 2; item Combo3cyfra 1; text EditCyfra 456; click ButtonUstawCyfra"
        << QList<QByteArray>{golden::kWriteDisplay}
        << QStringList{"EditCyfra=456", "Combo1cyfra~window"} << QStringList{"reg1=49C8"};
    // A read needs no input in the script: the preset register value is what the controls must
    // show once the answer is handled.
    QTest::newRow("display read of dash, figure, blank")
        << QStringList{"1=847B"} << "click ButtonCoLed"
        << QList<QByteArray>{withCrc("01 03 00 01 00 01")}
        << QStringList{"EditCyfra=123", "Combo1cyfra#1", "Combo2cyfra#0", "Combo3cyfra#2",
                       "Combo3cyfra~window"}
        << QStringList{};
    QTest::newRow("LEDs 1,2,0,0,0,0,0,2")
        << QStringList{} << "click P1; click P2; click P2; click P8; click P8; click Button7"
        << QList<QByteArray>{golden::kWriteLeds}
        << QStringList{"P1~lime", "P2~red", "P3~grey", "P8~red"} << QStringList{"reg2=8009"};
    QTest::newRow("outputs both") << QStringList{}
                                  << "click PanelPK1; click PanelPK2; click Button8"
                                  << QList<QByteArray>{golden::kWriteOutputs}
                                  << QStringList{"PanelPK1~red", "PanelPK2~red"}
                                  << QStringList{"reg3=0003"};
    QTest::newRow("inputs read") << QStringList{"4=0181"} << "click Button9"
                                 << QList<QByteArray>{golden::kReadInputs}
                                 << QStringList{"PanelFAB~red", "IN1~red", "IN2~lime", "IN7~lime",
                                                "IN8~red"}
                                 << QStringList{};
    // The box takes 300, but the frame carries 00 FF and register 8 ends as 00FF. Setting the box
    // to 1 before the read shows that the 255 shown afterwards comes from the board's answer.
    QTest::newRow("vacuum write 300 as 255, read back")
        << QStringList{}
        << "text EditOdkurzacz 300; click Button6; set EditOdkurzacz 1; click Button5"
        << QList<QByteArray>{withCrc("01 10 00 08 00 01 02 00 FF"), withCrc("01 03 00 08 00 01")}
        << QStringList{"EditOdkurzacz=255", "EditOdkurzacz~window"} << QStringList{"reg8=00FF"};
    // The text step with nothing after the name empties the box; the preset 003C is overwritten
    // and the write carries 1.
    QTest::newRow("dispenser write of an emptied box")
        << QStringList{"9=003C"} << "text EditDozownik ; click Button11"
        << QList<QByteArray>{withCrc("01 10 00 09 00 01 02 00 01")} << QStringList{"EditDozownik=1"}
        << QStringList{"reg9=0001"};
    QTest::newRow("vacuum and dispenser read at once")
        << QStringList{"8=001E", "9=002D"} << "click Button5; click Button10"
        << QList<QByteArray>{withCrc("01 03 00 08 00 01"), withCrc("01 03 00 09 00 01")}
        << QStringList{"EditOdkurzacz=30", "EditDozownik=45", "EditOdkurzacz~window",
                       "EditDozownik~window"}
        << QStringList{};
    // The read back uses the version read frame; ComboTryb is first set to 0, and the answer must
    // put it back at 2.
    QTest::newRow("mode Dozownik written, read back")
        << QStringList{} << "item ComboTryb 2; click Button12; item ComboTryb 0; click Button13"
        << QList<QByteArray>{withCrc("01 10 00 64 00 01 02 00 08"), golden::kReadVersion}
        << QStringList{"ComboTryb#2", "ComboTryb=Dozownik", "Labelfirmware=0.04"}
        << QStringList{"mode=2"};
    // After the dialog the board answers at address 9, so the read that follows starts with 09.
    QTest::newRow("address dialog, then the new address")
        << QStringList{} << "dialog 9; item ComboTryb 1; text EditAdr 9; click Button13"
        << QList<QByteArray>{withCrc("01 10 00 64 00 01 02 09 02"), withCrc("09 03 00 64 00 01")}
        << QStringList{"EditAdr=9", "ComboTryb#0"} << QStringList{"address=9"};
}

void TestDeviceGroupsSimulator::controls() {
    QFETCH(QStringList, preset);
    QFETCH(QString, script);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, board);

    SimRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.host.errorString()));
    // The register number is decimal and the value hex: "9=003C" stores 60 in register 9. A
    // malformed value becomes 0 through toUShort.
    for (const QString &item : preset)
        rig.host.board().setReg(item.section(u'=', 0, 0).toUShort(),
                                item.section(u'=', 1).toUShort(nullptr, 16));
    // The spy starts after start and the presets, so the version read made while connecting is not
    // among the counted frames.
    QSignalSpy received(&rig.host, &SimulatorHost::frameReceived);

    QCOMPARE(rig.script.run(script), QString());
    // Waits until exactly as many frames have arrived as the row expects; each is then compared in
    // its spaced form, byte for byte and in order.
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), frames.size(), kWaitMs);
    for (qsizetype i = 0; i < frames.size(); ++i)
        QCOMPARE(spaced(received.at(i).first().toByteArray()), spaced(frames.at(i)));
    // The controls are checked only once the link reports idle; checking right after the frames
    // arrive could see the state before the last answer was handled.
    QTRY_VERIFY_WITH_TIMEOUT(rig.window->session().link().isIdle(), kWaitMs);
    QCOMPARE(rig.script.check(shown), QString());
    QCOMPARE(boardMismatch(rig.host.board(), board), QString());
    // Any message or beep during the row fails it.
    QCOMPARE(rig.messages.events, QStringList{});
}

void TestDeviceGroupsSimulator::resetDisconnects() {
    SimRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.host.errorString()));
    QSignalSpy received(&rig.host, &SimulatorHost::frameReceived);
    // Button3 disconnects at once: the window is no longer connected and the logon box reads
    // "ROZŁĄCZONY" before any frame has arrived.
    QCOMPARE(rig.script.run("click Button3"), QString());
    QVERIFY(!rig.window->isConnected());
    QCOMPARE(rig.script.w<QLineEdit>(QStringLiteral("Edit_logon"))->text(),
             QStringLiteral("ROZŁĄCZONY"));
    // The write still reaches the board, and the port is still open when it does; it closes only
    // afterwards, within kWaitMs.
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, kWaitMs);
    QCOMPARE(spaced(received.first().first().toByteArray()),
             spaced(withCrc("01 10 00 64 00 01 02 00 01")));
    QVERIFY(rig.port.isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.port.isOpen(), kWaitMs);
}

void TestDeviceGroupsSimulator::pastedTextIsNoNumber_data() {
    QTest::addColumn<QString>("box");    // where the text was pasted
    // An empty button means the text is only left behind, by moving focus out of the box.
    QTest::addColumn<QString>("button"); // clicked after it, or empty: only leave the box
    QTest::newRow("leaving the vacuum box") << "EditOdkurzacz"
                                            << "";
    QTest::newRow("leaving the address box") << "EditAdr"
                                             << "";
    QTest::newRow("dispenser write") << "EditDozownik"
                                     << "Button11";
    QTest::newRow("display write") << "EditCyfra"
                                   << "ButtonUstawCyfra";
}

void TestDeviceGroupsSimulator::pastedTextIsNoNumber() {
    // The conversion error ends the handler: its message, the beep and
    // "Port COM niedostępny"; nothing is sent and the address stays.
    QFETCH(QString, box);
    QFETCH(QString, button);

    SimRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.host.errorString()));
    // The count is taken after connecting, so the reads made while connecting do not break the
    // final check that nothing was sent.
    const quint64 requests = rig.window->session().link().counters().requests;
    auto *edit = rig.script.w<QLineEdit>(box);
    if (button.isEmpty()) {
        edit->setFocus(Qt::TabFocusReason);
        // setText puts the text in without key events, as a paste does, so the key filter that
        // refuses letters does not stop "1x".
        edit->setText(QStringLiteral("1x"));
        // In these rows, moving focus out of the box is what brings the conversion error.
        rig.script.leave();
    } else {
        edit->setText(QStringLiteral("1x"));
        QCOMPARE(rig.script.run(QStringLiteral("click ") + button), QString());
    }
    QCOMPARE(rig.messages.events, (QStringList{"E:'1x' is not a valid integer value", "beep",
                                               "E:Port COM niedostępny"}));
    // The session keeps address 1, the one it had before the handler ran.
    QCOMPARE(rig.window->session().address(), 1);
    QCOMPARE(rig.window->session().link().counters().requests, requests);
}

int main(int argc, char **argv) {
    // The program's own application object, as the program runs it.
    QApplication app(argc, argv);
    TestDeviceGroupsSimulator test;
    // Records this file's directory, so QFINDTESTDATA resolves test data paths relative to it.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_devicegroups_sim.moc"
