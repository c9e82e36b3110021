// qvdctl over a network port: the simulated board served over TCP on the
// loopback interface, as behind a serial-to-Ethernet converter.
#include "firmwareimage.h"
#include "qvdctlrun.h"
#include "refusingport.h"
#include "sim/simulatorhost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace qvd;

// Each test gets a fresh simulated board on its own loopback port from init. Cleanup destroys it,
// so no connection or latency setting carries over from one test to the next.
class TestQvdctlTcp : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void infoReadsTheVersion_data();
    void infoReadsTheVersion();
    void flashLeavesTheExactImage();
    void droppedConnectionIsNamed();
    void diagnoseNamesARefusedConnection();
    void flashOverARefusedConnectionSendsNothing();

private:
    std::unique_ptr<SimulatorHost> m_board;
    QTemporaryDir m_dir;
};

void TestQvdctlTcp::init() {
    SimSettings settings;
    settings.firmwareVersion = 123;
    m_board = std::make_unique<SimulatorHost>(settings);
    // Port 0 lets the system choose a free port. The two checks after it confirm that portPath
    // reports the chosen port rather than the one requested, since qvdctl must be given a port it
    // can connect to.
    QVERIFY2(m_board->startTcp(QStringLiteral("tcp:127.0.0.1:0")),
             qPrintable(m_board->errorString()));
    QVERIFY(m_board->portPath().startsWith(QLatin1String("tcp:127.0.0.1:")));
    QVERIFY(!m_board->portPath().endsWith(QLatin1String(":0")));
}

void TestQvdctlTcp::cleanup() { m_board.reset(); }

void TestQvdctlTcp::infoReadsTheVersion_data() {
    QTest::addColumn<int>("latencyMs");
    QTest::newRow("loopback") << 0;
    // Slower than the window's 200 ms, within qvdctl's 1000 ms.
    QTest::newRow("300 ms of network") << 300;
}

void TestQvdctlTcp::infoReadsTheVersion() {
    QFETCH(int, latencyMs);
    // Set before the run, so every answer in that row comes back 0 or 300 ms late.
    m_board->setNetworkLatencyMs(latencyMs);
    const QvdctlRun r = runQvdctl({"--port", m_board->portPath(), "--json", "info"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // The version 123 set in init is expected to read back as "1.23".
    QVERIFY2(json.value(QLatin1String("firmware")).toString() == QLatin1String("1.23"),
             qPrintable(r.out));
}

void TestQvdctlTcp::flashLeavesTheExactImage() {
    const int blocks = 40;
    // 40 blocks of 128 bytes less 17 makes 5103 bytes. The last block is therefore partial, yet
    // qvdctl is still expected to announce 40 blocks.
    const QByteArray image = firmwareBytes(blocks * 128 - 17);
    const QString path = m_dir.filePath(QStringLiteral("new.qvx"));
    QVERIFY(writeFirmwareFile(path, image));

    const QvdctlRun r = runQvdctl({"--port", m_board->portPath(), "flash", path, "--yes"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.startsWith(QStringLiteral("flash: %1 blocks").arg(blocks)), qPrintable(r.out));
    QByteArray expected = image;
    // The boot image is compared in whole blocks, so the 17 bytes missing from the last block are
    // expected as 0xFF padding, 5120 bytes in all.
    expected.append(QByteArray(17, '\xFF'));
    QCOMPARE(m_board->board().bootImage(), expected);
}

void TestQvdctlTcp::droppedConnectionIsNamed() {
    const int blocks = 200;
    const QString path = m_dir.filePath(QStringLiteral("big.qvx"));
    QVERIFY(writeFirmwareFile(path, firmwareBytes(blocks * 128)));
    // The converter goes away in the middle of the upload.
    m_board->setNetworkLatencyMs(5);
    QvdctlOptions options;
    // Runs while qvdctl uploads. It waits up to 30 s for 20 blocks to arrive, then drops the port,
    // so the failure falls in the middle of the upload rather than before or after it.
    options.meanwhile = [this] {
        QTRY_VERIFY_WITH_TIMEOUT(m_board->board().bootBlocksReceived() >= 20, 30000);
        m_board->dropPort();
    };
    const QvdctlRun r = runQvdctl({"--port", m_board->portPath(), "flash", path, "--yes"}, options);
    QVERIFY2(r.code != 0, qPrintable(r.out));
    QVERIFY2(!r.err.contains(QLatin1String("upload finished")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("dropped")), qPrintable(r.err));
    // Fewer than 200 blocks received shows that the upload was really cut short.
    QVERIFY(m_board->board().bootBlocksReceived() < blocks);
}

void TestQvdctlTcp::diagnoseNamesARefusedConnection() {
    const RefusingPort refusing;
    // A port of 0 would mean no listening socket was set aside, and the refusal checked below
    // would not be the one being tested.
    QVERIFY(refusing.port() != 0);
    const QvdctlRun r = runQvdctl({"--port", refusing.name(), "--json", "diagnose"});
    // A refused connection is expected to end with exit status 3 and the port-missing verdict.
    QCOMPARE(r.code, 3);
    const QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(json.value(QLatin1String("verdict")).toString(), QStringLiteral("port-missing"));
    QVERIFY2(json.value(QLatin1String("sentence")).toString().contains(QLatin1String("refused")),
             qPrintable(r.out));
}

// The connection is refused before anything went out: the board keeps its
// firmware and the message must not send the user to a bootloader it never entered.
void TestQvdctlTcp::flashOverARefusedConnectionSendsNothing() {
    const RefusingPort refusing;
    QVERIFY(refusing.port() != 0);
    const QString path = m_dir.filePath(QStringLiteral("small.qvx"));
    QVERIFY(writeFirmwareFile(path, firmwareBytes(4 * 128)));
    const QvdctlRun r = runQvdctl({"--port", refusing.name(), "flash", path, "--yes"});
    QVERIFY2(r.code != 0, qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("refused")), qPrintable(r.err));
    // The flash never started, so any mention of a bootloader would send the user to recover a
    // board that never left its firmware.
    QVERIFY2(!r.err.contains(QLatin1String("bootloader")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("nothing was sent")), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestQvdctlTcp)
#include "tst_qvdctltcp.moc"
