// The QSerialPort link against a real pseudo-terminal: frames cross whole.
#include "goldenframes.h"
#include "hexbytes.h"
#include "protocol/clock.h"
#include "protocol/frames.h"
#include "link/modbuslink.h"
#include "link/qtseriallink.h"
#include "sim/ptypair.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

using namespace qvd;

class TestQtSerialLink : public QObject {
    Q_OBJECT
private slots:
    void requestAndAnswerCrossThePty();
    void openingAMissingPortFails();
    void vanishingPortIsReportedOnce();
    void bytesWaitingAtOpenAreFlushed();
    void aPortHeldElsewhereIsBusyNotForbidden();
    void lineTimingFromTheSystem_data();
    void lineTimingFromTheSystem();
    void anOpenPseudoTerminalSaysSo();
    void bytesWaitingAreTakenWithoutTheEventLoop();
};

namespace {
// What the pseudo-terminal's master side reads, polled until `want` bytes came
// or a generous deadline passed.
QByteArray readMaster(int fd, qsizetype want) {
    QByteArray got;
    // Short of `want` at the deadline, the caller's comparison says so.
    (void)QTest::qWaitFor(
        [&] {
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            return got.size() >= want;
        },
        5000);
    return got;
}
} // namespace

void TestQtSerialLink::requestAndAnswerCrossThePty() {
    PtyPair pty;
    QVERIFY2(pty.error().isEmpty(), qPrintable(pty.error()));
    QtSerialLink port;
    SteadyClock clock;
    ModbusLink link(port, clock);
    QVERIFY2(port.open(pty.slavePath()), qPrintable(port.errorString()));
    QSignalSpy answers(&link, &ModbusLink::answerReceived);
    QSignalSpy chunks(&port, &SerialLink::received);

    QVERIFY(link.SendRequest(1, 3, 100, readPayload(1)).ok());
    QCOMPARE(spacedHex(readMaster(pty.masterFd(), 8)), spacedHex(golden::kReadVersion));

    // Version 4, mode 1, written back in two pieces.
    const QByteArray answer = golden::kVersion004Mode1;
    QCOMPARE(::write(pty.masterFd(), answer.constData(), 3), 3);
    QVERIFY(chunks.wait(5000)); // the first piece is in before the second is written
    QCOMPARE(link.RxBuffer().size(), 3);
    QCOMPARE(::write(pty.masterFd(), answer.constData() + 3, 4), 4);
    QVERIFY(answers.wait(5000) || answers.size() == 1);
    QCOMPARE(answers.size(), 1);
    const auto got = answers[0][1].value<Answer>();
    QCOMPARE(spacedHex(got.data), QStringLiteral("02 04 01"));
}

void TestQtSerialLink::openingAMissingPortFails() {
    QtSerialLink port;
    QVERIFY(!port.open(QStringLiteral("/dev/ttyQVD-does-not-exist")));
    QVERIFY(!port.errorString().isEmpty());
    QVERIFY(!port.isOpen());
}

void TestQtSerialLink::vanishingPortIsReportedOnce() {
    auto pty = std::make_unique<PtyPair>();
    QVERIFY2(pty->error().isEmpty(), qPrintable(pty->error()));
    QtSerialLink port;
    QVERIFY(port.open(pty->slavePath()));
    QSignalSpy errors(&port, &SerialLink::errorOccurred);
    pty.reset();
    QVERIFY(errors.wait(5000));
    // Closed with the first report, so nothing is left to report it again;
    // what the hang-up had queued by then is delivered, and none of it is one.
    QVERIFY(!port.isOpen());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(errors.size(), 1);
}

void TestQtSerialLink::bytesWaitingAtOpenAreFlushed() {
    // An answer to an earlier run's request still sits in the line.
    PtyPair pty;
    QVERIFY2(pty.error().isEmpty(), qPrintable(pty.error()));
    const QByteArray stale = hex("01 03 02 7B 01 BA 04");
    QCOMPARE(::write(pty.masterFd(), stale.constData(), stale.size()), stale.size());
    QtSerialLink port;
    QByteArray received;
    connect(&port, &SerialLink::received, [&](const QByteArray &bytes) { received += bytes; });
    QVERIFY2(port.open(pty.slavePath()), qPrintable(port.errorString()));
    const QByteArray fresh = hex("01 03 02 00 0B F8 43");
    QCOMPARE(::write(pty.masterFd(), fresh.constData(), fresh.size()), fresh.size());
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), fresh.size(), 5000);
    QCOMPARE(spacedHex(received), spacedHex(fresh));
}

void TestQtSerialLink::aPortHeldElsewhereIsBusyNotForbidden() {
    // Another program has the port: its lock and its exclusive open keep this one out,
    // though this user may open the device.
    PtyPair pty;
    QVERIFY2(pty.error().isEmpty(), qPrintable(pty.error()));
    QSerialPort holder(pty.slavePath());
    QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    QtSerialLink port;
    QVERIFY(!port.open(pty.slavePath()));
    QVERIFY(!port.isOpen());
    QCOMPARE(port.openError(), SerialLink::OpenError::Busy);
    holder.close();
    QVERIFY2(port.open(pty.slavePath()), qPrintable(port.errorString()));
    QCOMPARE(port.openError(), SerialLink::OpenError::None);
}

void TestQtSerialLink::bytesWaitingAreTakenWithoutTheEventLoop() {
    // The event loop is busy: the link takes what the system holds when asked,
    // and a look with nothing there is no failure.
    PtyPair pty;
    QVERIFY2(pty.error().isEmpty(), qPrintable(pty.error()));
    QtSerialLink port;
    QVERIFY2(port.open(pty.slavePath()), qPrintable(port.errorString()));
    QSignalSpy errors(&port, &SerialLink::errorOccurred);
    QByteArray received;
    connect(&port, &SerialLink::received, [&](const QByteArray &bytes) { received += bytes; });
    port.takePending();
    QVERIFY(received.isEmpty());
    QVERIFY(port.isOpen());
    const QByteArray answer = golden::kHolds5;
    QCOMPARE(::write(pty.masterFd(), answer.constData(), answer.size()), answer.size());
    // The pseudo-terminal hands the bytes on a moment after the write; no
    // event is processed while they are awaited.
    QDeadlineTimer deadline(5000);
    while (received.size() < answer.size() && !deadline.hasExpired())
        port.takePending();
    QCOMPARE(spacedHex(received), spacedHex(answer));
    QVERIFY(port.isOpen());
    QCOMPARE(errors.size(), 0);
    QVERIFY(port.write(golden::kReadVersion));
    QCOMPARE(spacedHex(readMaster(pty.masterFd(), 8)), spacedHex(golden::kReadVersion));
}

QTEST_GUILESS_MAIN(TestQtSerialLink)
Q_DECLARE_METATYPE(qvd::LineTiming)

void TestQtSerialLink::lineTimingFromTheSystem_data() {
    // A sysfs tree as Linux lays it out for each kind of port: the tty's
    // device folder, its subsystem link, and a usb-serial driver's latency timer.
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("subsystem");
    QTest::addColumn<QString>("latencyTimer"); // the file's text; empty: no file
    QTest::addColumn<LineTiming>("timing");
    using K = LineTiming::Kind;
    QTest::newRow("FTDI adapter at 16 ms") << "ttyUSB0"
                                           << "usb-serial"
                                           << "16\n"
                                           << LineTiming{K::UsbAdapter, 16, {}};
    QTest::newRow("FTDI adapter set to 1 ms") << "ttyUSB3"
                                              << "usb-serial"
                                              << "1\n"
                                              << LineTiming{K::UsbAdapter, 1, {}};
    QTest::newRow("usb-serial driver without a latency timer")
        << "ttyUSB1"
        << "usb-serial"
        << "" << LineTiming{K::UsbAdapter, -1, {}};
    QTest::newRow("CDC ACM adapter") << "ttyACM0"
                                     << "usb"
                                     << "" << LineTiming{K::UsbAdapter, -1, {}};
    QTest::newRow("UART of the machine") << "ttyS0"
                                         << "platform"
                                         << "" << LineTiming{K::BuiltInUart, -1, {}};
    QTest::newRow("UART on a PCI card") << "ttyS4"
                                        << "pci"
                                        << "" << LineTiming{K::BuiltInUart, -1, {}};
    QTest::newRow("no device folder") << "ttyV0"
                                      << ""
                                      << "" << LineTiming{};
}

void TestQtSerialLink::lineTimingFromTheSystem() {
    QFETCH(QString, device);
    QFETCH(QString, subsystem);
    QFETCH(QString, latencyTimer);
    QFETCH(LineTiming, timing);
    QTemporaryDir sys;
    QVERIFY(sys.isValid());
    const QDir root(sys.path());
    if (!subsystem.isEmpty()) {
        QVERIFY(root.mkpath(QStringLiteral("bus/%1").arg(subsystem)));
        QVERIFY(root.mkpath(QStringLiteral("devices/x/%1").arg(device)));
        QVERIFY(root.mkpath(QStringLiteral("class/tty/%1").arg(device)));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("devices/x/%1").arg(device)),
                            root.filePath(QStringLiteral("class/tty/%1/device").arg(device))));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("bus/%1").arg(subsystem)),
                            root.filePath(QStringLiteral("devices/x/%1/subsystem").arg(device))));
    }
    if (!latencyTimer.isEmpty()) {
        QVERIFY(root.mkpath(QStringLiteral("bus/usb-serial/devices/%1").arg(device)));
        QFile file(
            root.filePath(QStringLiteral("bus/usb-serial/devices/%1/latency_timer").arg(device)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(latencyTimer.toLatin1());
        file.close();
        timing.latencyTimerPath = file.fileName();
    }
    QCOMPARE(lineTimingOfDevice(device, sys.path()), timing);
    // A path under /dev names the same device.
    QCOMPARE(lineTimingOfDevice(QStringLiteral("/dev/") + device, sys.path()).kind, timing.kind);
}

void TestQtSerialLink::anOpenPseudoTerminalSaysSo() {
    PtyPair pty;
    QVERIFY2(pty.error().isEmpty(), qPrintable(pty.error()));
    QtSerialLink link;
    QCOMPARE(link.lineTiming().kind, LineTiming::Kind::Unknown);
    QVERIFY2(link.open(pty.slavePath()), qPrintable(link.errorString()));
    QCOMPARE(link.lineTiming().kind, LineTiming::Kind::PseudoTerminal);
    link.close();
    QCOMPARE(link.lineTiming().kind, LineTiming::Kind::Unknown);
}

#include "tst_qtseriallink.moc"
