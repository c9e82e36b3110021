// The upload end to end: QSerialPort on a pseudo-terminal, the simulated board
// on the other side.
#include "fakeclock.h"
#include "firmwareimage.h"
#include "firmware/firmwareloader.h"
#include "firmware/firmwareupload.h"
#include "link/qtseriallink.h"
#include "sim/simulatorhost.h"

#include <QTimer>
#include <QtTest>

using namespace qvd;

Q_DECLARE_METATYPE(qvd::SimSettings)

namespace {

SimSettings settings(int dropEveryNthAck = 0, int baud = 0) {
    SimSettings s;
    s.dropEveryNthAck = dropEveryNthAck;
    s.baud = baud;
    return s;
}

} // namespace

class TestFirmwareSim : public QObject {
    Q_OBJECT
private slots:
    void upload_data();
    void upload();
};

void TestFirmwareSim::upload_data() {
    QTest::addColumn<SimSettings>("board");
    QTest::addColumn<int>("firmwareSize");
    QTest::newRow("four firmware bytes") << settings() << 4;
    QTest::newRow("65,535-byte file") << settings() << 65531;
    QTest::newRow("every fifth acknowledgement lost") << settings(5) << 2000;
    QTest::newRow("paced at 115200 baud") << settings(0, 115200) << 1000;
}

void TestFirmwareSim::upload() {
    QFETCH(SimSettings, board);
    QFETCH(int, firmwareSize);
    SimulatorHost host(board);
    QVERIFY2(host.startPty(), qPrintable(host.errorString()));
    QtSerialLink port;
    QVERIFY2(port.open(host.portPath()), qPrintable(port.errorString()));
    SteadyClock steady;
    BoardSession session(port, steady);
    // The upload's clock runs five times faster than the wall clock: every
    // 20 ms it moves by 100 ms and the upload catches up with it.
    FakeClock fastClock;
    FirmwareUpload upload(session, fastClock);
    QTimer ticker;
    ticker.setInterval(20);
    connect(&ticker, &QTimer::timeout, &upload, [&] {
        fastClock.advance(100);
        upload.poll();
    });
    ticker.start();
    QSignalSpy finished(&upload, &FirmwareUpload::finished);
    QSignalSpy progress(&upload, &FirmwareUpload::progress);

    const QByteArray firmware = firmwareBytes(firmwareSize);
    const QByteArray file = makeFirmwareFile(firmware);
    QVERIFY(upload.start(file, static_cast<std::uint16_t>(file.size())));
    QVERIFY(finished.wait(120000));

    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(progress.last().at(0).toInt(), 100);
    QCOMPARE(upload.outcome(), UploadOutcome::Succeeded);
    // The finish frame is the upload's last write: the board takes it as it
    // comes off the line.
    QTRY_COMPARE_WITH_TIMEOUT(host.board().bootUploadsFinished(), 1, 10000);
    const int blocks = (firmwareSize + 127) / 128;
    QCOMPARE(host.board().bootImage().size(), blocks * 128);
    QVERIFY(host.board().bootImage() == firmware.leftJustified(blocks * 128, '\xFF'));
    QCOMPARE(host.board().bootUploadsFinished(), 1);
    QVERIFY(!host.board().inBootloader());
    QCOMPARE(host.board().firmwareVersion(), board.firmwareVersion + 1);
    if (board.dropEveryNthAck > 0)
        QVERIFY(upload.resendsLeft() < FirmwareUpload::kUploadResends);
}

QTEST_GUILESS_MAIN(TestFirmwareSim)
#include "tst_firmwaresim.moc"
