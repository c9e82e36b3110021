// The simulated board's port vanishes while the main window is connected: idle,
// during automatic reading, and during a firmware upload. The window reports the
// port's error once (during an upload in the upload's own words, and the
// firmware window closes), ends disconnected, keeps running, and connects again
// once the port is back.
#include "firmwareimage.h"
#include "windowonsimulator.h"
#include "link/modbuslink.h"
#include "windows/fboot.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace qvd;

namespace {
constexpr int kWaitMs = WindowOnSimulator::kWaitMs;

int errorBoxes(const QStringList &events) {
    int n = 0;
    for (const QString &e : events)
        n += e.startsWith(QLatin1String("E:")) ? 1 : 0;
    return n;
}
} // namespace

class TestPortLoss : public QObject {
    Q_OBJECT
private slots:
    void portVanishes_data();
    void portVanishes();
};

void TestPortLoss::portVanishes_data() {
    QTest::addColumn<QString>("activity");
    QTest::newRow("connected, idle") << "idle";
    QTest::newRow("automatic reading") << "auto";
    QTest::newRow("firmware upload") << "upload";
}

void TestPortLoss::portVanishes() {
    QFETCH(QString, activity);
    WindowOnSimulator rig;
    QVERIFY2(rig.start(), qPrintable(rig.host.errorString()));
    SimulatorHost &host = rig.host;
    QtSerialLink &port = rig.port;
    RecordingMessageSink &messages = rig.messages;
    TMain &window = *rig.window;
    auto *start = window.findChild<QPushButton *>(QStringLiteral("Button_polacz"));
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.text("Labelfirmware"), QStringLiteral("0.04"), kWaitMs);

    if (activity == QLatin1String("idle")) {
        host.dropPort();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isConnected(), kWaitMs);
    } else if (activity == QLatin1String("auto")) {
        window.findChild<QCheckBox *>(QStringLiteral("AutoBox"))->setChecked(true);
        const quint64 before = window.session().link().counters().answers;
        QTRY_VERIFY_WITH_TIMEOUT(window.session().link().counters().answers >= before + 3, kWaitMs);
        host.dropPort();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isConnected(), kWaitMs);
        // Reading stopped with the connection: nothing piles up or repeats the error.
        QVERIFY(!window.findChild<QCheckBox *>(QStringLiteral("AutoBox"))->isChecked());
    } else {
        const QString path = rig.dir.filePath(QStringLiteral("duzy.qvx"));
        QVERIFY(writeFirmwareFile(path, QByteArray(40000, '\x5A')));
        bool dropped = false;
        bool stillOpen = false;
        QTimer::singleShot(0, &window, [&] {
            auto *fboot = qobject_cast<TFboot *>(QApplication::activeModalWidget());
            if (!fboot)
                return;
            fboot->setFileChooser([&] { return path; });
            auto *plik = fboot->findChild<QPushButton *>(QStringLiteral("ButtonPlik"));
            connect(fboot->findChild<QProgressBar *>(QStringLiteral("BarBoot")),
                    &QProgressBar::valueChanged, fboot, [&, fboot](int value) {
                        if (value >= 5 && !dropped) {
                            dropped = true;
                            host.dropPort();
                            // The window closes by itself after its message;
                            // one still open long after is closed here.
                            QTimer::singleShot(kWaitMs, fboot, [&stillOpen, fboot] {
                                stillOpen = true;
                                fboot->close();
                            });
                        }
                    });
            QTest::mouseClick(plik, Qt::LeftButton);
            QTest::mouseClick(fboot->findChild<QPushButton *>(QStringLiteral("ButtonStart")),
                              Qt::LeftButton);
        });
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("ButtonFirmware")),
                          Qt::LeftButton);
        QVERIFY(dropped);
        QVERIFY(!stillOpen);
        // The upload's own message, naming the port, and no other box.
        QVERIFY(messages.events.contains(QStringLiteral("E:PortLost")));
        QCOMPARE(messages.reports.last().port, port.portName());
        QVERIFY(!messages.events.contains(QStringLiteral("I:UploadDone")));
        QVERIFY(host.board().bootUploadsFinished() == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isConnected(), kWaitMs);
    }

    // The error is shown once, START is offered again, the program goes on:
    // up to the delayed close, a second of ticks later, no second box came.
    QVERIFY(start->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!window.session().closePending(), kWaitMs);
    QVERIFY(!port.isOpen());
    QCOMPARE(errorBoxes(messages.events), 1);

    QVERIFY2(host.restorePort(), qPrintable(host.errorString()));
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.isConnected(), kWaitMs);
    QVERIFY(port.isOpen());
    if (activity != QLatin1String("upload")) {
        // The board answers again (after an upload it sits in its bootloader a while).
        const quint64 before = window.session().link().counters().answers;
        QTRY_VERIFY_WITH_TIMEOUT(window.session().link().counters().answers > before, kWaitMs);
    }
    QCOMPARE(errorBoxes(messages.events), 1);
}

QTEST_MAIN(TestPortLoss)
#include "tst_portloss.moc"
