// A firmware update as a user makes it: the main window connected to the
// simulated board, "Zmiana Firmware", a file, "Start", and START again after.
#include "app/terminationsignals.h"
#include "firmwareimage.h"
#include "windowonsimulator.h"
#include "windows/fboot.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <csignal>

using namespace qvd;

namespace {
constexpr int kWaitMs = WindowOnSimulator::kWaitMs;
}

class TestFirmwareMainWindow : public QObject {
    Q_OBJECT
private slots:
    void updateThroughTheMainWindow();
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
