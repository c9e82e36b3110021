// A firmware update as a user makes it: the main window connected to the
// simulated board, "Zmiana Firmware", a file, "Start", and START again after.
#include "firmwareimage.h"
#include "windowonsimulator.h"
#include "windows/fboot.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace qvd;

namespace {
constexpr int kWaitMs = WindowOnSimulator::kWaitMs;
}

class TestFirmwareMainWindow : public QObject {
    Q_OBJECT
private slots:
    void updateThroughTheMainWindow();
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

QTEST_MAIN(TestFirmwareMainWindow)
#include "tst_firmwaremainwindow.moc"
