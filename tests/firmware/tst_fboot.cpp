#include "fakeclock.h"
#include "link/modbuslink.h"
#include "windows/fboot.h"
#include "windows/qtmessagesink.h"
#include "recordingmessagesink.h"
#include "firmware/firmwareloader.h"
#include "goldenframes.h"
#include "hexbytes.h"
#include "fakeseriallink.h"
#include "simulatedtime.h"

#include <QFile>
#include <QFileDialog>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace qvd;

namespace {

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Lets `ms` of `clock` pass for `fboot`, as its timers and the event loop let it.
void waitWindow(TFboot &fboot, FakeClock &clock, std::int64_t ms, bool *inCall = nullptr) {
    const std::int64_t until = clock.nowMs() + ms;
    for (;;) {
        QCoreApplication::sendPostedEvents();
        // A box read for a while can have taken the clock past the end.
        if (clock.nowMs() > until)
            return;
        const std::int64_t wake = fboot.nextWakeMs();
        const std::int64_t to = wake > clock.nowMs() && wake < until ? wake : until;
        clock.advance(to - clock.nowMs());
        if (inCall)
            *inCall = true;
        fboot.poll();
        if (inCall)
            *inCall = false;
        QCoreApplication::sendPostedEvents();
        if (clock.nowMs() >= until)
            return;
    }
}

// The window on a fake port, with time moved by the test.
struct Rig {
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session{port, clock};
    ModbusLink &link = session.link();
    RecordingMessageSink messages;
    int disconnects = 0;
    TFboot fboot{session, messages, [this] { ++disconnects; }, nullptr, &clock};
    QString chosen;

    Rig() {
        port.open(QStringLiteral("COM1"));
        fboot.setFileChooser([this] { return chosen; });
    }
    template <typename T> T *child(const char *name) {
        return fboot.findChild<T *>(QLatin1String(name));
    }
    // Lets `ms` pass, the window and its upload seeing every moment they wait
    // for, and what they left to the event loop carried out at each.
    void wait(std::int64_t ms) { waitWindow(fboot, clock, ms); }
    void choose(const QString &path) {
        chosen = path;
        QTest::mouseClick(child<QPushButton>("ButtonPlik"), Qt::LeftButton);
    }
    bool closeButtonShown() const {
        return fboot.windowFlags().testFlag(Qt::WindowCloseButtonHint);
    }
};

} // namespace

class TestFboot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void layout_data();
    void layout();
    void windowSettings();
    void fileChoice_data();
    void fileChoice();
    void longPathStaysInsideTheWindow();
    void controlsLockedWhileUploading();
    void portLostEndsTheUploadAndClosesTheWindow();
    void modalRun();
    void warningNeedsItsOwnPress_data();
    void warningNeedsItsOwnPress();
    void gaugeTextReadable_data();
    void gaugeTextReadable();
    void uploadToTheSimulatedBoard();
    void closingSequence_data();
    void closingSequence();

private:
    QTemporaryDir m_dir;
};

void TestFboot::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("Label1") << "Label1"
                            << "Aktualizacja firmware" << QRect(64, 8, 0, 0);
    QTest::newRow("ButtonPlik") << "ButtonPlik"
                                << "Plik" << QRect(16, 48, 75, 25);
    QTest::newRow("ButtonStart") << "ButtonStart"
                                 << "Start" << QRect(128, 48, 75, 25);
    QTest::newRow("LabelNazwaPliku") << "LabelNazwaPliku"
                                     << "LabelNazwaPliku" << QRect(16, 88, 0, 0);
    QTest::newRow("BarBoot") << "BarBoot"
                             << "0%" << QRect(16, 112, 185, 17);
}

void TestFboot::layout() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);
    Rig rig;
    rig.fboot.show();
    QWidget *w = rig.fboot.findChild<QWidget *>(name);
    QVERIFY(w);
    if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), text);
    else if (auto *button = qobject_cast<QPushButton *>(w))
        QCOMPARE(button->text(), text);
    else if (auto *bar = qobject_cast<QProgressBar *>(w))
        QCOMPARE(bar->text(), text);
    QCOMPARE(w->pos(), geometry.topLeft());
    if (!geometry.size().isEmpty())
        QCOMPARE(w->size(), geometry.size());
    // Captions fit, and everything lies inside the window.
    QVERIFY(w->geometry().right() < rig.fboot.width());
    if (qobject_cast<QLabel *>(w))
        QVERIFY(w->width() >= w->sizeHint().width());
    if (qobject_cast<QPushButton *>(w))
        QVERIFY(w->fontMetrics().horizontalAdvance(text) + 8 <= w->width());
}

void TestFboot::windowSettings() {
    Rig rig;
    QCOMPARE(rig.fboot.objectName(), QStringLiteral("Fboot"));
    QCOMPARE(rig.fboot.windowTitle(), QStringLiteral("Bootloader"));
    QCOMPARE(rig.fboot.size(), QSize(223, 166));
    QCOMPARE(rig.fboot.minimumSize(), rig.fboot.maximumSize());
    QVERIFY(!rig.child<QPushButton>("ButtonStart")->isEnabled());
    QVERIFY(rig.child<QPushButton>("ButtonPlik")->isEnabled());
    auto *bar = rig.child<QProgressBar>("BarBoot");
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);
    QVERIFY(bar->isTextVisible());
    auto *dialog = rig.child<QFileDialog>("OpenDialogBoot");
    QVERIFY(dialog);
    QCOMPARE(dialog->nameFilters(), QStringList{"QVD Firmware (*.qvx)"});
}

// The path LabelNazwaPliku stands for: the whole one in its tooltip, and its
// text that path, or its start and end with "…" between where it would run
// past the window.
QString shownPath(const QLabel *label) {
    const QString path = label->toolTip();
    const QString text = label->text();
    const qsizetype cut = text.indexOf(QChar(0x2026));
    const bool whole = text == path;
    const bool shortened = cut > 0 && text.size() < path.size() &&
                           path.startsWith(text.left(cut)) && path.endsWith(text.mid(cut + 1));
    if (!whole && !shortened)
        return QStringLiteral("text \"%1\" for \"%2\"").arg(text, path);
    return path;
}

void TestFboot::fileChoice_data() {
    QTest::addColumn<QByteArray>("second"); // empty: the path does not exist
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("startEnabled");
    QTest::addColumn<int>("boxes");
    QByteArray bad = golden::kFourByteFirmware;
    bad[5] = 0;
    QTest::newRow("cancelled: nothing changes") << QByteArray() << true << true << 0;
    QTest::newRow("another good file") << makeFirmwareFile("abc") << false << true << 0;
    QTest::newRow("a file that fails its check") << bad << false << false << 1;
    QTest::newRow("a missing file") << QByteArray() << false << false << 1;
    QTest::newRow("a file too short") << QByteArray("qvx") << false << false << 1;
}

void TestFboot::fileChoice() {
    QFETCH(QByteArray, second);
    QFETCH(bool, cancel);
    QFETCH(bool, startEnabled);
    QFETCH(int, boxes);
    Rig rig;
    rig.fboot.show();
    const QString first = writeFile(m_dir, "first.qvx", golden::kFourByteFirmware);
    rig.choose(first);
    QCOMPARE(shownPath(rig.child<QLabel>("LabelNazwaPliku")), first);
    QVERIFY(rig.child<QPushButton>("ButtonStart")->isEnabled());
    QCOMPARE(rig.messages.events, QStringList());

    const QString path =
        second.isEmpty() ? m_dir.filePath("missing.qvx") : writeFile(m_dir, "second.qvx", second);
    rig.choose(cancel ? QString() : path);
    QCOMPARE(shownPath(rig.child<QLabel>("LabelNazwaPliku")), cancel ? first : path);
    QCOMPARE(rig.child<QPushButton>("ButtonStart")->isEnabled(), startEnabled);
    QCOMPARE(rig.messages.events.filter(QRegularExpression("^E:")).size(), boxes);
    if (cancel)
        QCOMPARE(int(rig.fboot.loader().FirmwareSize()), 8);
    // The label grows with the path it shows, up to the window's margin.
    const QLabel *label = rig.child<QLabel>("LabelNazwaPliku");
    QVERIFY(label->width() >= label->sizeHint().width());
    QVERIFY(label->geometry().right() < rig.fboot.width() - label->x());
}

// Where a path is cut depends on its letters and on the font's rounding; every
// length from short to far too long must keep the label inside the window's
// margin and show its text whole.
void TestFboot::longPathStaysInsideTheWindow() {
    Rig rig;
    rig.fboot.show();
    const QLabel *label = rig.child<QLabel>("LabelNazwaPliku");
    const QString letters =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-");
    std::uint32_t seed = 12345;
    for (int n = 0; n < 3000; ++n) {
        const int length = 1 + n % 90;
        QString folder;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1664525u + 1013904223u;
            folder += letters.at(int((seed >> 16) % std::uint32_t(letters.size())));
        }
        const QString path = QStringLiteral("/tmp/%1/missing.qvx").arg(folder);
        rig.choose(path);
        QCOMPARE(shownPath(label), path);
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(path));
        QVERIFY2(label->geometry().right() < rig.fboot.width() - label->x(), qPrintable(path));
    }
}

void TestFboot::controlsLockedWhileUploading() {
    Rig rig;
    rig.fboot.show();
    QSignalSpy closed(&rig.fboot, &QDialog::finished);
    rig.choose(writeFile(m_dir, "we.qvx", golden::kFourByteFirmware));
    auto *plik = rig.child<QPushButton>("ButtonPlik");
    auto *start = rig.child<QPushButton>("ButtonStart");
    auto *bar = rig.child<QProgressBar>("BarBoot");
    QVERIFY(rig.closeButtonShown());

    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(rig.fboot.upload().isRunning());
    QVERIFY(!plik->isEnabled());
    QVERIFY(!start->isEnabled());
    QVERIFY(!rig.closeButtonShown());
    // Neither the title bar, nor Escape, nor a second click stops it.
    QVERIFY(!rig.fboot.close());
    QTest::keyClick(&rig.fboot, Qt::Key_Escape);
    QVERIFY(rig.fboot.isVisible());
    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(rig.port.written.size(), 1);

    rig.wait(1000);
    rig.port.inject("!");
    rig.wait((kUnknownLineQuietUs / 1000)); // the quiet that ends the "!"
    QCOMPARE(bar->value(), 100);
    QCOMPARE(bar->text(), QStringLiteral("100%"));
    rig.wait(2000);
    QCOMPARE(rig.port.written.last(), golden::kFinishFrame);
    QCOMPARE(rig.messages.events, (QStringList{"beep", "W:UploadWarning", "I:UploadDone"}));
    QCOMPARE(rig.disconnects, 0);
    QVERIFY(rig.fboot.isVisible());
    // Still locked for the second before the disconnect.
    QVERIFY(rig.fboot.isRunning());
    QVERIFY(!plik->isEnabled());
    rig.wait(999);
    QCOMPARE(rig.disconnects, 0);
    rig.wait(1);
    // Disconnected, then closed.
    QCOMPARE(rig.disconnects, 1);
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.first().at(0).toInt(), int(QDialog::Accepted));
    QVERIFY(!rig.fboot.isVisible());
    QVERIFY(plik->isEnabled());
    QVERIFY(rig.closeButtonShown());
}

void TestFboot::portLostEndsTheUploadAndClosesTheWindow() {
    Rig rig;
    rig.fboot.show();
    QSignalSpy closed(&rig.fboot, &QDialog::finished);
    rig.choose(writeFile(m_dir, "we.qvx", golden::kFourByteFirmware));
    QTest::mouseClick(rig.child<QPushButton>("ButtonStart"), Qt::LeftButton);
    rig.wait(1000);
    rig.port.vanish(QStringLiteral("No such device"));
    // Ended at once; its message comes from the event loop.
    QVERIFY(!rig.fboot.upload().isRunning());
    QVERIFY(rig.fboot.reportsPortFailure());
    QCoreApplication::sendPostedEvents();
    // The upload's own message, naming the port: the board got the restart
    // request and may wait in its bootloader.
    QCOMPARE(rig.messages.events, (QStringList{"beep", "W:UploadWarning", "beep", "E:PortLost"}));
    QCOMPARE(rig.messages.reports.last().port, QStringLiteral("COM1"));
    QCOMPARE(rig.messages.reports.last().reason, QStringLiteral("No such device"));
    // Closed as after any failure; the main window disconnects on its own report.
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.first().at(0).toInt(), int(QDialog::Rejected));
    QVERIFY(!rig.fboot.isVisible());
    QCOMPARE(rig.disconnects, 0);
    QVERIFY(rig.child<QPushButton>("ButtonPlik")->isEnabled());
    QVERIFY(rig.closeButtonShown());
}

void TestFboot::modalRun() {
    // As the main window runs it: exec() returns only when the upload has ended.
    Rig rig;
    const QString path = writeFile(m_dir, "we.qvx", golden::kFourByteFirmware);
    bool stillRunning = false;
    QTimer::singleShot(0, &rig.fboot, [&] {
        rig.choose(path);
        QTest::mouseClick(rig.child<QPushButton>("ButtonStart"), Qt::LeftButton);
        rig.wait(1000);
        rig.port.inject("!");
        rig.wait((kUnknownLineQuietUs / 1000));
        rig.wait(2999);
        stillRunning = rig.fboot.isVisible() && rig.fboot.isRunning();
        rig.wait(1);
    });
    QCOMPARE(rig.fboot.exec(), int(QDialog::Accepted));
    QVERIFY(stillRunning);
    QVERIFY(!rig.fboot.upload().isRunning());
    QCOMPARE(rig.disconnects, 1);
}

void TestFboot::warningNeedsItsOwnPress_data() {
    QTest::addColumn<QString>("stale"); // the input of the click on Start that reaches the box
    QTest::newRow("the click replayed: a touch tap, a zero-length click") << "replayed click";
    QTest::newRow("a release whose press was on Start") << "release";
    QTest::newRow("Enter held on Start, repeating") << "repeated Enter";
    QTest::newRow("none: the box's own click closes it") << "";
}

void TestFboot::warningNeedsItsOwnPress() {
    // The real boxes: the warning that the upload begins must be read and
    // closed by a press of its own, not by what was left of the click on Start.
    QFETCH(QString, stale);
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session{port, clock};
    QtMessageSink messages;
    TFboot fboot{session, messages, [] {}, nullptr, &clock};
    port.open(QStringLiteral("COM1"));
    const QString path = writeFile(m_dir, "we.qvx", golden::kFourByteFirmware);
    fboot.setFileChooser([&] { return path; });
    fboot.show();
    messages.setParentWindow(&fboot);
    QTest::mouseClick(fboot.findChild<QPushButton *>(QStringLiteral("ButtonPlik")), Qt::LeftButton);
    auto *start = fboot.findChild<QPushButton *>(QStringLiteral("ButtonStart"));
    QVERIFY(start->isEnabled());

    // The time stamp of the click's release, as the window system gave it.
    ulong clickedAt = 0;
    struct ReleaseStamp : QObject {
        ulong *at;
        explicit ReleaseStamp(ulong *a) : at(a) {}
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::MouseButtonRelease)
                *at = static_cast<QMouseEvent *>(e)->timestamp();
            return false;
        }
    } stamp(&clickedAt);
    start->installEventFilter(&stamp);

    QString warning;
    bool closedByStale = false;
    bool closedByOwnClick = false;
    int tries = 0;
    std::function<void()> atTheBox = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            if (++tries < 500)
                QTimer::singleShot(10, &fboot, atTheBox);
            return;
        }
        warning = box->text();
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        const QPointF at = QRectF(ok->rect()).center();
        const auto mouse = [&](QEvent::Type type, Qt::MouseButtons held) {
            QMouseEvent event(type, at, ok->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
            event.setTimestamp(clickedAt);
            QApplication::sendEvent(ok, &event);
        };
        if (stale == QLatin1String("replayed click")) {
            mouse(QEvent::MouseButtonPress, Qt::LeftButton);
            mouse(QEvent::MouseButtonRelease, Qt::NoButton);
        } else if (stale == QLatin1String("release")) {
            mouse(QEvent::MouseButtonRelease, Qt::NoButton);
        } else if (stale == QLatin1String("repeated Enter")) {
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(ok, &repeat);
        }
        closedByStale = !box->isVisible();
        if (closedByStale)
            return;
        QTest::mouseClick(ok, Qt::LeftButton);
        closedByOwnClick = !box->isVisible();
        if (!closedByOwnClick)
            box->done(QMessageBox::Ok); // not to hang the test
    };
    QTimer::singleShot(0, &fboot, atTheBox);
    QTest::mouseClick(start, Qt::LeftButton);

    QVERIFY(clickedAt != 0);
    QCOMPARE(warning, QStringLiteral("NIE WYŁĄCZAJ Wyswietlacza QVD Z ZASILANIA"));
    QVERIFY2(!closedByStale, "the warning was closed by the click on Start");
    QVERIFY2(closedByOwnClick, "the warning's own click did not close it");
    // Confirmed: the upload goes on.
    QVERIFY(fboot.upload().isRunning());
}

void TestFboot::gaugeTextReadable_data() {
    QTest::addColumn<int>("percent");
    QTest::addColumn<bool>("overBar");   // the figures lie, at least partly, over the navy bar
    QTest::addColumn<bool>("overEmpty"); // ... over the white background
    QTest::newRow("0 %") << 0 << false << true;
    QTest::newRow("25 %") << 25 << false << true;
    QTest::newRow("50 %, across the bar's end") << 50 << true << true;
    QTest::newRow("75 %") << 75 << true << false;
    QTest::newRow("100 %") << 100 << true << false;
}

void TestFboot::gaugeTextReadable() {
    // The percentage is white over the bar and dark over the background.
    QFETCH(int, percent);
    QFETCH(bool, overBar);
    QFETCH(bool, overEmpty);
    Rig rig;
    auto *bar = rig.child<QProgressBar>("BarBoot");
    bar->setValue(percent);
    const QImage image = bar->grab().toImage();
    const QColor navy(0, 0, 128);
    const auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue());
    };
    // The bar fills its share of the inside of the one-pixel frame; a pixel far
    // from the colour beneath it belongs to the figures.
    const int barEnd = 1 + (image.width() - 2) * percent / 100;
    int lightestOverBar = -1;
    int darkestOverEmpty = 256;
    for (int x = 1; x < image.width() - 1; ++x) {
        if (std::abs(x - barEnd) <= 1)
            continue;
        for (int y = 1; y < image.height() - 1; ++y) {
            const QColor c = image.pixelColor(x, y);
            if (x < barEnd && distance(c, navy) >= 60)
                lightestOverBar = std::max(lightestOverBar, c.lightness());
            if (x > barEnd && distance(c, Qt::white) >= 60)
                darkestOverEmpty = std::min(darkestOverEmpty, c.lightness());
        }
    }
    QCOMPARE(lightestOverBar >= 0, overBar);
    QCOMPARE(darkestOverEmpty <= 255, overEmpty);
    if (overBar)
        QVERIFY2(lightestOverBar >= 220, qPrintable(QString::number(lightestOverBar)));
    if (overEmpty)
        QVERIFY2(darkestOverEmpty <= 60, qPrintable(QString::number(darkestOverEmpty)));
}

void TestFboot::uploadToTheSimulatedBoard() {
    // The window's upload against the simulated board, all in the fake clock's
    // time: the pauses are exactly as long as the upload's rules say.
    SimSettings settings;
    settings.ackDelayMs = 30;
    BoardSimulator board(settings);
    FakeSerialLink port;
    port.open(QStringLiteral("COM1"));
    FakeClock clock;
    SimulatedLine line(port, clock, board);
    BoardSession session(port, clock);
    ModbusLink &link = session.link();
    RecordingMessageSink messages;
    std::int64_t disconnectedAt = -1;
    TFboot fboot(
        session, messages, [&] { disconnectedAt = clock.nowMs(); }, nullptr, &clock);
    const QByteArray firmware(1000, '\x5A');
    const QString path = writeFile(m_dir, "real.qvx", makeFirmwareFile(firmware));
    fboot.setFileChooser([&] { return path; });
    fboot.show();
    QSignalSpy closed(&fboot, &QDialog::finished);
    std::int64_t restartAt = -1;
    QList<std::int64_t> blocksAt;
    std::int64_t finishAt = -1;
    std::int64_t lastAckAt = -1;
    std::int64_t closedAt = -1;
    connect(&link, &ModbusLink::requestSent, &fboot, [&] { restartAt = clock.nowMs(); });
    connect(&link, &ModbusLink::bootFrameSent, &fboot, [&](const QByteArray &frame) {
        if (frame.startsWith("Me"))
            blocksAt.append(clock.nowMs());
        else
            finishAt = clock.nowMs();
    });
    connect(&link, &ModbusLink::bytesReceived, &fboot, [&](const QByteArray &chunk) {
        if (chunk.contains('!'))
            lastAckAt = clock.nowMs();
    });
    connect(&fboot, &QDialog::finished, &fboot, [&] { closedAt = clock.nowMs(); });

    QTest::mouseClick(fboot.findChild<QPushButton *>("ButtonPlik"), Qt::LeftButton);
    QTest::mouseClick(fboot.findChild<QPushButton *>("ButtonStart"), Qt::LeftButton);
    SimulatedTime time(clock, &line);
    time.add(link);
    time.add(
        [&fboot] {
            fboot.poll();
            QCoreApplication::sendPostedEvents();
        },
        [&fboot] { return fboot.nextWakeMs(); });
    time.runUntil([&closed] { return !closed.isEmpty(); }, 60000);

    QCOMPARE(closed.size(), 1);
    // The board restarts for one second; every block goes as soon as the one
    // before it is acknowledged and the line has been quiet after the "!".
    constexpr std::int64_t gap = (kUnknownLineQuietUs / 1000);
    QCOMPARE(restartAt, 0);
    QCOMPARE(blocksAt.size(), 8);
    for (qsizetype k = 0; k < blocksAt.size(); ++k)
        QCOMPARE(blocksAt[k], 1000 + (30 + gap) * k);
    QCOMPARE(lastAckAt, 1000 + 7 * (30 + gap) + 30);
    // Two seconds to the finish frame, one more to the disconnect, and the window closes.
    QCOMPARE(finishAt, lastAckAt + gap + 2000);
    QCOMPARE(disconnectedAt, finishAt + 1000);
    QCOMPARE(closedAt, disconnectedAt);
    QCOMPARE(fboot.findChild<QProgressBar *>("BarBoot")->value(), 100);
    QCOMPARE(messages.events.last(), QStringLiteral("I:UploadDone"));
    QVERIFY(board.bootImage() == firmware.leftJustified(1024, '\xFF'));
    QCOMPARE(board.firmwareVersion(), SimSettings{}.firmwareVersion + 1);
}

namespace {

// Boxes as a person meets them: each recorded with the fake clock's time, read
// for `readMs` (the clock moves on while it is open), and marked when it was
// opened from inside a call into the window's timers or the port.
class ReadingSink final : public MessageSink {
public:
    ReadingSink(FakeClock &clock, const bool &inCall) : m_clock(clock), m_inCall(inCall) {}
    void show(Kind, const QString &text) override { open(text); }
    QProgressBar *bar = nullptr;
    QList<int> barAtBox; // the bar's value as each box opened
    void report(const FirmwareMessage &message) override { open(firmwareMessageName(message)); }
    void beep() override { events.append(QStringLiteral("beep")); }

    QStringList events;
    QList<std::int64_t> closedAt;
    int openedInCall = 0;
    std::int64_t readMs = 0;

private:
    void open(const QString &text) {
        if (m_inCall)
            ++openedInCall;
        events.append(text);
        barAtBox.append(bar ? bar->value() : -1);
        if (!text.startsWith(QLatin1String("W:")))
            m_clock.advance(readMs);
        closedAt.append(m_clock.nowMs());
    }
    FakeClock &m_clock;
    const bool &m_inCall;
};

} // namespace

void TestFboot::closingSequence_data() {
    // 300 firmware bytes: blocks of 42 %, 84 % and the rest. `answered`: how
    // many blocks the board acknowledges; `failWrites`: the port takes none
    // from the start of the block phase.
    QTest::addColumn<int>("answered");
    QTest::addColumn<bool>("failWrites");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<int>("barAtBox");    // while the closing box is open
    QTest::addColumn<int>("bar");         // after it
    QTest::addColumn<bool>("disconnect"); // and the window closed
    QTest::addColumn<int>("result");
    QTest::newRow("done") << 3 << false << QStringList{"beep", "W:UploadWarning", "I:UploadDone"}
                          << 100 << 100 << true << int(QDialog::Accepted);
    QTest::newRow("no answer to the second block")
        << 1 << false << QStringList{"beep", "W:UploadWarning", "beep", "E:UploadFailed"} << 42
        << 84 << true << int(QDialog::Rejected);
    QTest::newRow("a block the port does not take")
        << 0 << true << QStringList{"beep", "W:UploadWarning", "E:WriteFailed"} << 0 << 0 << false
        << int(QDialog::Rejected);
}

void TestFboot::closingSequence() {
    // The closing box comes from the event loop, never from inside the
    // upload's calls; the second before the disconnect counts from its close,
    // however long it was read; the bar shows a failed block's bytes after it.
    QFETCH(int, answered);
    QFETCH(bool, failWrites);
    QFETCH(QStringList, boxes);
    QFETCH(int, barAtBox);
    QFETCH(int, bar);
    QFETCH(bool, disconnect);
    QFETCH(int, result);
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session{port, clock};
    bool inCall = false;
    ReadingSink messages(clock, inCall);
    messages.readMs = 5000;
    std::int64_t disconnectedAt = -1;
    TFboot fboot{session, messages, [&] { disconnectedAt = clock.nowMs(); }, nullptr, &clock};
    port.open(QStringLiteral("COM1"));
    const QString path = writeFile(m_dir, "three.qvx", makeFirmwareFile(QByteArray(300, 'x')));
    fboot.setFileChooser([&] { return path; });
    fboot.show();
    QSignalSpy closed(&fboot, &QDialog::finished);
    QSignalSpy ended(&fboot, &TFboot::uploadEnded);
    auto *bootBar = fboot.findChild<QProgressBar *>(QStringLiteral("BarBoot"));
    messages.bar = bootBar;
    QTest::mouseClick(fboot.findChild<QPushButton *>(QStringLiteral("ButtonPlik")), Qt::LeftButton);
    QTest::mouseClick(fboot.findChild<QPushButton *>(QStringLiteral("ButtonStart")),
                      Qt::LeftButton);
    waitWindow(fboot, clock, 999, &inCall);
    if (failWrites)
        port.failWrites(QStringLiteral("Input/output error"));
    waitWindow(fboot, clock, 1, &inCall);
    for (int block = 0; block < answered; ++block) {
        inCall = true;
        port.inject("!");
        inCall = false;
        waitWindow(fboot, clock, 50, &inCall);
    }
    // A block the port did not take has ended the upload at once.
    QCOMPARE(fboot.isRunning(), !failWrites);
    const qsizetype boxesBefore = messages.events.size();
    // Through the last time-out and the finish frame's two seconds.
    for (int step = 0; step < 40 && messages.events.size() == boxesBefore; ++step)
        waitWindow(fboot, clock, 500, &inCall);
    QCOMPARE(messages.events, boxes);
    QCOMPARE(messages.openedInCall, 0);
    QCOMPARE(messages.barAtBox.last(), barAtBox);
    QCOMPARE(bootBar->value(), bar);
    const std::int64_t boxClosed = messages.closedAt.last();
    waitWindow(fboot, clock, 3000, &inCall);
    if (disconnect) {
        QCOMPARE(disconnectedAt, boxClosed + 1000);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.first().at(0).toInt(), result);
    } else {
        // The window stays open with its box read, Start offered again.
        QCOMPARE(disconnectedAt, std::int64_t{-1});
        QCOMPARE(closed.size(), 0);
        QVERIFY(fboot.findChild<QPushButton *>(QStringLiteral("ButtonStart"))->isEnabled());
    }
    QCOMPARE(ended.size(), 1);
    QVERIFY(!fboot.isRunning());
    QVERIFY(!fboot.upload().isRunning());
    // The session is the main window's again.
    QVERIFY(!session.bootMode());
}

QTEST_MAIN(TestFboot)
#include "tst_fboot.moc"
