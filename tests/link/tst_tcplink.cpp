// TcpLink against a real listener on the loopback interface.
#include "link/modbuslink.h"
#include "link/portlinks.h"
#include "link/qtseriallink.h"
#include "link/tcplink.h"

#include "fakeclock.h"
#include "refusingport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace qvd;

// Tests TcpLink and the choice of backend by port name against a QTcpServer listening on the
// loopback interface. A name of the form "tcp:HOST:PORT" is parsed into an endpoint, and
// makePortLink and AnyPortLink use the name to choose a TCP or a serial link. Opening only starts
// the connection: open() returns at once, and ready, errorOccurred and networkFailure() report how
// it went. Writes and ModbusLink requests made before ready are held and sent once connected. The
// last test drains the socket with takePending() alone, without running the event loop.
class TestTcpLink : public QObject {
    Q_OBJECT
private slots:
    void portNamesAreParsed_data();
    void portNamesAreParsed();
    void backendIsPickedByTheName();
    void dataCrossesBothWaysAfterTheConnection();
    void peerCloseIsALostPortOnce();
    void refusedConnectionIsReportedAsRefused();
    void malformedNameDoesNotOpen();
    void requestsWaitForTheConnection();
    void pendingBytesAreTakenWithoutTheEventLoop();
};

// Invalid rows carry an empty host and port 0, which are never read because the test compares only
// the validity for them.
void TestTcpLink::portNamesAreParsed_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("IPv4") << "tcp:127.0.0.1:5020" << true << "127.0.0.1" << 5020;
    QTest::newRow("host name") << "tcp:converter.local:502" << true << "converter.local" << 502;
    QTest::newRow("IPv6 in brackets") << "tcp:[::1]:5020" << true << "::1" << 5020;
    QTest::newRow("highest port") << "tcp:h:65535" << true << "h" << 65535;
    // The colons of an unbracketed IPv6 address cannot be told apart from the separator before the
    // port, so this name is rejected. The bracketed form two rows up is accepted.
    QTest::newRow("IPv6 without brackets") << "tcp:::1:5020" << false << "" << 0;
    // Valid ports run from 1 to 65535, so both 0 and 65536 are rejected.
    QTest::newRow("port zero") << "tcp:h:0" << false << "" << 0;
    QTest::newRow("port too high") << "tcp:h:65536" << false << "" << 0;
    QTest::newRow("no port") << "tcp:h" << false << "" << 0;
    QTest::newRow("no host") << "tcp::5020" << false << "" << 0;
    QTest::newRow("port not a number") << "tcp:h:50x" << false << "" << 0;
    QTest::newRow("empty brackets") << "tcp:[]:5020" << false << "" << 0;
    QTest::newRow("serial port") << "/dev/ttyUSB0" << false << "" << 0;
}

void TestTcpLink::portNamesAreParsed() {
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    const std::optional<TcpEndpoint> endpoint = parseTcpPortName(name);
    QCOMPARE(endpoint.has_value(), valid);
    if (valid) {
        QCOMPARE(endpoint->host, host);
        // The port is converted to int to match the int column.
        QCOMPARE(int(endpoint->port), port);
    }
}

void TestTcpLink::backendIsPickedByTheName() {
    // dynamic_cast yields null when the other backend was built, so each check fails if the wrong
    // class was chosen. Both a Unix device path and a Windows-style name go to the serial link.
    QVERIFY(dynamic_cast<TcpLink *>(makePortLink(QStringLiteral("tcp:127.0.0.1:1")).get()));
    QVERIFY(dynamic_cast<QtSerialLink *>(makePortLink(QStringLiteral("/dev/ttyUSB0")).get()));
    QVERIFY(dynamic_cast<QtSerialLink *>(makePortLink(QStringLiteral("COM3")).get()));
}

void TestTcpLink::dataCrossesBothWaysAfterTheConnection() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    AnyPortLink link;
    QSignalSpy ready(&link, &SerialLink::ready);
    QSignalSpy received(&link, &SerialLink::received);
    const QString name = QStringLiteral("tcp:127.0.0.1:%1").arg(server.serverPort());
    // open() succeeds and isOpen() is true before any connection exists. Only the ready signal
    // says the link can carry data.
    QVERIFY(link.open(name));
    QVERIFY(link.isOpen());
    QCOMPARE(link.portName(), name);
    // Written before the connection is made: it waits and goes out first.
    QVERIFY(link.write(QByteArrayLiteral("\x01\x03")));
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *peer = server.nextPendingConnection();
    // waitForNewConnection may already have let the link finish connecting, so a ready signal the
    // spy has already recorded counts too.
    QVERIFY(ready.wait(5000) || ready.size() == 1);
    QVERIFY(link.isReady());
    QVERIFY(link.write(QByteArrayLiteral("\x00\x64")));
    QByteArray got;
    // Each retry appends whatever has arrived, because the four bytes may come in more than one
    // read.
    QTRY_VERIFY_WITH_TIMEOUT((got += peer->readAll()).size() >= 4, 5000);
    QCOMPARE(got, QByteArrayLiteral("\x01\x03\x00\x64"));
    peer->write(QByteArrayLiteral("\x01\x03\x02\x00\x7B"));
    QByteArray back;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QList<QVariant> &args : std::as_const(received))
                back += args.at(0).toByteArray();
            received.clear();
            return back.size() >= 5;
        }(),
        5000);
    QCOMPARE(back, QByteArrayLiteral("\x01\x03\x02\x00\x7B"));
    QCOMPARE(link.networkFailure(), SerialLink::NetworkFailure::None);
}

void TestTcpLink::peerCloseIsALostPortOnce() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    TcpLink link;
    QSignalSpy lost(&link, &SerialLink::errorOccurred);
    QSignalSpy ready(&link, &SerialLink::ready);
    QVERIFY(link.open(QStringLiteral("tcp:127.0.0.1:%1").arg(server.serverPort())));
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *peer = server.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 5000);
    // A peer closing the connection must show up as a single errorOccurred, with the link closed
    // and the failure marked Dropped.
    peer->close();
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 5000);
    QVERIFY(!link.isOpen());
    QCOMPARE(link.networkFailure(), SerialLink::NetworkFailure::Dropped);
    QVERIFY(lost.first().at(0).toString().contains(QLatin1String("closed by the other end")));
    // After the loss the link refuses to write rather than queue the bytes.
    QVERIFY(!link.write(QByteArrayLiteral("x")));
    // Nothing more comes of it.
    QTest::qWait(50);
    QCOMPARE(lost.size(), 1);
}

void TestTcpLink::refusedConnectionIsReportedAsRefused() {
    // A port of this test's own that nothing listens on.
    const RefusingPort refusing;
    QVERIFY(refusing.port() != 0);
    TcpLink link;
    QSignalSpy lost(&link, &SerialLink::errorOccurred);
    QSignalSpy ready(&link, &SerialLink::ready);
    // The connection is only started: the caller's thread never waits for it.
    QVERIFY(link.open(refusing.name()));
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 5000);
    QCOMPARE(ready.size(), 0);
    QVERIFY(!link.isOpen());
    QCOMPARE(link.networkFailure(), SerialLink::NetworkFailure::Refused);
    QVERIFY2(link.errorString().contains(QLatin1String("refused")), qPrintable(link.errorString()));
}

void TestTcpLink::malformedNameDoesNotOpen() {
    TcpLink link;
    QVERIFY(!link.open(QStringLiteral("tcp:::1:5020")));
    QVERIFY(!link.isOpen());
    // A malformed name is reported as NotFound, and the error text shows the expected form.
    QCOMPARE(link.openError(), SerialLink::OpenError::NotFound);
    QVERIFY(link.errorString().contains(QLatin1String("tcp:HOST:PORT")));
}

void TestTcpLink::requestsWaitForTheConnection() {
    // The response time-out counts from the request on the wire, not from
    // the moment the connection was asked for.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    FakeClock clock;
    TcpLink port;
    ModbusLink link(port, clock);
    QSignalSpy sent(&link, &ModbusLink::requestSent);
    QSignalSpy timedOut(&link, &ModbusLink::requestTimedOut);
    QVERIFY(port.open(QStringLiteral("tcp:127.0.0.1:%1").arg(server.serverPort())));
    QVERIFY(link.SendRequest(1, 3, 100, QByteArrayLiteral("\x00\x01")));
    // The request is accepted but held in the queue, because the connection is not ready yet.
    QCOMPARE(sent.size(), 0);
    QCOMPARE(link.queued(), 1u);
    // Longer than the time-out passes while the connection is made.
    clock.advance(3 * ModbusLink::kResponseTimeout.count());
    link.poll();
    QCOMPARE(timedOut.size(), 0);
    QVERIFY(server.waitForNewConnection(5000));
    // The held request goes out once the link is ready. It then leaves the queue without ever
    // timing out.
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 5000);
    QCOMPARE(link.queued(), 0u);
    QCOMPARE(timedOut.size(), 0);
}

void TestTcpLink::pendingBytesAreTakenWithoutTheEventLoop() {
    // The event loop is busy: the link takes what the socket holds when asked,
    // and a look with nothing there does not count as a broken connection.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    AnyPortLink link;
    QSignalSpy lost(&link, &SerialLink::errorOccurred);
    QSignalSpy ready(&link, &SerialLink::ready);
    QByteArray received;
    connect(&link, &SerialLink::received, [&](const QByteArray &bytes) { received += bytes; });
    QVERIFY(link.open(QStringLiteral("tcp:127.0.0.1:%1").arg(server.serverPort())));
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *peer = server.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 5000);
    // A take with nothing waiting delivers nothing and leaves the link ready.
    link.takePending();
    QVERIFY(received.isEmpty());
    QVERIFY(link.isReady());
    const QByteArray answer = QByteArrayLiteral("\x01\x03\x02\x00\x05\x78\x47");
    peer->write(answer);
    // This ensures the peer's bytes have left before the link polls for them.
    QVERIFY(peer->waitForBytesWritten(5000));
    QDeadlineTimer deadline(5000);
    // takePending() is called repeatedly with no events processed, so every byte comes through
    // this direct read.
    while (received.size() < answer.size() && !deadline.hasExpired())
        link.takePending();
    QCOMPARE(received, answer);
    // A further take after everything has been read finds an empty socket, and that must not count
    // as a lost connection.
    link.takePending();
    QCOMPARE(lost.size(), 0);
    QVERIFY(link.isReady());
    QCOMPARE(link.networkFailure(), SerialLink::NetworkFailure::None);
}

QTEST_GUILESS_MAIN(TestTcpLink)
#include "tst_tcplink.moc"
