// Long port names are shown whole: the port list window grows to fit its lines
// and the 81 px port box of the main window cuts a long name in the middle and
// carries the whole name and device as its tooltip; the controls keep their
// places.
#include "guitestmain.h"

#include "windowonfakes.h"
#include "windows/portbox.h"
#include "windows/tformjakiecom.h"

#include <QStyle>
#include <QStyleOptionComboBox>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

using namespace qvd;

namespace {

const QString kStableName =
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
const QString kStableDevice = QStringLiteral("FT232R USB UART, FTDI, A50285BI (/dev/ttyUSB0)");

// Looks up a child by object name and stops the whole run with qFatal when there is none, so every
// caller gets a non-null pointer; T defaults to QWidget for checks that only need geometry.
template <class T = QWidget> T *control(const QWidget &parent, const char *name) {
    T *widget = parent.findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no control %s", name);
    return widget;
}

// A line of the memo is cut when the memo has to scroll sideways to show it.
bool showsWhole(QPlainTextEdit *memo) {
    // Lets pending layout and resize events run first, so the scroll bar's maximum reflects the
    // lines just shown and not the range from before showPorts.
    QCoreApplication::processEvents();
    return memo->horizontalScrollBar()->maximum() == 0;
}

// Gives count distinct names of one long by-id form, numbered with four zero-padded digits, e.g. i
// = 7 gives ..._0007-if00-port0, so every name has the same width.
QStringList manyStableNames(int count) {
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(
            QStringLiteral("/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_%1-if00-port0")
                .arg(i, 4, 10, QLatin1Char('0')));
    return names;
}

} // namespace

class TestPortNames : public QObject {
    Q_OBJECT
private slots:
    void portListWindowAsDesigned();
    void portListWindowFitsLongLines_data();
    void portListWindowFitsLongLines();
    void portListWindowShrinksBack();
    void portListWindowStaysOnTheScreen();
    void portBoxToolTips_data();
    void portBoxToolTips();
    void portBoxToolTipFollowsTheEntry();
    void portBoxOpenListShowsWholeNames();
    void closedPortBoxCutsInTheMiddle_data();
    void closedPortBoxCutsInTheMiddle();
    void mainWindowPortBoxAndPortList();
};

// With short lines the form keeps its designed size and places; showPorts is called after the
// window is exposed, so any resize it does is already applied when the geometry is read.
void TestPortNames::portListWindowAsDesigned() {
    TFormJakieCOM form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.showPorts({"COM1", "/dev/ttyS0"}, {"ttyS0", "FT232R USB UART, FTDI"});
    QCOMPARE(form.size(), QSize(281, 202));
    QCOMPARE(control(form, "PortyCom")->geometry(), QRect(8, 24, 81, 137));
    QCOMPARE(control(form, "DevCom")->geometry(), QRect(88, 24, 185, 137));
    QCOMPARE(control(form, "Label1")->geometry(), QRect(8, 8, 265, 13));
    QCOMPARE(control(form, "Button1")->geometry(), QRect(8, 168, 265, 25));
    QVERIFY(showsWhole(control<QPlainTextEdit>(form, "PortyCom")));
    QVERIFY(showsWhole(control<QPlainTextEdit>(form, "DevCom")));
}

void TestPortNames::portListWindowFitsLongLines_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("devices");

    QTest::newRow("a stable name")
        << QStringList{"/dev/ttyS0", kStableName} << QStringList{"ttyS0", kStableDevice};
    QTest::newRow("a path given with --port")
        << QStringList{"/tmp/qvd-board-sim-link", "/dev/ttyUSB0"}
        << QStringList{"podany w wierszu poleceń", "FT232R USB UART, FTDI, A50285BI"};
    QTest::newRow("a long device name only")
        << QStringList{"/dev/ttyUSB0"}
        << QStringList{"USB-Serial Controller D, Prolific Technology Inc., 0123456789ABCDEF"};
    // Twenty long names, so widening is checked while the memos hold more lines than their fixed
    // 137 px height shows.
    QTest::newRow("more ports than the lists have lines")
        << manyStableNames(20) << QStringList(20, QStringLiteral("CP2102 USB to UART Bridge"));
}

void TestPortNames::portListWindowFitsLongLines() {
    QFETCH(QStringList, names);
    QFETCH(QStringList, devices);

    TFormJakieCOM form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.showPorts(names, devices);

    auto *ports = control<QPlainTextEdit>(form, "PortyCom");
    auto *devicesMemo = control<QPlainTextEdit>(form, "DevCom");
    QVERIFY(showsWhole(ports));
    QVERIFY(showsWhole(devicesMemo));
    QCOMPARE(form.portLines(), names);
    QCOMPARE(form.deviceLines(), devices);
    // Everything keeps its place; only widths grow.
    QCOMPARE(ports->pos(), QPoint(8, 24));
    QVERIFY(ports->width() >= 81);
    // The device memo starts on the ports memo's last pixel column: for QRect(8, 24, 81, 137),
    // right() is 88, the designed x of DevCom.
    QCOMPARE(devicesMemo->pos(), QPoint(ports->geometry().right(), 24));
    QVERIFY(devicesMemo->width() >= 185);
    QCOMPARE(ports->height(), 137);
    QCOMPARE(devicesMemo->height(), 137);
    QCOMPARE(form.height(), 202);
    // An 8 px margin on the right as on the left; at design size 88 + 185 - 1 = 272, then 272 + 1
    // + 8 = 281.
    QCOMPARE(form.width(), devicesMemo->geometry().right() + 1 + 8);
    // Label and button span the form less 8 px on each side, e.g. 281 - 16 = 265 at design size.
    QCOMPARE(control(form, "Label1")->geometry(), QRect(8, 8, form.width() - 16, 13));
    QCOMPARE(control(form, "Button1")->geometry(), QRect(8, 168, form.width() - 16, 25));
    QVERIFY(form.width() > 281);
}

// After a long listing has widened the form, a short one must bring back the exact designed size,
// so the widths are worked out from each listing and do not only grow.
void TestPortNames::portListWindowShrinksBack() {
    TFormJakieCOM form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.showPorts({kStableName}, {kStableDevice});
    QVERIFY(form.width() > 281);
    form.showPorts({"/dev/ttyS0"}, {"ttyS0"});
    QCOMPARE(form.size(), QSize(281, 202));
    QCOMPARE(control(form, "PortyCom")->geometry(), QRect(8, 24, 81, 137));
    QCOMPARE(control(form, "DevCom")->geometry(), QRect(88, 24, 185, 137));
}

void TestPortNames::portListWindowStaysOnTheScreen() {
    TFormJakieCOM form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Six hundred characters after /tmp/ in both memos; the form is capped at the screen's
    // available width, and the memos still keep at least their designed widths.
    const QString huge = QStringLiteral("/tmp/") + QString(600, u'x');
    form.showPorts({huge}, {huge});
    const int screenWidth = form.screen()->availableGeometry().width();
    QVERIFY2(form.width() <= screenWidth, qPrintable(QString::number(form.width())));
    QVERIFY(control(form, "PortyCom")->width() >= 81);
    QVERIFY(control(form, "DevCom")->width() >= 185);
    // What does not fit can still be scrolled to.
    QVERIFY(!showsWhole(control<QPlainTextEdit>(form, "PortyCom")) ||
            !showsWhole(control<QPlainTextEdit>(form, "DevCom")));
}

void TestPortNames::portBoxToolTips_data() {
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("tips");

    // A tooltip is the name, a newline, then the device; an empty device leaves the name alone, as
    // in the next row.
    QTest::newRow("name and device")
        << QStringList{kStableName, "/dev/ttyS0"} << QStringList{kStableName, "/dev/ttyS0"}
        << QStringList{kStableDevice, "ttyS0"}
        << QStringList{kStableName + "\n" + kStableDevice, "/dev/ttyS0\nttyS0"};
    QTest::newRow("a port without a device name")
        << QStringList{"/tmp/qvd"} << QStringList{"/tmp/qvd"} << QStringList{""}
        << QStringList{"/tmp/qvd"};
    // COM2 has no device in the listing, so its tooltip is its name only.
    QTest::newRow("fewer devices than names")
        << QStringList{"COM1", "COM2"} << QStringList{"COM1", "COM2"}
        << QStringList{"\\Device\\Serial0"} << QStringList{"COM1\n\\Device\\Serial0", "COM2"};
    // COM7 sits at index 0 like COM1 in the listing, yet it does not get COM1's device, so entries
    // are not matched to the listing by position.
    QTest::newRow("entries the listing does not describe keep their name")
        << QStringList{"COM7"} << QStringList{"COM1"} << QStringList{"\\Device\\Serial0"}
        << QStringList{"COM7"};
}

void TestPortNames::portBoxToolTips() {
    QFETCH(QStringList, items);
    QFETCH(QStringList, names);
    QFETCH(QStringList, devices);
    QFETCH(QStringList, tips);

    QComboBox box;
    box.setFixedWidth(81);
    box.addItems(items);
    describePorts(box, names, devices);
    QStringList shown;
    for (int i = 0; i < box.count(); ++i)
        shown.append(box.itemData(i, Qt::ToolTipRole).toString());
    QCOMPARE(shown, tips);
    // The box's own tooltip is that of the current entry, which is index 0 after addItems.
    QCOMPARE(box.toolTip(), tips.first());
    // Setting tooltips must not change the fixed 81 px width.
    QCOMPARE(box.width(), 81);
}

void TestPortNames::portBoxToolTipFollowsTheEntry() {
    QComboBox box;
    box.addItems({kStableName, "/dev/ttyS0"});
    describePorts(box, {kStableName, "/dev/ttyS0"}, {kStableDevice, "ttyS0"});
    QCOMPARE(box.toolTip(), portToolTip(kStableName, kStableDevice));
    box.setCurrentIndex(1);
    QCOMPARE(box.toolTip(), QStringLiteral("/dev/ttyS0\nttyS0"));

    // A new listing: the tooltips are those of the new entries.
    box.clear();
    box.addItems({"/tmp/qvd"});
    describePorts(box, {"/tmp/qvd"}, {"podany w wierszu poleceń"});
    QCOMPARE(box.toolTip(), QStringLiteral("/tmp/qvd\npodany w wierszu poleceń"));
    box.clear();
    // With no entries there is no current entry, and the box's tooltip becomes empty.
    QCOMPARE(box.toolTip(), QString());
}

void TestPortNames::portBoxOpenListShowsWholeNames() {
    QWidget window;
    auto *box = new QComboBox(&window);
    // The closed box is only 81 px wide, far narrower than kStableName.
    box->setGeometry(8, 8, 81, 21);
    box->addItems({kStableName, "/dev/ttyS0"});
    describePorts(*box, {kStableName, "/dev/ttyS0"}, {kStableDevice, "ttyS0"});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    box->showPopup();
    QAbstractItemView *view = box->view();
    QVERIFY(view->isVisible());
    // The open list's viewport must be at least as wide as the widest name's text, and with
    // ElideNone nothing in it is cut; closing it leaves the box at 81 px.
    const int textWidth = view->fontMetrics().horizontalAdvance(kStableName);
    QVERIFY2(view->viewport()->width() >= textWidth,
             qPrintable(QStringLiteral("%1 < %2").arg(view->viewport()->width()).arg(textWidth)));
    QCOMPARE(view->textElideMode(), Qt::ElideNone);
    box->hidePopup();
    QCOMPARE(box->width(), 81);
}

void TestPortNames::closedPortBoxCutsInTheMiddle_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shorter"); // what is left to show when the name does not fit
    QTest::newRow("COM1") << "COM1"
                          << "COM1";
    QTest::newRow("pseudo-terminal") << "/dev/pts/1"
                                     << "pts/1";
    QTest::newRow("USB adapter") << "/dev/ttyUSB0"
                                 << "ttyUSB0";
    // For the rows under /dev the shorter form drops the leading directories; the simulator's link
    // under /tmp keeps its whole path.
    QTest::newRow("stable name") << kStableName << "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    QTest::newRow("simulator's link") << "/tmp/qvd-board-sim-4f2a/ttyQVD0"
                                      << "/tmp/qvd-board-sim-4f2a/ttyQVD0";
}

void TestPortNames::closedPortBoxCutsInTheMiddle() {
    QFETCH(QString, name);
    QFETCH(QString, shorter);
    WindowOnFakes rig({name}, {QStringLiteral("adapter")});
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    auto *box = control<QComboBox>(*rig.window, "ComCombo");
    // No focus frame is drawn, so the grab can be compared with the reference box, which also has
    // NoFocus.
    box->setFocusPolicy(Qt::NoFocus);
    QCOMPARE(box->currentText(), name);

    const QString shown = shownPortName(*box);
    QStyleOptionComboBox option;
    option.initFrom(box);
    // The edit field's width from the style is the room the shown text must fit in.
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                     QStyle::SC_ComboBoxEditField, box);
    const QFontMetrics metrics = box->fontMetrics();
    QVERIFY2(metrics.horizontalAdvance(shown) <= field.width(), qPrintable(shown));
    // Three cases in order: the whole name fits and is shown as is; else the shorter form fits and
    // is shown; else the shorter form is cut in the middle with U+2026.
    if (metrics.horizontalAdvance(name) <= field.width()) {
        QCOMPARE(shown, name);
    } else if (metrics.horizontalAdvance(shorter) <= field.width()) {
        QCOMPARE(shown, shorter);
    } else {
        // Its start and its end, the middle left out.
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        // Section 0 is the text before the ellipsis and section 1 onward the text after it; each
        // must keep at least three characters of the shorter form's start or end.
        const QString start = shown.section(QChar(0x2026), 0, 0);
        const QString end = shown.section(QChar(0x2026), 1);
        QVERIFY2(start.size() >= 3 && shorter.startsWith(start), qPrintable(shown));
        QVERIFY2(end.size() >= 3 && shorter.endsWith(end), qPrintable(shown));
    }
    QCOMPARE(box->toolTip(), portToolTip(name, QStringLiteral("adapter")));

    // Drawn as a box of the same size and font draws that text.
    QComboBox reference(rig.window->centralWidget());
    reference.setFocusPolicy(Qt::NoFocus);
    reference.setFont(box->font());
    // Placed 40 px below in the same parent, with the same size and font and shown as its only
    // item, so equal pixels mean the port box draws exactly the text shownPortName returns.
    reference.setGeometry(box->geometry().translated(0, 40));
    reference.addItem(shown);
    reference.show();
    QCOMPARE(box->grab().toImage(), reference.grab().toImage());
}

void TestPortNames::mainWindowPortBoxAndPortList() {
    WindowOnFakes rig({kStableName, "/dev/ttyS0"}, {kStableDevice, "ttyS0"});
    TMain &window = *rig.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *box = control<QComboBox>(window, "ComCombo");
    // Recorded before the click, so the check after it shows that filling the box moves and
    // resizes nothing.
    const QRect place = box->geometry();
    QCOMPARE(place.width(), 81);
    // Listing the ports fills the box, selects the first name and shows the port list window.
    control<QPushButton>(window, "Button1")->click(); // "COM?"
    QCOMPARE(box->currentText(), kStableName);
    QCOMPARE(box->toolTip(), portToolTip(kStableName, kStableDevice));
    QCOMPARE(box->geometry(), place);

    TFormJakieCOM &form = window.FormJakieCOM();
    QVERIFY(form.isVisible());
    QCOMPARE(form.portLines(), (QStringList{kStableName, "/dev/ttyS0"}));
    QVERIFY(showsWhole(control<QPlainTextEdit>(form, "PortyCom")));
    QVERIFY(showsWhole(control<QPlainTextEdit>(form, "DevCom")));
    // Listing the ports raised no message of any kind.
    QVERIFY(rig.messages.events.isEmpty());
}

QVD_GUI_TEST_MAIN(TestPortNames)
#include "tst_portnames.moc"
