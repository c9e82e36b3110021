// The qvd-board-sim program end to end: started with --link, talked to by the
// wire core through the link, stopped by a signal; and its refusals.
#include "hexbytes.h"
#include "protocol/clock.h"
#include "protocol/frames.h"
#include "link/modbuslink.h"
#include "link/qtseriallink.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 15000;
const QString kProgram = QStringLiteral(QVD_BOARD_SIM_PATH);

// Puts the address byte in front of the bytes parsed from `rest` and hands the whole to withCrc,
// so frame(7, "03 00 64 00 01") starts 07 03 00 64 00 01 and ends with whatever withCrc adds.
QByteArray frame(int address, const char *rest) {
    return withCrc(QByteArray(1, char(address)) + hex(rest));
}

// A bootloader data block of 128 bytes of `fill`, numbered `number`.
QByteArray blockFrame(int number, char fill) {
    // Three header bytes, the block number and 128 fill bytes make 132 bytes before the checksum.
    QByteArray f = hex("4D 65 81") + QByteArray(1, char(number)) + QByteArray(128, fill);
    // The checksum is the sum of every byte modulo 256, kept by the uint8_t wrap. For block 0
    // filled with 'a': 0x4D+0x65+0x81 is 307, plus 0, plus 128 times 97 (12416) is 12723, and
    // 12723 mod 256 gives 0xB3.
    std::uint8_t sum = 0;
    for (char c : f)
        sum = std::uint8_t(sum + std::uint8_t(c));
    return f + QByteArray(1, char(sum));
}

// Adds whatever waits on a non-blocking descriptor to `into`.
const QByteArray &drain(int fd, QByteArray &into) {
    // Reads in pieces of up to 512 bytes until read returns 0 or -1, which on a non-blocking
    // descriptor with nothing waiting is the end of the drain. The buffer is returned so the call
    // can sit inside a comparison.
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        into.append(buf, n);
    return into;
}

} // namespace

// Each test slot has a `_data` twin whose rows QTest feeds to it one at a time.
class TestQvdBoardSim : public QObject {
    Q_OBJECT

private slots:
    void startsTheBoardsItIsGiven_data();
    void startsTheBoardsItIsGiven();
    void servesTheWireCoreBehindItsLink_data();
    void servesTheWireCoreBehindItsLink();
    void refusals_data();
    void refusals();
    void conventions_data();
    void conventions();
};

// An empty `out` or `err` means that stream must be empty; otherwise stdout must start with `out`
// and stderr must contain `err`.
void TestQvdBoardSim::conventions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // the start of stdout
    QTest::addColumn<QString>("err"); // contained in stderr

    // QVD_VERSION is pasted onto the literal by string-literal concatenation, so the expected text
    // is the program name, a space and the version.
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "qvd-board-sim " QVD_VERSION
                               << "";
    QTest::newRow("-V") << QStringList{"-V"} << 0 << "qvd-board-sim " QVD_VERSION << "";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: "
                            << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "Usage: "
                        << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "qvd-board-sim: Unknown option 'bogus'";
    // `-v` is refused even though `--verbose` exists; the help check below makes sure no `-v,`
    // short form is advertised either.
    QTest::newRow("-v is no option") << QStringList{"-v"} << 2 << ""
                                     << "qvd-board-sim: Unknown option 'v'";
    QTest::newRow("value missing") << QStringList{"--address"} << 2 << ""
                                   << "qvd-board-sim: Missing value after '--address'";
    QTest::newRow("mode value missing") << QStringList{"--mode"} << 2 << ""
                                        << "qvd-board-sim: Missing value after '--mode'";
}

// None of these rows passes `--link`, so the program is expected to exit on its own rather than
// wait for a signal.
void TestQvdBoardSim::conventions() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcess sim;
    sim.start(kProgram, arguments);
    // waitForFinished returns false on timeout, which fails the row instead of hanging.
    QVERIFY(sim.waitForFinished(kWaitMs));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), exitCode);
    const QString stdOut = QString::fromLocal8Bit(sim.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(sim.readAllStandardError());
    QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), qPrintable(stdOut));
    QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), qPrintable(stdErr));
    // Only help output is checked for the full option list, one QVERIFY per option so a failure
    // names the missing one.
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        for (const char *option :
             {"-V, --version", "-h, --help", "--verbose", "--address <n[,n...]>",
              "--version-byte <[a=]n>", "--mode <[a=]n>", "--drop-acks-after <[a=]n>"})
            QVERIFY2(stdOut.contains(QLatin1String(option)), option);
        QVERIFY(!stdOut.contains(QLatin1String("-v,")));
    }
}

// `lines` must appear in stdout in the given order; `asks` are written to the link one by one, and
// each entry of `answers` is the bytes expected back for the ask at the same index.
void TestQvdBoardSim::startsTheBoardsItIsGiven_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("lines"); // printed at the start, in this order
    QTest::addColumn<QList<QByteArray>>("asks");
    QTest::addColumn<QList<QByteArray>>("answers"); // one for each ask, empty for none

    // Reads one holding register starting at 0x0064 (100) from board 1; the answer's data is the
    // firmware byte followed by the mode byte, as in 03 02 7B 00 for byte 123 and mode 0.
    const QByteArray version1 = frame(1, "03 00 64 00 01");
    QTest::newRow("one board, as ever")
        << QStringList{"--address", "7", "--version-byte", "123"}
        << QStringList{"qvd-board-sim: board at address 7, firmware byte 123, on "}
        << QList<QByteArray>{frame(7, "03 00 64 00 01")}
        << QList<QByteArray>{frame(7, "03 02 7B 00")};
    // Each board at its own address with its own version and mode; 2 is
    // silent (the answer of 1 after it is the next thing on the line); 9
    // acknowledges the first three blocks of an upload only.
    QTest::newRow("three boards")
        << QStringList{"--address", "1,5,9", "--version-byte",    "5=7",
                       "--mode",    "9=2",   "--drop-acks-after", "9=3"}
        << QStringList{"qvd-board-sim: board at address 1, firmware byte 4\n",
                       "qvd-board-sim: board at address 5, firmware byte 7\n",
                       "qvd-board-sim: board at address 9, firmware byte 4, mode 2, \"!\" for "
                       "the first 3 blocks of an upload only\n",
                       "qvd-board-sim: 3 boards on one line, on "}
        << QList<QByteArray>{frame(5, "03 00 64 00 01"),
                             frame(9, "03 00 64 00 01"),
                             frame(2, "03 00 64 00 01"),
                             version1,
                             frame(9, "10 00 64 00 01 02 00 01"),
                             blockFrame(0, 'a'),
                             blockFrame(1, 'b'),
                             blockFrame(2, 'c'),
                             blockFrame(3, 'd'),
                             version1}
        << QList<QByteArray>{frame(5, "03 02 07 00"),
                             frame(9, "03 02 04 02"),
                             {},
                             frame(1, "03 02 04 00"),
                             frame(9, "10 00 64 00 01"),
                             "!",
                             "!",
                             "!",
                             {},
                             frame(1, "03 02 04 00")};
    // The named `3=10` comes before the plain `9` yet still wins for board 3, so order does not
    // decide between a named and an unnamed value; board 2 takes 9, and `--mode 1` applies to
    // both.
    QTest::newRow("a value for every board, a named one wins")
        << QStringList{"--address",      "2,3", "--version-byte", "3=10",
                       "--version-byte", "9",   "--mode",         "1"}
        << QStringList{"qvd-board-sim: board at address 2, firmware byte 9, mode 1\n",
                       "qvd-board-sim: board at address 3, firmware byte 10, mode 1\n"}
        << QList<QByteArray>{frame(2, "03 00 64 00 01"), frame(3, "03 00 64 00 01")}
        << QList<QByteArray>{frame(2, "03 02 09 01"), frame(3, "03 02 0A 01")};
    // Repeated options replace earlier ones: mode ends as 2 and the firmware byte of board 1 as 5.
    QTest::newRow("the last value given counts")
        << QStringList{"--mode",         "1",   "--mode",         "2",
                       "--version-byte", "1=6", "--version-byte", "1=5"}
        << QStringList{"qvd-board-sim: board at address 1, firmware byte 5, mode 2, on "}
        << QList<QByteArray>{version1} << QList<QByteArray>{frame(1, "03 02 05 02")};
}

// Starts the simulator on a link path inside a temporary directory, checks its startup lines, then
// talks to it raw through that path and finally stops it with SIGTERM.
void TestQvdBoardSim::startsTheBoardsItIsGiven() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);
    QFETCH(QList<QByteArray>, asks);
    QFETCH(QList<QByteArray>, answers);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qvd"));
    QProcess sim;
    QByteArray out;
    connect(&sim, &QProcess::readyReadStandardOutput, this,
            [&] { out += sim.readAllStandardOutput(); });
    sim.start(kProgram, arguments + QStringList{QStringLiteral("--link"), path});
    QVERIFY2(sim.waitForStarted(kWaitMs), qPrintable(sim.errorString()));
    // The link path is printed at the end of the startup text ("... on <path>"), so seeing it
    // means every startup line has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(out.contains(path.toLocal8Bit()), kWaitMs);
    // `at` moves past each line found, so a line found earlier than the one before it fails;
    // indexOf returns -1 when absent, which is below any `at`.
    qsizetype at = 0;
    for (const QString &line : std::as_const(lines)) {
        const qsizetype found = out.indexOf(line.toLocal8Bit(), at);
        QVERIFY2(
            found >= at,
            qPrintable(QStringLiteral("%1 not in:\n%2").arg(line, QString::fromLocal8Bit(out))));
        // line.size() counts characters; for these ASCII lines that equals the byte count in
        // `out`.
        at = found + line.size();
    }

    // O_NONBLOCK lets drain stop when nothing waits, and O_NOCTTY keeps the opened terminal from
    // becoming the test's controlling terminal.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QByteArray heard;
    QByteArray expected;
    for (qsizetype i = 0; i < asks.size(); ++i) {
        // The whole ask must go out in one write call.
        QCOMPARE(::write(fd, asks[i].constData(), size_t(asks[i].size())), asks[i].size());
        // `heard` keeps everything read since opening, so `expected` accumulates too; an ask with
        // an empty answer adds nothing, and any stray reply would show up in the next comparison.
        expected += answers[i];
        // An ask without an answer is waited for by the ask after it.
        QTRY_COMPARE_WITH_TIMEOUT(spacedHex(drain(fd, heard)), spacedHex(expected), kWaitMs);
    }
    ::close(fd);
    // SIGTERM is expected to end the simulator with exit code 0.
    QCOMPARE(::kill(pid_t(sim.processId()), SIGTERM), 0);
    QVERIFY(sim.waitForFinished(kWaitMs));
    QCOMPARE(sim.exitCode(), 0);
}

// The same session is run twice, differing only in the signal that ends it.
void TestQvdBoardSim::servesTheWireCoreBehindItsLink_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("stopped by SIGTERM") << int(SIGTERM);
    QTest::newRow("stopped by SIGINT") << int(SIGINT);
}

// Drives the simulator through the real link classes instead of raw bytes, then checks the verbose
// trace and the cleanup after the signal.
void TestQvdBoardSim::servesTheWireCoreBehindItsLink() {
    QFETCH(int, signal);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qvd"));
    QProcess sim;
    QByteArray out;
    connect(&sim, &QProcess::readyReadStandardOutput, this,
            [&] { out += sim.readAllStandardOutput(); });
    sim.start(kProgram, {QStringLiteral("--link"), path, QStringLiteral("--address"),
                         QStringLiteral("7"), QStringLiteral("--version-byte"),
                         QStringLiteral("123"), QStringLiteral("--verbose")});
    QVERIFY2(sim.waitForStarted(kWaitMs), qPrintable(sim.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(out.contains("board at address 7"), kWaitMs);
    // While running, the link path is a symbolic link; the last check asserts it is gone after the
    // signal.
    QVERIFY(QFileInfo(path).isSymLink());

    {
        // Clock, port and link live in this block, so they are destroyed at the closing brace,
        // before the simulator is signalled.
        qvd::SteadyClock clock;
        qvd::QtSerialLink port;
        qvd::ModbusLink link(port, clock);
        QList<QByteArray> answers;
        connect(&link, &qvd::ModbusLink::answerReceived, this,
                [&](const qvd::Request &, const qvd::Answer &a) { answers.append(a.data); });
        QVERIFY2(port.open(path), qPrintable(port.errorString()));

        // Same read as `version1` in the raw test, but addressed to board 7, whose firmware byte
        // is 123.
        QVERIFY(link.SendRequest(7, qvd::Function::ReadHolding, 100, qvd::readPayload(1)).ok());
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, kWaitMs);
        QCOMPARE(spacedHex(answers[0]), spacedHex(hex("02 7B 00"))); // version 1.23, mode "Mod Bus"
        // Writes 0x0123 into register 1; its answer is answers[1] and is only waited for, not
        // checked. Reading register 1 back must return 01 23.
        QVERIFY(
            link.SendRequest(7, qvd::Function::WriteMultiple, 1, qvd::writePayload(0x0123)).ok());
        QVERIFY(link.SendRequest(7, qvd::Function::ReadHolding, 1, qvd::readPayload(1)).ok());
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, kWaitMs);
        QCOMPARE(spacedHex(answers[2]), spacedHex(hex("02 01 23")));
    }
    // -v shows the frames both ways.
    QTRY_VERIFY_WITH_TIMEOUT(out.contains("out 07 03 02 01 23"), kWaitMs);
    // The two spaces after "in" line it up with "out".
    QVERIFY2(out.contains("in  07 03 00 64 00 01"), out.constData());
    QVERIFY2(out.contains("out 07 03 02 7B 00"), out.constData());

    QCOMPARE(::kill(pid_t(sim.processId()), signal), 0);
    QVERIFY(sim.waitForFinished(kWaitMs));
    // NormalExit shows the signal was handled and the program returned, rather than being killed
    // by it.
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(path).isSymLink());
}

// `what` names a fixture refusals() prepares at the link path (empty for none); rows that end in a
// bare `--link` get that path appended.
void TestQvdBoardSim::refusals_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("link path is a file")
        << QStringLiteral("file") << QStringList{QStringLiteral("--link")}
        << QStringLiteral("already exists");
    // A link that leads somewhere: another simulator's, running.
    QTest::newRow("link of a running simulator")
        << QStringLiteral("live link") << QStringList{QStringLiteral("--link")}
        << QStringLiteral("another simulator is running on it");
    QTest::newRow("missing device")
        << QString() << QStringList{QStringLiteral("--device"), QStringLiteral("/dev/qvd-none")}
        << QStringLiteral("no such serial device");
    // Only the option name is required in the message for address 0.
    QTest::newRow("address 0") << QString()
                               << QStringList{QStringLiteral("--address"), QStringLiteral("0")}
                               << QStringLiteral("--address");
    QTest::newRow("address list with a repeat")
        << QString() << QStringList{QStringLiteral("--address"), QStringLiteral("1,5,1")}
        << QStringLiteral("--address names 1 twice");
    QTest::newRow("address list with a stray")
        << QString() << QStringList{QStringLiteral("--address"), QStringLiteral("1,x")}
        << QStringLiteral("--address wants addresses from 1 to 255");
    QTest::newRow("address list with 0")
        << QString() << QStringList{QStringLiteral("--address"), QStringLiteral("0,5")}
        << QStringLiteral("--address wants addresses from 1 to 255");
    QTest::newRow("address list with a gap")
        << QString() << QStringList{QStringLiteral("--address"), QStringLiteral("1,,5")}
        << QStringLiteral("--address wants addresses from 1 to 255");
    QTest::newRow("version of a board not on the line")
        << QString()
        << QStringList{QStringLiteral("--address"), QStringLiteral("1,5"),
                       QStringLiteral("--version-byte"), QStringLiteral("7=3")}
        << QStringLiteral("--version-byte names address 7, but the boards are at 1, 5");
    QTest::newRow("version above 255 for one board")
        << QString() << QStringList{QStringLiteral("--version-byte"), QStringLiteral("1=256")}
        << QStringLiteral("--version-byte wants ADDRESS=N, N a whole number from 0 to 255");
    QTest::newRow("version above 255")
        << QString() << QStringList{QStringLiteral("--version-byte"), QStringLiteral("256")}
        << QStringLiteral("--version-byte wants a whole number from 0 to 255");
    QTest::newRow("mode not a number")
        << QString() << QStringList{QStringLiteral("--mode"), QStringLiteral("vacuum")}
        << QStringLiteral("--mode wants a whole number from 0 to 255");
    QTest::newRow("mode with two addresses")
        << QString() << QStringList{QStringLiteral("--mode"), QStringLiteral("1=2=3")}
        << QStringLiteral("--mode wants ADDRESS=N");
    QTest::newRow("mode of a board not on the line")
        << QString() << QStringList{QStringLiteral("--mode"), QStringLiteral("2=1")}
        << QStringLiteral("--mode names address 2, but the boards are at 1");
    QTest::newRow("negative acknowledged blocks")
        << QString() << QStringList{QStringLiteral("--drop-acks-after"), QStringLiteral("1=-1")}
        << QStringLiteral("--drop-acks-after wants ADDRESS=N, N a whole number from 0 to 1000000");
    QTest::newRow("fraction above 1")
        << QString() << QStringList{QStringLiteral("--corrupt-fraction"), QStringLiteral("1.5")}
        << QStringLiteral("--corrupt-fraction");
}

// Every row must end promptly with exit code 1 for port setup failures or 2 for usage errors, and
// stderr must contain the row's message.
void TestQvdBoardSim::refusals() {
    QFETCH(QString, what);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("someone-elses"));
    // A regular file with known contents at the link path; the check at the end proves the refusal
    // left it untouched.
    if (what == QLatin1String("file")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
        f.close();
        arguments.append(file);
    }
    // A symbolic link that resolves to an existing file stands for the live link of another
    // running simulator.
    if (what == QLatin1String("live link")) {
        const QString target = dir.filePath(QStringLiteral("pty"));
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(QFile::link(target, file));
        arguments.append(file);
    }
    QProcess sim;
    sim.start(kProgram, arguments);
    QVERIFY(sim.waitForFinished(kWaitMs));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    // 1: the port could not be set up; 2: a usage error.
    const bool port = arguments.contains(QStringLiteral("--link")) ||
                      arguments.contains(QStringLiteral("--device"));
    // Rows whose arguments contain `--link` or `--device` are port failures, so they expect exit
    // code 1; all others are usage errors and expect 2.
    QCOMPARE(sim.exitCode(), port ? 1 : 2);
    const QString error = QString::fromLocal8Bit(sim.readAllStandardError());
    QVERIFY2(error.contains(message), qPrintable(error));
    if (what == QLatin1String("file")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me"));
    }
}

// Runs the tests without a GUI application object; the moc include that follows is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestQvdBoardSim)
#include "tst_qvdboardsim.moc"
