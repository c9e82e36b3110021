// The simulated board served on a pseudo-terminal, talked to by the wire core
// through a real serial port object; the link path rules; a served device.
#include "sim/simulatorhost.h"

#include "goldenframes.h"
#include "hexbytes.h"
#include "protocol/clock.h"
#include "protocol/frames.h"
#include "link/modbuslink.h"
#include "link/qtseriallink.h"
#include "sim/ptypair.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using qvd::SimSettings;
using qvd::SimulatorHost;

namespace {

constexpr int kWaitMs = 10000;

// The tool's side: a QSerialPort link and the Modbus master on it.
struct Tool {
    qvd::SteadyClock clock;
    qvd::QtSerialLink port;
    qvd::ModbusLink link{port, clock};
    QList<QByteArray> answers; // data bytes of each accepted answer

    Tool() {
        QObject::connect(
            &link, &qvd::ModbusLink::answerReceived,
            [this](const qvd::Request &, const qvd::Answer &a) { answers.append(a.data); });
    }
};

// Reads whatever waits on a non-blocking descriptor and adds it to `into`.
QByteArray drain(int fd, QByteArray &into) {
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        into.append(buf, n);
    return into;
}

} // namespace

class TestSimulatorHost : public QObject {
    Q_OBJECT

private slots:
    void wireCoreTalksToTheBoardThroughTheLink();
    void pacedExchangesAreNeverEarly();
    void portVanishesAndComesBack();
    void linkPathRules();
    void servesASerialDevice();
    void deviceErrors();
};

void TestSimulatorHost::wireCoreTalksToTheBoardThroughTheLink() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qvd"));
    SimulatorHost host(SimSettings{});
    QVERIFY2(host.startPty(path), qPrintable(host.errorString()));
    QCOMPARE(host.portPath(), path);
    QCOMPARE(QFileInfo(path).symLinkTarget(), host.slavePath());
    QSignalSpy framesIn(&host, &SimulatorHost::frameReceived);
    QSignalSpy bytesOut(&host, &SimulatorHost::bytesWritten);

    Tool tool;
    QVERIFY2(tool.port.open(path), qPrintable(tool.port.errorString()));

    QVERIFY(tool.link.SendRequest(1, qvd::Function::ReadHolding, 100, qvd::readPayload(1)).ok());
    QTRY_COMPARE_WITH_TIMEOUT(tool.answers.size(), 1, kWaitMs);
    QCOMPARE(spacedHex(tool.answers[0]), spacedHex(hex("02 04 00")));
    QCOMPARE(framesIn.size(), 1);
    QCOMPARE(framesIn[0][0].toByteArray(), golden::kReadVersion);
    QCOMPARE(bytesOut.size(), 1);
    QCOMPARE(bytesOut[0][0].toByteArray(), golden::kVersion004Mode0);

    QVERIFY(
        tool.link.SendRequest(1, qvd::Function::WriteMultiple, 1, qvd::writePayload(0x29C8)).ok());
    QTRY_COMPARE_WITH_TIMEOUT(tool.answers.size(), 2, kWaitMs);
    QCOMPARE(host.board().reg(1), 0x29C8);

    // A firmware upload as the tool does it: restart, one block, its "!", finish.
    QVERIFY(tool.link.SendRequest(1, qvd::Function::WriteMultiple, 100, qvd::writePayload(1)).ok());
    QTRY_COMPARE_WITH_TIMEOUT(tool.answers.size(), 3, kWaitMs);
    QVERIFY(host.board().inBootloader());
    tool.link.setBootMode(true);
    QByteArray fromBootloader;
    QObject::connect(&tool.link, &qvd::ModbusLink::bytesReceived,
                     [&](const QByteArray &chunk) { fromBootloader += chunk; });
    QVERIFY(tool.link
                .SendBootFrame(qvd::BootCommand::DataBlock,
                               hex("00 01 02 03 04") + QByteArray(124, '\xFF'))
                .ok());
    QTRY_COMPARE_WITH_TIMEOUT(fromBootloader, QByteArray("!"), kWaitMs);
    QVERIFY(tool.link.SendBootFrame(qvd::BootCommand::Finish, "K").ok());
    QTRY_VERIFY_WITH_TIMEOUT(!host.board().inBootloader(), kWaitMs);
    QCOMPARE(host.board().bootImage().first(4), hex("01 02 03 04"));
    tool.link.setBootMode(false);

    QVERIFY(tool.link.SendRequest(1, qvd::Function::ReadHolding, 100, qvd::readPayload(1)).ok());
    QTRY_COMPARE_WITH_TIMEOUT(tool.answers.size(), 4, kWaitMs);
    QCOMPARE(spacedHex(tool.answers[3]), spacedHex(hex("02 05 00")));

    // The tool closing and opening its port again changes nothing for the board.
    tool.port.close();
    QVERIFY(tool.port.open(path));
    tool.link.reset();
    QVERIFY(tool.link.SendRequest(1, qvd::Function::ReadHolding, 1, qvd::readPayload(1)).ok());
    QTRY_COMPARE_WITH_TIMEOUT(tool.answers.size(), 5, kWaitMs);
    QCOMPARE(spacedHex(tool.answers[4]), spacedHex(hex("02 29 C8")));

    host.stop();
    QVERIFY(!QFileInfo(path).isSymLink());
}

// Paced, the board's answers cross the pseudo-terminal whole and in the pieces
// the board wrote them in. When each piece is due, to the microsecond, is the
// board's arithmetic, checked in simulated time (tst_boardsimulator); here the
// clock is the wall clock, so nothing is said about how long a piece took.
void TestSimulatorHost::pacedExchangesAreNeverEarly() {
    SimSettings settings;
    settings.baud = 115200;
    SimulatorHost host(settings);
    QVERIFY2(host.startPty(), qPrintable(host.errorString()));
    const int fd = ::open(QFile::encodeName(host.slavePath()).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QList<QByteArray> pieces; // each write of the host
    QByteArray answers;
    connect(&host, &SimulatorHost::bytesWritten, this, [&](const QByteArray &bytes) {
        pieces.append(bytes);
        answers.append(bytes);
    });
    auto send = [&](const QByteArray &frame) {
        QCOMPARE(::write(fd, frame.constData(), size_t(frame.size())), frame.size());
    };
    // The same board, on its own, in simulated time: what it answers.
    qvd::BoardSimulator twin(settings);
    const auto twinAnswers = [&twin](const QByteArray &frame) {
        twin.receive(frame, 0);
        twin.advance(1000);
        QByteArray out;
        for (const qvd::TimedChunk &chunk : twin.takeOutput())
            out += chunk.bytes;
        return out;
    };

    // The status block: 8 bytes in, 19 out, in more than one write.
    send(golden::kReadStatus);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 19, kWaitMs);
    QVERIFY(pieces.size() >= 2);
    QCOMPARE(spacedHex(answers), spacedHex(twinAnswers(golden::kReadStatus)));
    QByteArray received; // what the tool side reads
    QTRY_COMPARE_WITH_TIMEOUT(drain(fd, received).size(), 19, kWaitMs);

    // Into the bootloader, then block exchanges: 133 bytes in, "!" out.
    send(golden::kRestart);
    QTRY_VERIFY_WITH_TIMEOUT(host.board().inBootloader(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(drain(fd, received).size(), 19 + 8, kWaitMs);
    for (int i = 0; i < 5; ++i) {
        answers.clear();
        pieces.clear();
        QByteArray block =
            hex("4D 65 81") + QByteArray(1, char(i)) + QByteArray(128, char(0x40 + i));
        std::uint8_t sum = 0;
        for (char c : block)
            sum = std::uint8_t(sum + std::uint8_t(c));
        block.append(char(sum));
        send(block);
        QTRY_COMPARE_WITH_TIMEOUT(answers, QByteArray("!"), kWaitMs);
        QCOMPARE(pieces, QList<QByteArray>{"!"});
        QTRY_VERIFY_WITH_TIMEOUT(drain(fd, received).endsWith('!'), kWaitMs);
    }
    QCOMPARE(host.board().bootBlocksReceived(), 5);
    ::close(fd);
}

void TestSimulatorHost::portVanishesAndComesBack() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qvd"));
    SimulatorHost host(SimSettings{});
    QVERIFY2(host.startPty(path), qPrintable(host.errorString()));
    host.board().setReg(8, 42);

    Tool tool;
    QVERIFY(tool.port.open(path));
    QSignalSpy lost(&tool.port, &qvd::SerialLink::errorOccurred);
    host.dropPort();
    QVERIFY(!host.isRunning());
    // The tool notices on its next read or write at the latest.
    if (lost.isEmpty())
        tool.port.write(golden::kReadVacuumPulse);
    QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), kWaitMs);
    // The port's name goes with it, as a pulled adapter's device node does. A
    // link left pointing at the old pseudo-terminal's number would lead the
    // tool to whatever terminal another program is given under that number.
    QVERIFY(!QFileInfo(path).isSymLink());
    QVERIFY(!QFile::exists(path));
    QVERIFY(!tool.port.open(path));

    QVERIFY2(host.restorePort(), qPrintable(host.errorString()));
    QCOMPARE(QFileInfo(path).symLinkTarget(), host.slavePath());
    QVERIFY2(tool.port.open(path), qPrintable(tool.port.errorString()));
    tool.link.reset();
    QVERIFY(tool.link.SendRequest(1, qvd::Function::ReadHolding, 8, qvd::readPayload(1)).ok());
    QTRY_COMPARE_WITH_TIMEOUT(tool.answers.size(), 1, kWaitMs);
    QCOMPARE(spacedHex(tool.answers[0]), spacedHex(hex("02 00 2A")));
}

void TestSimulatorHost::linkPathRules() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qvd"));

    {
        // A file of someone else's is never replaced.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();
        SimulatorHost host(SimSettings{});
        QVERIFY(!host.startPty(path));
        QVERIFY2(host.errorString().contains(path), qPrintable(host.errorString()));
        QVERIFY(!host.isRunning());
    }
    QVERIFY(QFile::exists(path));
    QVERIFY(!QFileInfo(path).isSymLink());

    {
        // Nor a live link to something else.
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(QFile::link(path, other));
        SimulatorHost host(SimSettings{});
        QVERIFY(!host.startPty(other));
        QCOMPARE(QFileInfo(other).symLinkTarget(), path);
    }

    {
        // A dangling link is what a killed run leaves behind: it is taken over.
        const QString stale = dir.filePath(QStringLiteral("stale"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), stale));
        SimulatorHost host(SimSettings{});
        QVERIFY2(host.startPty(stale), qPrintable(host.errorString()));
        QCOMPARE(QFileInfo(stale).symLinkTarget(), host.slavePath());
        QVERIFY(!host.startPty(stale)); // already serving
        QVERIFY(!host.startPty());
    }
    // Removed when the host goes.
    QVERIFY(!QFileInfo(dir.filePath(QStringLiteral("stale"))).isSymLink());

    {
        // A name taken by someone else while the port was away is left alone.
        const QString away = dir.filePath(QStringLiteral("away"));
        SimulatorHost host(SimSettings{});
        QVERIFY2(host.startPty(away), qPrintable(host.errorString()));
        host.dropPort();
        QFile file(away);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("theirs");
        file.close();
        QVERIFY(!host.restorePort());
        QVERIFY2(host.errorString().contains(away), qPrintable(host.errorString()));
        QVERIFY(!host.isRunning());
        host.stop();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("theirs"));
    }

    {
        // Without a link the pseudo-terminal itself is the port.
        SimulatorHost host(SimSettings{});
        QVERIFY(host.startPty());
        QVERIFY(host.portPath().startsWith(QLatin1String("/dev/")));
        QCOMPARE(host.portPath(), host.slavePath());
    }
}

void TestSimulatorHost::servesASerialDevice() {
    // The far end of a null-modem cable, played by a pseudo-terminal.
    qvd::PtyPair line;
    QVERIFY2(line.error().isEmpty(), qPrintable(line.error()));
    SimSettings settings;
    settings.address = 3;
    SimulatorHost host(settings);
    QVERIFY2(host.startDevice(line.slavePath()), qPrintable(host.errorString()));
    QCOMPARE(host.portPath(), line.slavePath());

    const QByteArray request =
        qvd::buildRequest(3, qvd::Function::ReadHolding, 100, qvd::readPayload(1));
    QCOMPARE(::write(line.masterFd(), request.constData(), size_t(request.size())), request.size());
    QByteArray got;
    QTRY_COMPARE_WITH_TIMEOUT(spacedHex(drain(line.masterFd(), got)),
                              spacedHex(hex("03 03 02 04 00 C3 44")), kWaitMs);

    // Dropped and opened again, the board keeps its state.
    host.board().setReg(9, 7);
    host.dropPort();
    QVERIFY(host.restorePort());
    const QByteArray read9 =
        qvd::buildRequest(3, qvd::Function::ReadHolding, 9, qvd::readPayload(1));
    QCOMPARE(::write(line.masterFd(), read9.constData(), size_t(read9.size())), read9.size());
    got.clear();
    QTRY_COMPARE_WITH_TIMEOUT(drain(line.masterFd(), got).first(qMin<qsizetype>(got.size(), 5)),
                              hex("03 03 02 00 07"), kWaitMs);
}

void TestSimulatorHost::deviceErrors() {
    SimulatorHost host(SimSettings{});
    QVERIFY(!host.startDevice(QStringLiteral("/dev/qvd-no-such-device")));
    QVERIFY2(host.errorString().contains(QLatin1String("no such serial device")),
             qPrintable(host.errorString()));

    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(!host.startDevice(plain));
    QVERIFY2(host.errorString().contains(QLatin1String("not a serial device")),
             qPrintable(host.errorString()));

    // A device that another program holds.
    qvd::PtyPair line;
    QVERIFY2(line.error().isEmpty(), qPrintable(line.error()));
    const int other =
        ::open(QFile::encodeName(line.slavePath()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    QVERIFY(!host.startDevice(line.slavePath()));
    QVERIFY2(host.errorString().contains(QLatin1String("busy")), qPrintable(host.errorString()));
    ::close(other);
    QVERIFY2(host.startDevice(line.slavePath()), qPrintable(host.errorString()));

    SimSettings odd;
    odd.baud = 12345;
    SimulatorHost oddHost(odd);
    QVERIFY(!oddHost.startDevice(line.slavePath()));
    QVERIFY(oddHost.errorString().contains(QLatin1String("12345")));
}

QTEST_GUILESS_MAIN(TestSimulatorHost)
#include "tst_simulatorhost.moc"
