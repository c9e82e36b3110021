// The main window end to end: the real serial port code on a pseudo-terminal,
// with the simulated board on the other side.
#include "guitestmain.h"
#include "goldenframes.h"
#include "hexbytes.h"
#include "windowonsimulator.h"

#include "windows/panelcolour.h"
#include "board/registers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace qvd;

namespace {

// Shared upper bound for every QTRY wait, since bytes cross the pseudo-terminal in real time and
// each answer needs a little while to arrive.
constexpr int kWaitMs = WindowOnSimulator::kWaitMs;

// The window's time: bytes cross the pseudo-terminal in real time, but
// time-outs and the delayed close wait for the test to move the fake clock.
struct SimRig : WindowOnSimulator {
    explicit SimRig(const SimSettings &settings = {})
        : WindowOnSimulator(settings, WindowOnSimulator::Time::Fake) {}
};

// Settings that differ from the defaults only in firmware version; the label shows it divided by
// 100 with two decimals, so 123 reads "1.23" and 7 reads "0.07", while the defaults give "0.04".
SimSettings version(std::uint8_t v) {
    SimSettings settings;
    settings.firmwareVersion = v;
    return settings;
}

} // namespace

class TestTMainSimulator : public QObject {
    Q_OBJECT
private slots:
    void startReadsVersionAndMode();
    void answerInTheSecondAfterStop();
    void portLostAndBack();
    void automaticReadingShowsTheBoard();
};

void TestTMainSimulator::startReadsVersionAndMode() {
    SimRig rig(version(123));
    QVERIFY2(rig.start(), qPrintable(rig.host.errorString()));
    // The spy is attached after start() but before the connect click, so its first frame is the
    // window's first request.
    QSignalSpy frames(&rig.host, &SimulatorHost::frameReceived);
    QVERIFY(rig.get("Button_polacz")->isEnabled());

    rig.click("Button_polacz");
    QVERIFY(rig.window->isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), kWaitMs);
    // Comparing spaced hex strings makes a mismatch readable byte by byte in the failure message.
    QCOMPARE(spacedHex(frames.first().first().toByteArray()), spacedHex(golden::kReadVersion));
    QTRY_COMPARE_WITH_TIMEOUT(rig.text("Labelfirmware"), QStringLiteral("1.23"), kWaitMs);
    auto *mode = rig.get<QComboBox>("ComboTryb");
    // The mode combo's index must equal the board's mode value.
    QCOMPARE(mode->currentIndex(), int(rig.host.board().mode()));
    QCOMPARE(mode->currentText(), QStringLiteral("Mod Bus"));
    QVERIFY(rig.messages.events.isEmpty());
}

void TestTMainSimulator::answerInTheSecondAfterStop() {
    SimSettings settings;
    settings.answerDelayMs = 150; // within the link's time-out
    SimRig rig(settings);
    QVERIFY2(rig.start(), qPrintable(rig.host.errorString()));
    // A distinctive value, so the late answer can be recognised in the edit box.
    rig.host.board().setReg(Register::VacuumPulse, 42);
    rig.click("Button_polacz");
    QTRY_COMPARE_WITH_TIMEOUT(rig.text("Labelfirmware"), QStringLiteral("0.04"), kWaitMs);

    rig.click("Button5"); // vacuum "Odczyt"
    // Grey marks a request that is still waiting for its answer.
    QCOMPARE(boxColour(rig.get("EditOdkurzacz")), kGrey);
    // Disconnect before the 150 ms answer can arrive.
    rig.click("Button_rozlacz");
    QVERIFY(!rig.window->isConnected());

    // The answer is still accepted after disconnecting, and the box returns to the normal window
    // colour.
    QTRY_COMPARE_WITH_TIMEOUT(rig.text("EditOdkurzacz"), QStringLiteral("42"), kWaitMs);
    QCOMPARE(boxColour(rig.get("EditOdkurzacz")), systemWindowColour());
    QVERIFY(rig.port.isOpen());
    // The port stays open until the fake clock has moved 1000 ms; poll() makes the session check
    // the deadline after each advance, so 999 keeps it open and one more closes it.
    rig.fakeClock.advance(999);
    rig.window->session().poll();
    QVERIFY(rig.port.isOpen());
    rig.fakeClock.advance(1);
    rig.window->session().poll();
    QVERIFY(!rig.port.isOpen());
}

void TestTMainSimulator::portLostAndBack() {
    SimRig rig(version(7));
    QVERIFY2(rig.start(), qPrintable(rig.host.errorString()));
    rig.click("Button_polacz");
    QTRY_COMPARE_WITH_TIMEOUT(rig.text("Labelfirmware"), QStringLiteral("0.07"), kWaitMs);
    // Auto reading is switched on so the test can check that losing the port clears it.
    rig.get<QCheckBox>("AutoBox")->setChecked(true);

    rig.host.dropPort();
    // Exactly one message is expected for the lost port, and reconnecting must not add another.
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.events.size(), 1, kWaitMs);
    QVERIFY(!rig.window->isConnected());
    QVERIFY(!rig.get<QCheckBox>("AutoBox")->isChecked());
    QVERIFY(rig.get("Button_polacz")->isEnabled());

    QVERIFY2(rig.host.restorePort(), qPrintable(rig.host.errorString()));
    // A placeholder, so the wait below proves the version is read again rather than left over.
    rig.get<QLabel>("Labelfirmware")->setText(QStringLiteral("x:xx"));
    rig.click("Button_polacz");
    QVERIFY(rig.window->isConnected());
    QTRY_COMPARE_WITH_TIMEOUT(rig.text("Labelfirmware"), QStringLiteral("0.07"), kWaitMs);
    QCOMPARE(rig.messages.events.size(), 1);
}

void TestTMainSimulator::automaticReadingShowsTheBoard() {
    SimRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.host.errorString()));
    BoardSimulator &board = rig.host.board();
    // In automatic reading a set input bit shows red and a clear one lime, so IN2 starts lime.
    board.setReg(Register::Inputs, 0x0181); // FAB, IN1 and IN8 set
    board.setReg(Register::Acceptor, 17);
    board.setReg(Register::KeyPayment, 3);
    board.setReg(Register::BillReader, 250);
    rig.click("Button_polacz");
    QTRY_COMPARE_WITH_TIMEOUT(rig.text("Labelfirmware"), QStringLiteral("0.04"), kWaitMs);

    // Clicked with the mouse the way a user would, to start automatic reading.
    QTest::mouseClick(rig.get<QCheckBox>("AutoBox"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.text("ACP"), QStringLiteral("17"), kWaitMs);
    // These are compared without waiting, so they must already show by the time ACP does.
    QCOMPARE(rig.text("TKR"), QStringLiteral("3"));
    QCOMPARE(rig.text("BIL"), QStringLiteral("250"));
    QCOMPARE(panelColour(rig.get("PanelFAB")), kRed);
    QCOMPARE(panelColour(rig.get("IN1")), kRed);
    QCOMPARE(panelColour(rig.get("IN2")), kLime);
    QCOMPARE(panelColour(rig.get("IN8")), kRed);

    // The board's state changes: the window follows.
    board.setReg(Register::Acceptor, 18);
    // 0x0002 sets IN2 and clears FAB, so both panels must change colour.
    board.setReg(Register::Inputs, 0x0002);
    QTRY_COMPARE_WITH_TIMEOUT(rig.text("ACP"), QStringLiteral("18"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(panelColour(rig.get("IN2")), kRed, kWaitMs);
    QCOMPARE(panelColour(rig.get("PanelFAB")), kLime);
    // No message was raised during the whole run.
    QVERIFY(rig.messages.events.isEmpty());
}

QVD_GUI_TEST_MAIN(TestTMainSimulator)
#include "tst_tmain_sim.moc"
