// The bus dialog of the main window against three simulated boards on one line
// (addresses 1, 5 and 9), in the fake clock's time: it finds exactly those,
// with their versions and modes; a double-click hands an address to the
// window; Stop ends a scan at once and the line is free within one time-out;
// the automatic status reading sends nothing while a scan runs. The board
// selected in the list has its own display drawn, read at its address while
// neither a scan nor the window's reading is on the line; once the window has
// disconnected (STOP, the port lost) the dialog asks nothing more.
#include "guitestmain.h"
#include "segmentletters.h"
#include "simulatedline.h"
#include "simulatedtime.h"
#include "windowonfakes.h"

#include "link/modbuslink.h"
#include "sim/boardsimulator.h"
#include "windows/busdialog.h"
#include "windows/displaypreview.h"
#include "windows/language.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace qvd;

namespace {

constexpr std::int64_t kTickMs = 100;
// The boards' registers on the line: version, then mode.
constexpr std::uint16_t kVersionRegister = 100;

// What each board's display holds (register 1): 123; 456 with the hundreds
// and the tens blank; 789.
constexpr std::uint16_t kDisplayOf1 = 0x007B;
constexpr std::uint16_t kDisplayOf5 = 0x29C8;
constexpr std::uint16_t kDisplayOf9 = 0x0315;

SimSettings threeBoards() {
    SimSettings s;
    s.boards = {
        SimBoardSettings{.address = 1, .firmwareVersion = 4, .mode = 0},
        SimBoardSettings{.address = 5, .firmwareVersion = 7, .mode = 1},
        SimBoardSettings{.address = 9, .firmwareVersion = 0x12, .mode = 2},
    };
    s.answerDelayMs = 8;
    return s;
}

// The window on a fake port with the three boards at its far end. The
// window's 100 ms tick runs on the fake clock, as every other wait does.
struct BusRig : WindowOnFakes {
    BusRig()
        : WindowOnFakes({QStringLiteral("ttySIM")}, {QStringLiteral("symulator")}),
          simulator(threeBoards()), line(port, clock, simulator), time(clock, &line) {
        time.add([this] { window->session().poll(); },
                 [this] { return window->session().nextWakeMs(); });
        time.add(
            [this] {
                while (clock.nowMs() >= nextTickMs) {
                    nextTickMs += kTickMs;
                    window->tick();
                }
            },
            [this] { return nextTickMs; });
        QObject::connect(
            &window->session(), &BoardSession::requestSent,
            [this](const Request &request, const QByteArray &) { sent.append(request); });
        simulator.boardWithAddress(1)->setReg(BoardSimulator::RegDisplay, kDisplayOf1);
        simulator.boardWithAddress(5)->setReg(BoardSimulator::RegDisplay, kDisplayOf5);
        simulator.boardWithAddress(9)->setReg(BoardSimulator::RegDisplay, kDisplayOf9);
    }

    // START, the version of the board at 1 read, and the automatic reading on.
    bool connectWithAutoRead() {
        click(QStringLiteral("Button_polacz"));
        // The window's own timer would tick in real time beside the fake clock's.
        get<QTimer>(QStringLiteral("Timer"))->stop();
        nextTickMs = clock.nowMs() + kTickMs;
        get<QCheckBox>(QStringLiteral("AutoBox"))->setChecked(true);
        return time.runUntil(
            [this] { return get<QLabel>(QStringLiteral("Labelfirmware"))->text() == "0.04"; },
            1000);
    }

    BusDialog *openBus() {
        click(QStringLiteral("ButtonMagistrala"));
        return window->findChild<BusDialog *>();
    }

    template <class T = QWidget> static T *in(BusDialog *bus, const char *name) {
        T *widget = bus->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }
    static void press(BusDialog *bus, const char *name) {
        QTest::mouseClick(in<QPushButton>(bus, name), Qt::LeftButton);
    }

    // A scan of addresses 1-12, run to its end.
    bool scanTo12(BusDialog *bus) {
        in<QSpinBox>(bus, "BusTo")->setValue(12);
        press(bus, "ButtonBusScan");
        return time.runUntil([&] { return !bus->scanning(); }, 100 * timeoutMs());
    }

    // A single click on the board at `address` in the list, as the user makes it.
    static void select(BusDialog *bus, int address) {
        auto *boards = in<QTreeWidget>(bus, "BusBoards");
        for (int i = 0; i < boards->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = boards->topLevelItem(i);
            if (item->text(BusDialog::AddressColumn) == QString::number(address)) {
                QTest::mouseClick(boards->viewport(), Qt::LeftButton, {},
                                  boards->visualItemRect(item).center());
                return;
            }
        }
        qFatal("no board %d in the list", address);
    }
    static DisplayPreview *preview(BusDialog *bus) { return in<DisplayPreview>(bus, "BusPreview"); }
    static QString previewState(BusDialog *bus) {
        return in<QLabel>(bus, "BusPreviewState")->text();
    }

    // The rows of the list: "address version mode".
    static QStringList rows(BusDialog *bus) {
        QStringList all;
        auto *boards = in<QTreeWidget>(bus, "BusBoards");
        for (int i = 0; i < boards->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = boards->topLevelItem(i);
            all.append(QStringList{item->text(BusDialog::AddressColumn),
                                   item->text(BusDialog::VersionColumn),
                                   item->text(BusDialog::ModeColumn)}
                           .join(QLatin1Char(' ')));
        }
        return all;
    }

    // The requests sent from `from` on that were status reads, by address.
    QList<int> statusReadsSince(qsizetype from) const {
        QList<int> addresses;
        for (qsizetype i = from; i < sent.size(); ++i)
            if (sent[i].statusBlock)
                addresses.append(sent[i].address);
        return addresses;
    }

    std::int64_t timeoutMs() const { return window->session().responseTimeout().count(); }

    BoardSimulator simulator;
    SimulatedLine line;
    SimulatedTime time;
    std::int64_t nextTickMs = kTickMs;
    QList<Request> sent;
};

bool isVersionRead(const Request &request) {
    return request.function == 3 && request.reg == kVersionRegister && !request.statusBlock &&
           request.quantity() == 1;
}

} // namespace

Q_DECLARE_METATYPE(Masks)

class TestBusDialog : public QObject {
    Q_OBJECT
private slots:
    void onlyWhileConnected();
    void findsTheBoardsOfTheRange_data();
    void findsTheBoardsOfTheRange();
    void doubleClickGivesTheWindowTheAddress();
    void stopEndsTheScan_data();
    void stopEndsTheScan();
    void closingStopsTheScan();
    void selectedBoardsDisplay_data();
    void selectedBoardsDisplay();
    void selectedDuringAScanIsReadAfterIt();
    void selectedBoardSilent();
    void selectedBoardInEnglish();
    void disconnectedWhileOpen_data();
    void disconnectedWhileOpen();
};

void TestBusDialog::onlyWhileConnected() {
    BusRig rig;
    QVERIFY(!rig.get(QStringLiteral("ButtonMagistrala"))->isEnabled());
    QVERIFY(rig.connectWithAutoRead());
    QVERIFY(rig.get(QStringLiteral("ButtonMagistrala"))->isEnabled());
    BusDialog *bus = rig.openBus();
    QVERIFY(bus);
    QVERIFY(bus->isVisible());
    QCOMPARE(bus->windowTitle(), QStringLiteral("Magistrala"));
    QCOMPARE(BusRig::in<QSpinBox>(bus, "BusFrom")->value(), 1);
    QCOMPARE(BusRig::in<QSpinBox>(bus, "BusTo")->value(), 247);
    QVERIFY(BusRig::in(bus, "ButtonBusScan")->isEnabled());
    QVERIFY(!BusRig::in(bus, "ButtonBusStop")->isEnabled());
    // Opening it asks the line nothing.
    const qsizetype before = rig.sent.size();
    rig.get<QCheckBox>(QStringLiteral("AutoBox"))->setChecked(false);
    rig.time.runFor(1000);
    QCOMPARE(rig.sent.size(), before);
}

void TestBusDialog::findsTheBoardsOfTheRange_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QStringList>("found");

    const QString one = QStringLiteral("1 0.04 Mod Bus");
    const QString five = QStringLiteral("5 0.07 Odkurzacz");
    const QString nine = QStringLiteral("9 0.18 Dozownik");
    QTest::newRow("the whole bus") << 1 << 247 << QStringList{one, five, nine};
    QTest::newRow("between the ends") << 2 << 8 << QStringList{five};
    QTest::newRow("the range the other way") << 9 << 5 << QStringList{five, nine};
    QTest::newRow("one address") << 9 << 9 << QStringList{nine};
    QTest::newRow("no board there") << 10 << 30 << QStringList{};
}

void TestBusDialog::findsTheBoardsOfTheRange() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QStringList, found);
    BusRig rig;
    QVERIFY(rig.connectWithAutoRead());
    BusDialog *bus = rig.openBus();
    QVERIFY(bus);
    BusRig::in<QSpinBox>(bus, "BusFrom")->setValue(from);
    BusRig::in<QSpinBox>(bus, "BusTo")->setValue(to);
    // The line free first: a status read of the automatic reading may be on it.
    QVERIFY(rig.time.runUntil([&] { return rig.window->session().isIdle(); }, 1000));
    const qsizetype first = rig.sent.size();

    BusRig::press(bus, "ButtonBusScan");
    QVERIFY(bus->scanning());
    QVERIFY(!BusRig::in(bus, "ButtonBusScan")->isEnabled());
    QVERIFY(BusRig::in(bus, "ButtonBusStop")->isEnabled());
    QVERIFY(rig.time.runUntil([&] { return !bus->scanning(); }, 300 * rig.timeoutMs()));

    QCOMPARE(BusRig::rows(bus), found);
    // Each address of the range asked once, in order, and nothing else sent:
    // the automatic reading waited, still ticked.
    QList<int> asked;
    for (qsizetype i = first; i < rig.sent.size(); ++i) {
        QVERIFY2(isVersionRead(rig.sent[i]), qPrintable(rig.sent[i].frame().toHex(' ')));
        asked.append(rig.sent[i].address);
    }
    QList<int> expected;
    for (int a = std::min(from, to); a <= std::max(from, to); ++a)
        expected.append(a);
    QCOMPARE(asked, expected);
    QVERIFY(rig.get<QCheckBox>(QStringLiteral("AutoBox"))->isChecked());
    auto *progress = BusRig::in<QProgressBar>(bus, "BusProgress");
    QCOMPARE(progress->value(), progress->maximum());
    QCOMPARE(progress->maximum(), int(expected.size()));
    QVERIFY2(BusRig::in<QLabel>(bus, "BusState")
                 ->text()
                 .endsWith(QStringLiteral(": %1").arg(found.size())),
             qPrintable(BusRig::in<QLabel>(bus, "BusState")->text()));
    QVERIFY(rig.messages.events.isEmpty());

    // Afterwards the automatic reading goes on, at the window's address.
    const qsizetype after = rig.sent.size();
    rig.time.runFor(1000);
    const QList<int> reads = rig.statusReadsSince(after);
    QVERIFY(reads.size() >= 2);
    QCOMPARE(reads, QList<int>(reads.size(), 1));
}

void TestBusDialog::doubleClickGivesTheWindowTheAddress() {
    BusRig rig;
    QVERIFY(rig.connectWithAutoRead());
    BusDialog *bus = rig.openBus();
    QVERIFY(bus);
    BusRig::in<QSpinBox>(bus, "BusTo")->setValue(12);
    BusRig::press(bus, "ButtonBusScan");
    QVERIFY(rig.time.runUntil([&] { return !bus->scanning(); }, 100 * rig.timeoutMs()));
    QCOMPARE(BusRig::rows(bus).size(), 3);

    auto *boards = BusRig::in<QTreeWidget>(bus, "BusBoards");
    QTreeWidgetItem *five = boards->topLevelItem(1);
    QCOMPARE(five->text(BusDialog::AddressColumn), QStringLiteral("5"));
    const QPoint at = boards->visualItemRect(five).center();
    // A double-click as the system delivers it: a click, then the second press
    // as a double-click, and its release.
    QTest::mouseClick(boards->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(boards->viewport(), Qt::LeftButton, {}, at);

    QCOMPARE(rig.get<QLineEdit>(QStringLiteral("EditAdr"))->text(), QStringLiteral("5"));
    QCOMPARE(rig.window->session().address(), std::uint8_t(5));
    const qsizetype after = rig.sent.size();
    rig.time.runFor(1000);
    const QList<int> reads = rig.statusReadsSince(after);
    QVERIFY(reads.size() >= 2);
    QCOMPARE(reads, QList<int>(reads.size(), 5));
    // The board at 5 answered them, and its version is the window's.
    QCOMPARE(rig.get<QLabel>(QStringLiteral("Labelfirmware"))->text(), QStringLiteral("0.07"));
    QVERIFY(rig.window->session().counters().answers > 3);
    QVERIFY(rig.messages.events.isEmpty());
}

void TestBusDialog::stopEndsTheScan_data() {
    QTest::addColumn<int>("stopAt"); // the address on the line when Stop is pressed
    QTest::addColumn<QStringList>("found");
    QTest::newRow("waiting for a silent address") << 3 << QStringList{"1 0.04 Mod Bus"};
    QTest::newRow("waiting for a board's answer") << 5 << QStringList{"1 0.04 Mod Bus"};
}

void TestBusDialog::stopEndsTheScan() {
    QFETCH(int, stopAt);
    QFETCH(QStringList, found);
    BusRig rig;
    QVERIFY(rig.connectWithAutoRead());
    BusDialog *bus = rig.openBus();
    QVERIFY(bus);
    BusRig::press(bus, "ButtonBusScan");
    const ModbusLink &link = rig.window->session().link();
    QVERIFY(rig.time.runUntil([&] { return link.inFlight() && link.inFlight()->address == stopAt; },
                              20 * rig.timeoutMs()));
    const qsizetype atStop = rig.sent.size();

    BusRig::press(bus, "ButtonBusStop");
    QVERIFY(!bus->scanning());
    QVERIFY(BusRig::in(bus, "ButtonBusScan")->isEnabled());
    QVERIFY(!BusRig::in(bus, "ButtonBusStop")->isEnabled());

    // The request on the line ends by its time-out; nothing follows it.
    rig.time.runFor(rig.timeoutMs());
    QVERIFY(!link.inFlight());
    QCOMPARE(rig.sent.size(), atStop);
    QCOMPARE(BusRig::rows(bus), found);
    QVERIFY(BusRig::in<QLabel>(bus, "BusState")->text().startsWith(QStringLiteral("Zatrzymano")));

    // Then only the automatic reading, at the window's address.
    rig.time.runFor(1000);
    QVERIFY(rig.sent.size() > atStop);
    for (qsizetype i = atStop; i < rig.sent.size(); ++i) {
        QVERIFY(rig.sent[i].statusBlock);
        QCOMPARE(rig.sent[i].address, std::uint8_t(1));
    }
}

void TestBusDialog::closingStopsTheScan() {
    BusRig rig;
    QVERIFY(rig.connectWithAutoRead());
    QPointer<BusDialog> bus = rig.openBus();
    QVERIFY(bus);
    BusRig::press(bus, "ButtonBusScan");
    const ModbusLink &link = rig.window->session().link();
    QVERIFY(rig.time.runUntil([&] { return link.inFlight() && link.inFlight()->address == 4; },
                              20 * rig.timeoutMs()));
    const qsizetype atClose = rig.sent.size();
    BusRig::press(bus, "ButtonBusClose");
    QVERIFY(!bus->isVisible());
    QVERIFY(!bus->scanning());

    rig.time.runFor(2000);
    for (qsizetype i = atClose; i < rig.sent.size(); ++i)
        QVERIFY2(!isVersionRead(rig.sent[i]), qPrintable(rig.sent[i].frame().toHex(' ')));
    QVERIFY(!rig.statusReadsSince(atClose).isEmpty());
    // Opened again: a fresh dialog with the whole range.
    QTest::qWait(0); // the closed one is deleted from the event loop
    QVERIFY(!bus);
    BusDialog *again = rig.openBus();
    QVERIFY(again);
    QVERIFY(BusRig::rows(again).isEmpty());
}

void TestBusDialog::selectedBoardsDisplay_data() {
    QTest::addColumn<QList<int>>("selections"); // the boards clicked, one after the other
    QTest::addColumn<bool>("answeredBetween");  // each read answered before the next click
    QTest::addColumn<Masks>("digits");          // then drawn, for the last board clicked
    QTest::addColumn<QString>("state");

    const Masks of1 = masks("bc", "abdeg", "abcdg");
    const Masks of5 = masks("", "", "acdefg");
    const Masks of9 = masks("abc", "abcdefg", "abcdfg");
    QTest::newRow("5") << QList<int>{5} << true << of5 << QStringLiteral("Płytka 5 pokazuje „  6”");
    QTest::newRow("9") << QList<int>{9} << true << of9 << QStringLiteral("Płytka 9 pokazuje „789”");
    QTest::newRow("1, the window's own")
        << QList<int>{1} << true << of1 << QStringLiteral("Płytka 1 pokazuje „123”");
    QTest::newRow("5, then 9") << QList<int>{5, 9} << true << of9
                               << QStringLiteral("Płytka 9 pokazuje „789”");
    QTest::newRow("9, then 5 before 9 answered")
        << QList<int>{9, 5} << false << of5 << QStringLiteral("Płytka 5 pokazuje „  6”");
}

void TestBusDialog::selectedBoardsDisplay() {
    QFETCH(QList<int>, selections);
    QFETCH(bool, answeredBetween);
    QFETCH(Masks, digits);
    QFETCH(QString, state);
    BusRig rig;
    QVERIFY(rig.connectWithAutoRead());
    BusDialog *bus = rig.openBus();
    QVERIFY(bus);
    // Nothing selected, nothing drawn.
    QVERIFY(BusRig::preview(bus)->isGrey());
    QVERIFY(rig.scanTo12(bus));
    QVERIFY(BusRig::preview(bus)->isGrey());

    // While the dialog's read is asked and unanswered, the window sends nothing.
    QList<int> dialogReads;
    QStringList sentDuringTheRead;
    QObject::connect(&rig.window->session(), &BoardSession::requestSent, bus,
                     [&](const Request &request, const QByteArray &) {
                         if (request.statusBlock && request.address != 1)
                             dialogReads.append(request.address);
                         else if (bus->readingDisplay())
                             sentDuringTheRead.append(request.frame().toHex(' '));
                     });
    const qsizetype first = rig.sent.size();
    for (const int address : selections) {
        BusRig::select(bus, address);
        QVERIFY(BusRig::preview(bus)->isGrey());
        QCOMPARE(BusRig::previewState(bus), QStringLiteral("Płytka %1: odczyt…").arg(address));
        if (answeredBetween)
            QVERIFY(
                rig.time.runUntil([&] { return !bus->readingDisplay(); }, 10 * rig.timeoutMs()));
    }
    QVERIFY(
        rig.time.runUntil([&] { return !BusRig::preview(bus)->isGrey(); }, 10 * rig.timeoutMs()));
    QCOMPARE(BusRig::preview(bus)->segments().digits, digits);
    QCOMPARE(BusRig::previewState(bus), state);
    QVERIFY(sentDuringTheRead.isEmpty());
    // The board at 1 is read by the window as well: the others, once each.
    QList<int> others = selections;
    others.removeAll(1);
    QCOMPARE(dialogReads, others);
    if (selections == QList<int>{1}) {
        QCOMPARE_GT(rig.statusReadsSince(first).size(), 0);
    }

    // A selection is no choice: the window stays with its board, and its
    // automatic reading goes on there.
    QCOMPARE(rig.get<QLineEdit>(QStringLiteral("EditAdr"))->text(), QStringLiteral("1"));
    QCOMPARE(rig.window->session().address(), std::uint8_t(1));
    const qsizetype after = rig.sent.size();
    rig.time.runFor(1000);
    const QList<int> reads = rig.statusReadsSince(after);
    QVERIFY(reads.size() >= 2);
    QCOMPARE(reads, QList<int>(reads.size(), 1));
    // The drawing stays as read: one read per selection.
    QCOMPARE(BusRig::preview(bus)->segments().digits, digits);
    QCOMPARE(dialogReads, others);
    QVERIFY(rig.messages.events.isEmpty());
}

void TestBusDialog::selectedDuringAScanIsReadAfterIt() {
    BusRig rig;
    QVERIFY(rig.connectWithAutoRead());
    BusDialog *bus = rig.openBus();
    QVERIFY(bus);
    BusRig::in<QSpinBox>(bus, "BusTo")->setValue(12);
    BusRig::press(bus, "ButtonBusScan");
    const ModbusLink &link = rig.window->session().link();
    QVERIFY(rig.time.runUntil([&] { return link.inFlight() && link.inFlight()->address == 7; },
                              20 * rig.timeoutMs()));
    BusRig::select(bus, 5);
    QCOMPARE(BusRig::previewState(bus), QStringLiteral("Płytka 5: odczyt po zakończeniu szukania"));

    QStringList readDuringTheScan;
    QObject::connect(&rig.window->session(), &BoardSession::requestSent, bus,
                     [&](const Request &request, const QByteArray &) {
                         if (request.statusBlock && bus->scanning())
                             readDuringTheScan.append(request.frame().toHex(' '));
                     });
    const qsizetype first = rig.sent.size();
    QVERIFY(rig.time.runUntil([&] { return !bus->scanning(); }, 20 * rig.timeoutMs()));
    QVERIFY(
        rig.time.runUntil([&] { return !BusRig::preview(bus)->isGrey(); }, 10 * rig.timeoutMs()));
    QVERIFY(readDuringTheScan.isEmpty());
    QCOMPARE(BusRig::preview(bus)->segments().digits, masks("", "", "acdefg"));
    // The scan's version reads to its end, then the status read at 5; the
    // window's own reads at 1 only after the scan.
    QStringList asked;
    for (qsizetype i = first; i < rig.sent.size(); ++i) {
        const Request &request = rig.sent[i];
        if (request.statusBlock && request.address == 1)
            continue;
        asked.append((isVersionRead(request) ? QStringLiteral("version ")
                      : request.statusBlock  ? QStringLiteral("status ")
                                             : QStringLiteral("other ")) +
                     QString::number(request.address));
    }
    QCOMPARE(asked, (QStringList{"version 8", "version 9", "version 10", "version 11", "version 12",
                                 "status 5"}));
}

void TestBusDialog::selectedBoardSilent() {
    BusRig rig;
    QVERIFY(rig.connectWithAutoRead());
    BusDialog *bus = rig.openBus();
    QVERIFY(bus);
    QVERIFY(rig.scanTo12(bus));
    BusRig::select(bus, 9);
    QVERIFY(
        rig.time.runUntil([&] { return !BusRig::preview(bus)->isGrey(); }, 10 * rig.timeoutMs()));

    // The line goes quiet; 5 is selected, and its read gets no answer.
    SimSettings quiet = rig.simulator.settings();
    quiet.silent = true;
    rig.simulator.setSettings(quiet);
    BusRig::select(bus, 5);
    QVERIFY(rig.time.runUntil([&] { return !bus->readingDisplay(); }, 10 * rig.timeoutMs()));
    QVERIFY(BusRig::preview(bus)->isGrey());
    QCOMPARE(BusRig::preview(bus)->segments().digits, Masks{});
    QCOMPARE(BusRig::previewState(bus), QStringLiteral("Płytka 5 nie odpowiada"));
}

void TestBusDialog::selectedBoardInEnglish() {
    WindowTranslations translations;
    QVERIFY(translations.use(Language::English));
    BusRig rig;
    QVERIFY(rig.connectWithAutoRead());
    BusDialog *bus = rig.openBus();
    QVERIFY(bus);
    QCOMPARE(bus->windowTitle(), QStringLiteral("Bus"));
    QCOMPARE(BusRig::previewState(bus),
             QStringLiteral("Select a board in the list to see its display."));
    QVERIFY(rig.scanTo12(bus));
    BusRig::select(bus, 5);
    QCOMPARE(BusRig::previewState(bus), QStringLiteral("Board 5: reading…"));
    QVERIFY(
        rig.time.runUntil([&] { return !BusRig::preview(bus)->isGrey(); }, 10 * rig.timeoutMs()));
    QCOMPARE(BusRig::previewState(bus), QStringLiteral("Board 5 shows “  6”"));
    rig.get<QAbstractButton>(QStringLiteral("Button_rozlacz"))->click();
    QCOMPARE(BusRig::previewState(bus), QStringLiteral("Disconnected"));
    QCOMPARE(BusRig::in<QLabel>(bus, "BusState")->text(),
             QStringLiteral("Disconnected: scanning and reading need a connection. The boards "
                            "found before stay in the list."));
}

void TestBusDialog::disconnectedWhileOpen_data() {
    QTest::addColumn<bool>("portLost"); // else STOP
    QTest::addColumn<bool>("scanning"); // a scan runs at that moment; else a board is drawn
    QTest::addColumn<QStringList>("found");

    const QStringList firstTwo{"1 0.04 Mod Bus", "5 0.07 Odkurzacz"};
    const QStringList all{"1 0.04 Mod Bus", "5 0.07 Odkurzacz", "9 0.18 Dozownik"};
    QTest::newRow("port lost while scanning") << true << true << firstTwo;
    QTest::newRow("port lost, a board drawn") << true << false << all;
    QTest::newRow("STOP while scanning") << false << true << firstTwo;
    QTest::newRow("STOP, a board drawn") << false << false << all;
}

void TestBusDialog::disconnectedWhileOpen() {
    QFETCH(bool, portLost);
    QFETCH(bool, scanning);
    QFETCH(QStringList, found);
    BusRig rig;
    QVERIFY(rig.connectWithAutoRead());
    QPointer<BusDialog> bus = rig.openBus();
    QVERIFY(bus);
    if (scanning) {
        BusRig::in<QSpinBox>(bus, "BusTo")->setValue(12);
        BusRig::press(bus, "ButtonBusScan");
        const ModbusLink &link = rig.window->session().link();
        QVERIFY(rig.time.runUntil([&] { return link.inFlight() && link.inFlight()->address == 7; },
                                  20 * rig.timeoutMs()));
    } else {
        QVERIFY(rig.scanTo12(bus));
        BusRig::select(bus, 5);
        QVERIFY(rig.time.runUntil([&] { return !BusRig::preview(bus)->isGrey(); },
                                  10 * rig.timeoutMs()));
    }

    if (portLost) {
        rig.line.cut();
        rig.port.vanish(QStringLiteral("Urządzenie zostało odłączone"));
        // The window hears of it from the event loop.
        QVERIFY(QTest::qWaitFor([&] { return bus->isDisconnected(); }, 1000));
    } else {
        rig.get<QAbstractButton>(QStringLiteral("Button_rozlacz"))->click();
        QVERIFY(bus->isDisconnected());
    }
    const qsizetype atLoss = rig.sent.size();

    // Still open with what it found; nothing to start.
    QVERIFY(bus->isVisible());
    QVERIFY(!bus->scanning());
    QVERIFY(!BusRig::in(bus, "ButtonBusScan")->isEnabled());
    QVERIFY(!BusRig::in(bus, "ButtonBusStop")->isEnabled());
    QVERIFY(!BusRig::in(bus, "BusFrom")->isEnabled());
    QVERIFY(!BusRig::in(bus, "BusTo")->isEnabled());
    QCOMPARE(BusRig::rows(bus), found);
    QVERIFY2(BusRig::in<QLabel>(bus, "BusState")->text().startsWith(QStringLiteral("Rozłączono")),
             qPrintable(BusRig::in<QLabel>(bus, "BusState")->text()));
    QVERIFY(BusRig::preview(bus)->isGrey());

    // Another board selected is not asked; nothing more goes on the line.
    BusRig::select(bus, 1);
    QVERIFY(BusRig::preview(bus)->isGrey());
    QCOMPARE(BusRig::previewState(bus), QStringLiteral("Rozłączono"));
    rig.time.runFor(3000);
    QTest::qWait(0);
    QCOMPARE(rig.sent.size(), atLoss);
    QVERIFY(!rig.window->session().isOpen());
    QVERIFY(bus);
    // The port's loss is told once, by the window.
    QCOMPARE(rig.messages.events.size(), portLost ? 1 : 0);
}

QVD_GUI_TEST_MAIN(TestBusDialog)
#include "tst_busdialog.moc"
