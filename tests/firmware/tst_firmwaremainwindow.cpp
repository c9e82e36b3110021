// A firmware update as a user makes it: the main window connected to the
// simulated board, "Zmiana Firmware", a file, "Start", and START again after;
// and on a fake port that goes away in the middle of the upload.
#include "app/terminationsignals.h"
#include "firmwareimage.h"
#include "goldenframes.h"
#include "windowonfakes.h"
#include "windowonsimulator.h"
#include "windows/fboot.h"

#include <QApplication>
#include <csignal>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace qvd;

namespace {
constexpr int kWaitMs = WindowOnSimulator::kWaitMs;

// Lets `ms` of the fake clock pass, the window's session, the firmware window
// and its upload seeing every moment they wait for.
void timePasses(WindowOnFakes &rig, TFboot *fboot, std::int64_t ms) {
    const std::int64_t until = rig.clock.nowMs() + ms;
    for (;;) {
        rig.window->session().poll();
        if (fboot)
            fboot->poll();
        // What the window left to the event loop.
        QCoreApplication::sendPostedEvents();
        if (rig.clock.nowMs() >= until)
            return;
        std::int64_t next = until;
        for (const std::int64_t wake :
             {rig.window->session().nextWakeMs(), fboot ? fboot->nextWakeMs() : std::int64_t{-1}}) {
            if (wake > rig.clock.nowMs() && wake < next)
                next = wake;
        }
        rig.clock.advance(next - rig.clock.nowMs());
    }
}
} // namespace

class TestFirmwareMainWindow : public QObject {
    Q_OBJECT
private slots:
    void updateThroughTheMainWindow();
    void portLostDuringTheUpload_data();
    void portLostDuringTheUpload();
    void closeAskedBySignal_data();
    void closeAskedBySignal();
};

void TestFirmwareMainWindow::updateThroughTheMainWindow() {
    SimSettings settings;
    settings.firmwareVersion = 4;
    WindowOnSimulator rig(settings);
    QVERIFY2(rig.start(), qPrintable(rig.host.errorString()));
    SimulatorHost &host = rig.host;
    QtSerialLink &port = rig.port;
    RecordingMessageSink &messages = rig.messages;
    TMain &window = *rig.window;
    auto *versionLabel = window.findChild<QLabel *>(QStringLiteral("Labelfirmware"));
    auto *start = window.findChild<QPushButton *>(QStringLiteral("Button_polacz"));

    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(versionLabel->text(), QStringLiteral("0.04"), kWaitMs);

    const QByteArray firmware(3000, '\x42');
    const QString path = rig.dir.filePath(QStringLiteral("nowy.qvx"));
    QVERIFY(writeFirmwareFile(path, firmware));

    // The firmware window runs modally inside the click: drive it from there.
    QList<int> bar;
    bool wasModal = false;
    QTimer::singleShot(0, &window, [&] {
        auto *fboot = qobject_cast<TFboot *>(QApplication::activeModalWidget());
        if (!fboot)
            return;
        wasModal = true;
        fboot->setFileChooser([&] { return path; });
        connect(fboot->findChild<QProgressBar *>(QStringLiteral("BarBoot")),
                &QProgressBar::valueChanged, fboot, [&](int value) { bar.append(value); });
        QTest::mouseClick(fboot->findChild<QPushButton *>(QStringLiteral("ButtonPlik")),
                          Qt::LeftButton);
        QTest::mouseClick(fboot->findChild<QPushButton *>(QStringLiteral("ButtonStart")),
                          Qt::LeftButton);
    });
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("ButtonFirmware")),
                      Qt::LeftButton);

    QVERIFY(wasModal);
    QCOMPARE(messages.events, (QStringList{"beep", "W:UploadWarning", "I:UploadDone"}));
    QVERIFY(bar.size() >= 3); // moved block by block
    QCOMPARE(bar.last(), 100);
    QVERIFY(!window.isConnected());
    QVERIFY(window.findChildren<TFboot *>().isEmpty());
    QVERIFY(host.board().bootImage() == firmware.leftJustified(24 * 128, '\xFF'));

    QTRY_VERIFY_WITH_TIMEOUT(!port.isOpen(), kWaitMs);
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(versionLabel->text(), QStringLiteral("0.05"), kWaitMs);
}

void TestFirmwareMainWindow::portLostDuringTheUpload_data() {
    QTest::addColumn<bool>("versionAnswered"); // else the restart waits behind the read
    QTest::addColumn<int>("blocksAcknowledged");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("percent");
    // Nothing went out: the board runs its firmware still.
    QTest::newRow("the restart request still queued")
        << false << -1 << "E:PortLostBeforeRestart" << 0;
    // The board restarts into its bootloader, or already takes the blocks.
    QTest::newRow("the board restarting") << true << -1 << "E:PortLost" << 0;
    QTest::newRow("at the first block") << true << 0 << "E:PortLost" << 0;
    QTest::newRow("three blocks of ten in") << true << 3 << "E:PortLost" << 31;
}

void TestFirmwareMainWindow::portLostDuringTheUpload() {
    QFETCH(bool, versionAnswered);
    QFETCH(int, blocksAcknowledged);
    QFETCH(QString, message);
    QFETCH(int, percent);
    WindowOnFakes rig;
    TMain &window = *rig.window;
    rig.click(QStringLiteral("Button_polacz"));
    if (versionAnswered)
        rig.port.inject(golden::kVersion004Mode0);
    QVERIFY(window.isConnected());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("nowy.qvx"));
    // Ten blocks, the last one short: three of them are 31 % of the file.
    QVERIFY(writeFirmwareFile(path, firmwareBytes(9 * kBootBlockSize + 82)));

    bool wasModal = false;
    bool closedByItself = false;
    QList<int> bar;
    QTimer::singleShot(0, &window, [&] {
        auto *fboot = qobject_cast<TFboot *>(QApplication::activeModalWidget());
        if (!fboot)
            return;
        wasModal = true;
        fboot->setFileChooser([&] { return path; });
        connect(fboot->findChild<QProgressBar *>(QStringLiteral("BarBoot")),
                &QProgressBar::valueChanged, fboot, [&](int value) { bar.append(value); });
        QTest::mouseClick(fboot->findChild<QPushButton *>(QStringLiteral("ButtonPlik")),
                          Qt::LeftButton);
        QTest::mouseClick(fboot->findChild<QPushButton *>(QStringLiteral("ButtonStart")),
                          Qt::LeftButton);
        QVERIFY(fboot->upload().isRunning());
        if (blocksAcknowledged >= 0) {
            timePasses(rig, fboot, UploadMachine::kRestartPauseMs);
            for (int block = 0; block < blocksAcknowledged; ++block) {
                rig.port.inject("!");
                timePasses(rig, fboot, 50); // the quiet that ends the "!"
            }
            QCOMPARE(fboot->upload().machine().blocksAcknowledged(), blocksAcknowledged);
        }
        const qsizetype written = rig.port.written.size();
        rig.port.vanish(QStringLiteral("No such file or directory"));
        // What the loss set going is said from the event loop.
        QCoreApplication::sendPostedEvents();
        // Nothing more goes out, and the window closes as after any failure.
        timePasses(rig, fboot, 100);
        QCOMPARE(rig.port.written.size(), written);
        closedByItself = !fboot->isVisible();
        if (!closedByItself)
            fboot->close();
    });
    rig.click(QStringLiteral("ButtonFirmware"));

    QVERIFY(wasModal);
    QVERIFY(closedByItself);
    QVERIFY(window.findChildren<TFboot *>().isEmpty());
    // One message, the upload's own: it names the port and how far the upload came.
    QCOMPARE(rig.messages.events, (QStringList{"beep", "W:UploadWarning", "beep", message}));
    const FirmwareMessage &report = rig.messages.reports.last();
    QCOMPARE(report.port, QStringLiteral("COM1"));
    QCOMPARE(report.percent, percent);
    QCOMPARE(bar.isEmpty() ? 0 : bar.last(), percent);
    // The main window is disconnected, START offered again, and no box follows.
    QVERIFY(!window.isConnected());
    QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("Edit_logon"))->text(),
             QStringLiteral("ROZŁĄCZONY"));
    QVERIFY(window.findChild<QPushButton *>(QStringLiteral("Button_polacz"))->isEnabled());
    timePasses(rig, nullptr, 2 * BoardSession::kCloseLimit.count());
    QCoreApplication::sendPostedEvents();
    QVERIFY(!window.session().closePending());
    QCOMPARE(rig.messages.events.size(), 4);
}

void TestFirmwareMainWindow::closeAskedBySignal_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("when"); // connected, upload, firmware window (no upload)
    for (const int signalNumber : {SIGTERM, SIGHUP}) {
        const char *name = signalNumber == SIGTERM ? "SIGTERM" : "SIGHUP";
        QTest::addRow("%s, connected", name) << signalNumber << "connected";
        QTest::addRow("%s, during an upload", name) << signalNumber << "upload";
        QTest::addRow("%s, firmware window without an upload", name)
            << signalNumber << "firmware window";
    }
}

void TestFirmwareMainWindow::closeAskedBySignal() {
    // SIGTERM and SIGHUP close the window as its close button does: the port is
    // let go and the program is to end. An upload that runs goes on to its end
    // first, as the close buttons are refused while it runs.
    QFETCH(int, signalNumber);
    QFETCH(QString, when);
    WindowOnSimulator rig;
    QVERIFY2(rig.start(), qPrintable(rig.host.errorString()));
    TMain &window = *rig.window;
    TerminationSignals termination;
    QVERIFY(termination.isWatching());
    // What the firmware window was doing when the signal reached the event loop.
    bool uploadRanAtSignal = false;
    bool firmwareWindowAtSignal = false;
    connect(&termination, &TerminationSignals::received, &window, [&](int number) {
        QCOMPARE(number, signalNumber);
        auto *fboot = qobject_cast<TFboot *>(QApplication::activeModalWidget());
        firmwareWindowAtSignal = fboot != nullptr;
        uploadRanAtSignal = fboot && fboot->upload().isRunning();
    });
    connect(&termination, &TerminationSignals::received, &window, &TMain::closeOnRequest);
    QSignalSpy terminate(&window, &TMain::terminateRequested);
    QVERIFY(rig.connectToBoard());

    const QByteArray firmware(40 * 128, '\x42');
    if (when == QLatin1String("connected")) {
        QCOMPARE(::raise(signalNumber), 0);
    } else {
        const QString path = rig.dir.filePath(QStringLiteral("nowy.qvx"));
        QVERIFY(writeFirmwareFile(path, firmware));
        bool signalled = false;
        QTimer::singleShot(0, &window, [&] {
            auto *fboot = qobject_cast<TFboot *>(QApplication::activeModalWidget());
            if (!fboot)
                return;
            fboot->setFileChooser([&] { return path; });
            QTest::mouseClick(fboot->findChild<QPushButton *>(QStringLiteral("ButtonPlik")),
                              Qt::LeftButton);
            if (when == QLatin1String("firmware window")) {
                signalled = true;
                QCOMPARE(::raise(signalNumber), 0);
                return;
            }
            connect(fboot->findChild<QProgressBar *>(QStringLiteral("BarBoot")),
                    &QProgressBar::valueChanged, fboot, [&](int value) {
                        if (value >= 5 && !signalled) {
                            signalled = true;
                            QCOMPARE(::raise(signalNumber), 0);
                        }
                    });
            QTest::mouseClick(fboot->findChild<QPushButton *>(QStringLiteral("ButtonStart")),
                              Qt::LeftButton);
        });
        // Returns when the firmware window's modal run has ended.
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("ButtonFirmware")),
                          Qt::LeftButton);
        QVERIFY(signalled);
        QVERIFY(firmwareWindowAtSignal);
        QVERIFY(window.findChildren<TFboot *>().isEmpty());
    }

    QTRY_COMPARE_WITH_TIMEOUT(terminate.size(), 1, kWaitMs);
    QVERIFY(window.closeRequested());
    QVERIFY(!window.isVisible());
    QVERIFY(!rig.port.isOpen());
    if (when == QLatin1String("upload")) {
        // The upload ran when the signal came, and went on to its end.
        QVERIFY(uploadRanAtSignal);
        QVERIFY(rig.messages.events.contains(QStringLiteral("I:UploadDone")));
        QCOMPARE(rig.host.board().bootImage(), firmware);
        QCOMPARE(rig.host.board().bootUploadsFinished(), 1);
    } else {
        QVERIFY(!uploadRanAtSignal);
        QCOMPARE(rig.host.board().bootBlocksReceived(), 0);
    }
}

QTEST_MAIN(TestFirmwareMainWindow)
#include "tst_firmwaremainwindow.moc"
