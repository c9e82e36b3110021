// The port a front end holds without seeing into it: made by name, its kind,
// the host of a network name, and a test's own line taken over.
#include "board/boardsession.h"
#include "board/port.h"
#include "fakeclock.h"
#include "fakeseriallink.h"
#include "link/tcplink.h"

#include <QPointer>
#include <QtTest>

using namespace qvd;

// Checks the port layer through its free functions alone: makePort builds a handle from a name,
// portKind reports its kind, and isNetworkPortName and networkPortHost read "tcp:" names. The last
// case moves a FakeSerialLink into a PortHandle, runs a BoardSession over it, and uses a QPointer
// to see that the handle deletes the line when it leaves scope.
class TestPort : public QObject {
    Q_OBJECT
private slots:
    void madeByName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<PortKind>("kind");
        QTest::newRow("device path") << QStringLiteral("/dev/ttyUSB0") << PortKind::SystemSerial;
        QTest::newRow("windows name") << QStringLiteral("COM3") << PortKind::SystemSerial;
        QTest::newRow("network") << QStringLiteral("tcp:converter:502") << PortKind::Network;
        // A bare "tcp:" still counts as Network, so the kind follows the prefix and not a
        // well-formed host and port.
        QTest::newRow("network, ill formed") << QStringLiteral("tcp:") << PortKind::Network;
    }
    void madeByName() {
        QFETCH(QString, name);
        QFETCH(PortKind, kind);
        const PortHandle port = makePort(name);
        QVERIFY(port);
        QCOMPARE(portKind(*port), kind);
        QCOMPARE(isNetworkPortName(name), kind == PortKind::Network);
    }

    void aTestLineIsNeither() {
        FakeSerialLink line;
        QCOMPARE(portKind(line), PortKind::Other);
    }

    void networkHost_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host"); // empty: no network name
        QTest::newRow("name") << QStringLiteral("tcp:converter:502") << QStringLiteral("converter");
        QTest::newRow("ipv4") << QStringLiteral("tcp:10.0.0.7:4001") << QStringLiteral("10.0.0.7");
        // The brackets around an IPv6 host are not part of the returned host.
        QTest::newRow("ipv6") << QStringLiteral("tcp:[::1]:5020") << QStringLiteral("::1");
        // Without a port part no host comes back, as for a serial name.
        QTest::newRow("no port") << QStringLiteral("tcp:converter") << QString();
        QTest::newRow("serial") << QStringLiteral("/dev/ttyS0") << QString();
    }
    void networkHost() {
        QFETCH(QString, name);
        QFETCH(QString, host);
        const std::optional<QString> found = networkPortHost(name);
        // An empty expected host stands for no value, so no row can expect an empty host.
        QCOMPARE(found.has_value(), !host.isEmpty());
        if (found)
            QCOMPARE(*found, host);
    }

    void connectTimeoutIsTheNetworkPortsOwn() {
        QCOMPARE(networkConnectTimeout(), TcpLink::kConnectTimeout);
    }

    // A line its maker held by its own type is deleted by the handle, and
    // serves a session meanwhile.
    void handleTakesOverATestLine() {
        auto owned = std::make_unique<FakeSerialLink>();
        // The QPointer clears itself when the line is destroyed, so it watches the deletion
        // without owning the line.
        QPointer<FakeSerialLink> line = owned.get();
        {
            PortHandle port = std::move(owned);
            FakeClock clock;
            // Declared after port, the session is destroyed first and never outlives the line it
            // refers to.
            BoardSession session(*port, clock);
            QVERIFY(session.open(QStringLiteral("test")));
            QCOMPARE(session.portName(), QStringLiteral("test"));
            QVERIFY(line);
        }
        QVERIFY(line.isNull());
    }
};

QTEST_GUILESS_MAIN(TestPort)
#include "tst_port.moc"
