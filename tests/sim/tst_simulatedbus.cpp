// Several simulated boards on one line: each answers at its own address with
// its own values, an address no board has stays silent, a write changes only
// its board, every board in its bootloader takes the bootloader frames and the
// others ignore them, and the faults of the line apply to the line as a whole.
#include "sim/boardsimulator.h"

#include "hexbytes.h"

#include <QTest>

using qvd::BoardSimulator;
using qvd::SimBoardSettings;
using qvd::SimSettings;
using qvd::SimulatedBoard;
using qvd::TimedChunk;

namespace {

const QList<int> kAddresses{1, 5, 9};

// Boards at 1, 5 and 9, each with its own version and mode.
SimSettings threeBoards() {
    SimSettings s;
    s.boards = {
        SimBoardSettings{.address = 1, .firmwareVersion = 4, .mode = 0},
        SimBoardSettings{.address = 5, .firmwareVersion = 7, .mode = 1},
        SimBoardSettings{.address = 9, .firmwareVersion = 0x12, .mode = 2},
    };
    return s;
}

// Register r of the board at address a holds a * 0x100 + r: every value on
// the line tells which board it came from.
void preset(BoardSimulator &line) {
    for (int i = 0; i < line.boardCount(); ++i) {
        SimulatedBoard &board = line.boardAt(i);
        for (std::uint16_t r = 1; r <= 9; ++r)
            board.setReg(r, static_cast<std::uint16_t>(board.address() * 0x100 + r));
    }
}

QByteArray frame(int address, const char *rest) {
    return withCrc(QByteArray(1, char(address)) + hex(rest));
}

QByteArray joined(const QList<TimedChunk> &chunks) {
    QByteArray all;
    for (const TimedChunk &c : chunks)
        all.append(c.bytes);
    return all;
}

QByteArray exchange(BoardSimulator &line, const QByteArray &bytes, std::int64_t nowMs = 0) {
    line.receive(bytes, nowMs);
    return joined(line.takeOutput());
}

QByteArray blockFrame(std::uint8_t number, const QByteArray &data128) {
    QByteArray f = hex("4D 65 81");
    f.append(static_cast<char>(number));
    f.append(data128);
    std::uint8_t sum = 0;
    for (char c : f)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    f.append(static_cast<char>(sum));
    return f;
}

QByteArray blockData(int i) { return QByteArray(128, char(0x30 + i)); }

const QByteArray kFinish = hex("4D 66 01 4B FF");

// The restart command to the board at `address`.
QByteArray restart(int address) { return frame(address, "10 00 64 00 01 02 00 01"); }

// The registers of every board, by address, for comparing before and after.
QMap<int, QList<std::uint16_t>> registers(const BoardSimulator &line) {
    QMap<int, QList<std::uint16_t>> all;
    for (int i = 0; i < line.boardCount(); ++i) {
        const SimulatedBoard &board = line.boardAt(i);
        QList<std::uint16_t> values;
        for (std::uint16_t r = 1; r <= 9; ++r)
            values.append(board.reg(r));
        values.append(board.reg(100));
        all.insert(board.address(), values);
    }
    return all;
}

} // namespace

class TestSimulatedBus : public QObject {
    Q_OBJECT

private slots:
    void eachBoardAnswersAtItsOwnAddress_data();
    void eachBoardAnswersAtItsOwnAddress();
    void aWriteChangesOnlyItsBoard_data();
    void aWriteChangesOnlyItsBoard();
    void uploadReachesEveryBoardInItsBootloader_data();
    void uploadReachesEveryBoardInItsBootloader();
    void acknowledgementsOfOneBoardEndAfterABlock_data();
    void acknowledgementsOfOneBoardEndAfterABlock();
    void eachBootloaderIdlesOutOnItsOwn();
    void aLostCopyIsLostToEveryBoard();
    void faultsBelongToTheLine_data();
    void faultsBelongToTheLine();
};

void TestSimulatedBus::eachBoardAnswersAtItsOwnAddress_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer"); // empty: silence
    QTest::addColumn<int>("hearer");        // the board that takes it; 0: none

    QTest::newRow("version at 1") << frame(1, "03 00 64 00 01") << frame(1, "03 02 04 00") << 1;
    QTest::newRow("version at 5") << frame(5, "03 00 64 00 01") << frame(5, "03 02 07 01") << 5;
    QTest::newRow("version at 9") << frame(9, "03 00 64 00 01") << frame(9, "03 02 12 02") << 9;
    QTest::newRow("display at 5") << frame(5, "03 00 01 00 01") << frame(5, "03 02 05 01") << 5;
    QTest::newRow("status block at 9")
        << frame(9, "03 00 01 00 07") << frame(9, "03 0E 09 01 09 02 09 03 09 04 09 05 09 06 09 07")
        << 9;
    QTest::newRow("dispenser pulse at 1")
        << frame(1, "03 00 09 00 01") << frame(1, "03 02 01 09") << 1;
    QTest::newRow("exception at 5") << frame(5, "03 00 32 00 01") << frame(5, "83 02") << 5;
    QTest::newRow("no board at 2") << frame(2, "03 00 64 00 01") << QByteArray() << 0;
    QTest::newRow("no board at 247") << frame(247, "03 00 01 00 07") << QByteArray() << 0;
    // The board knows no broadcast: address 0 is an address like any other.
    QTest::newRow("no broadcast at 0") << frame(0, "03 00 64 00 01") << QByteArray() << 0;
}

void TestSimulatedBus::eachBoardAnswersAtItsOwnAddress() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(int, hearer);

    BoardSimulator line(threeBoards());
    preset(line);
    QCOMPARE(line.boardCount(), 3);
    QCOMPARE(spacedHex(exchange(line, request)), spacedHex(answer));
    // The frame was on the line once, whoever took it.
    QCOMPARE(line.takeReceivedFrames(), QList<QByteArray>{request});
    for (const int address : kAddresses) {
        const SimulatedBoard *board = line.boardWithAddress(std::uint8_t(address));
        QVERIFY(board);
        QCOMPARE(board->framesReceived(), address == hearer ? 1 : 0);
    }
}

void TestSimulatedBus::aWriteChangesOnlyItsBoard_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("readBack"); // the register 'reg' of that board afterwards

    QTest::newRow("display of 1") << 1 << 1 << 0x1234 << 0x1234;
    QTest::newRow("LEDs of 5") << 5 << 2 << 0x00FF << 0x00FF;
    QTest::newRow("vacuum pulse of 9") << 9 << 8 << 30 << 30;
    QTest::newRow("mode of 5") << 5 << 100 << 8 << 0x0702;    // version 7, mode 2
    QTest::newRow("mode of 9") << 9 << 100 << 0 << 0x1200;    // version 0x12, mode 0
    QTest::newRow("no board at 3") << 3 << 1 << 0x4444 << -1; // nothing changes anywhere
}

void TestSimulatedBus::aWriteChangesOnlyItsBoard() {
    QFETCH(int, address);
    QFETCH(int, reg);
    QFETCH(int, value);
    QFETCH(int, readBack);

    BoardSimulator line(threeBoards());
    preset(line);
    QMap<int, QList<std::uint16_t>> expected = registers(line);
    QByteArray request(1, char(address));
    request += hex("10 00");
    request += char(reg);
    request += hex("00 01 02");
    request += char(value >> 8);
    request += char(value & 0xFF);
    request = withCrc(request);

    const QByteArray answer = exchange(line, request);
    if (readBack < 0) {
        QVERIFY2(answer.isEmpty(), qPrintable(spacedHex(answer)));
    } else {
        QCOMPARE(spacedHex(answer), spacedHex(withCrc(request.first(6))));
        expected[address][reg == 100 ? 9 : reg - 1] = std::uint16_t(readBack);
    }
    QCOMPARE(registers(line), expected);
}

void TestSimulatedBus::uploadReachesEveryBoardInItsBootloader_data() {
    QTest::addColumn<QList<int>>("restarted");
    QTest::addColumn<QByteArray>("between"); // a request to 9 between two blocks
    QTest::addColumn<QByteArray>("answer");  // ... and its answer

    // A request holding an "M" (register 0x4D; the 0x40 after it reads as a
    // length) must not cost the bootloaders the next block: it ends before
    // the block begins.
    const QByteArray withM = frame(9, "03 00 4D 00 40");
    QVERIFY(withM.contains('M'));
    const QByteArray withoutM = frame(9, "03 00 64 00 01");
    QVERIFY(!withoutM.contains('M'));
    QTest::newRow("two of three") << QList<int>{1, 5} << withM << frame(9, "83 02");
    QTest::newRow("two of three, version read")
        << QList<int>{1, 5} << withoutM << frame(9, "03 02 12 02");
    // 9 in its bootloader does not answer; 1 and 5 take the request as theirs to ignore.
    QTest::newRow("the last alone") << QList<int>{9} << withM << QByteArray();
    // With every board in its bootloader no board takes a request: one holding
    // an "M" would cost the next block, as on a real line.
    QTest::newRow("every board") << QList<int>{1, 5, 9} << withoutM << QByteArray();
}

void TestSimulatedBus::uploadReachesEveryBoardInItsBootloader() {
    QFETCH(QList<int>, restarted);
    QFETCH(QByteArray, between);
    QFETCH(QByteArray, answer);

    BoardSimulator line(threeBoards());
    preset(line);
    const QMap<int, QList<std::uint16_t>> before = registers(line);
    std::int64_t now = 0;
    for (const int address : restarted) {
        const QByteArray command = restart(address);
        QCOMPARE(spacedHex(exchange(line, command, now)), spacedHex(withCrc(command.first(6))));
    }
    QMap<int, int> framesBefore;
    for (const int address : kAddresses) {
        const SimulatedBoard *board = line.boardWithAddress(std::uint8_t(address));
        QCOMPARE(board->inBootloader(), restarted.contains(address));
        framesBefore.insert(address, board->framesReceived());
    }
    line.takeReceivedFrames();

    constexpr int kBlocks = 5;
    QByteArray image;
    QList<QByteArray> sent;
    for (int i = 0; i < kBlocks; ++i) {
        now += 10;
        const QByteArray block = blockFrame(std::uint8_t(i), blockData(i));
        // One "!" on the line for each block, however many boards took it.
        QCOMPARE(exchange(line, block, now), QByteArray("!"));
        image += blockData(i);
        sent.append(block);
        if (i == 2) {
            // A board still in its application answers between the blocks.
            now += 10;
            QCOMPARE(spacedHex(exchange(line, between, now)), spacedHex(answer));
            if (restarted.size() < kAddresses.size())
                sent.append(between);
        }
    }
    now += 10;
    QCOMPARE(exchange(line, kFinish, now), QByteArray());
    sent.append(kFinish);
    // Every frame once on the line, however many boards took it.
    QCOMPARE(line.takeReceivedFrames(), sent);

    for (const int address : kAddresses) {
        const SimulatedBoard *board = line.boardWithAddress(std::uint8_t(address));
        const bool updated = restarted.contains(address);
        QVERIFY(!board->inBootloader());
        QCOMPARE(board->bootImage(), updated ? image : QByteArray());
        QCOMPARE(board->bootBlocksReceived(), updated ? kBlocks : 0);
        QCOMPARE(board->bootUploadsFinished(), updated ? 1 : 0);
        const int version = before[address][9] >> 8;
        QCOMPARE(int(board->firmwareVersion()), updated ? version + 1 : version);
        // The one left in its application took the read and nothing else.
        const int read = address == 9 && !updated ? 1 : 0;
        QCOMPARE(board->framesReceived(), framesBefore[address] + (updated ? kBlocks + 1 : read));
    }
    // The registers other than the version are untouched on every board.
    QMap<int, QList<std::uint16_t>> after = registers(line);
    for (auto it = after.begin(); it != after.end(); ++it)
        it.value().removeLast();
    QMap<int, QList<std::uint16_t>> expected = before;
    for (auto it = expected.begin(); it != expected.end(); ++it)
        it.value().removeLast();
    QCOMPARE(after, expected);
}

void TestSimulatedBus::acknowledgementsOfOneBoardEndAfterABlock_data() {
    QTest::addColumn<QList<int>>("restarted");
    QTest::addColumn<int>("ackedBlocks"); // of the board at 9
    QTest::addColumn<QByteArray>("acks"); // one character a block: "!" or "-" for none

    QTest::newRow("alone, three acknowledged") << QList<int>{9} << 3 << QByteArray("!!!---");
    QTest::newRow("alone, none acknowledged") << QList<int>{9} << 0 << QByteArray("------");
    QTest::newRow("alone, more than the upload") << QList<int>{9} << 10 << QByteArray("!!!!!!");
    // The board beside it still answers every block.
    QTest::newRow("beside a board that acknowledges")
        << QList<int>{5, 9} << 3 << QByteArray("!!!!!!");
}

void TestSimulatedBus::acknowledgementsOfOneBoardEndAfterABlock() {
    QFETCH(QList<int>, restarted);
    QFETCH(int, ackedBlocks);
    QFETCH(QByteArray, acks);

    SimSettings settings = threeBoards();
    settings.boards[2].ackedBlocksPerUpload = ackedBlocks;
    BoardSimulator line(settings);
    for (const int address : restarted)
        exchange(line, restart(address));

    QByteArray seen;
    QByteArray image;
    for (int i = 0; i < acks.size(); ++i) {
        const QByteArray out = exchange(line, blockFrame(std::uint8_t(i), blockData(i)), 10 * i);
        QVERIFY2(out.isEmpty() || out == "!", qPrintable(spacedHex(out)));
        seen += out.isEmpty() ? '-' : '!';
        image += blockData(i);
    }
    QCOMPARE(seen, acks);
    // The board takes every block; only its "!" are missing.
    const SimulatedBoard *board = line.boardWithAddress(9);
    QCOMPARE(board->bootImage(), image);
    QCOMPARE(board->acksWithheld(), int(std::max<qsizetype>(0, acks.size() - ackedBlocks)));
    // A new upload starts counting again.
    exchange(line, kFinish, 1000);
    exchange(line, restart(9), 1010);
    const QByteArray first = exchange(line, blockFrame(0, blockData(0)), 1020);
    QCOMPARE(first, QByteArray(ackedBlocks > 0 || restarted.contains(5) ? "!" : ""));
}

void TestSimulatedBus::eachBootloaderIdlesOutOnItsOwn() {
    BoardSimulator line(threeBoards());
    const std::int64_t idleMs = BoardSimulator::kBootloaderIdleMs;
    exchange(line, restart(1), 0);
    QCOMPARE(line.nextWakeMs(), idleMs);
    exchange(line, restart(5), 4000);
    QCOMPARE(line.nextWakeMs(), idleMs);

    line.advance(idleMs - 1);
    QVERIFY(line.boardWithAddress(1)->inBootloader());
    QVERIFY(line.boardWithAddress(5)->inBootloader());
    line.advance(idleMs);
    QVERIFY(!line.boardWithAddress(1)->inBootloader());
    QVERIFY(line.boardWithAddress(5)->inBootloader());
    QCOMPARE(line.nextWakeMs(), 4000 + idleMs);
    // Back in its application, board 1 answers again; 5 still waits for blocks.
    QCOMPARE(spacedHex(exchange(line, frame(1, "03 00 64 00 01"), idleMs + 1)),
             spacedHex(frame(1, "03 02 04 00")));
    line.advance(4000 + idleMs);
    QVERIFY(!line.boardWithAddress(5)->inBootloader());
    QVERIFY(!line.boardWithAddress(9)->inBootloader());
    QCOMPARE(line.nextWakeMs(), -1);
}

void TestSimulatedBus::aLostCopyIsLostToEveryBoard() {
    SimSettings settings = threeBoards();
    settings.loseFirstCopyOfBlock = 1;
    settings.noiseAfterLostBlock = hex("A6 21 35");
    settings.noiseDelayMs = 300;
    BoardSimulator line(settings);
    exchange(line, restart(1));
    exchange(line, restart(9));

    QCOMPARE(exchange(line, blockFrame(0, blockData(0)), 10), QByteArray("!"));
    // The first copy of block 1 reaches no board: no "!", only the noise, once.
    line.receive(blockFrame(1, blockData(1)), 20);
    line.advance(1000);
    QCOMPARE(spacedHex(joined(line.takeOutput())), spacedHex(hex("A6 21 35")));
    QCOMPARE(exchange(line, blockFrame(1, blockData(1)), 1010), QByteArray("!"));
    QCOMPARE(exchange(line, blockFrame(2, blockData(2)), 1020), QByteArray("!"));
    for (const int address : {1, 9}) {
        const SimulatedBoard *board = line.boardWithAddress(std::uint8_t(address));
        QCOMPARE(board->bootBlocksReceived(), 3);
        QCOMPARE(board->bootImage(), blockData(0) + blockData(1) + blockData(2));
    }
}

void TestSimulatedBus::faultsBelongToTheLine_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("output"); // everything the line hands the tool
    QTest::addColumn<int>("displayOf5");    // register 1 of the board at 5 afterwards

    const QByteArray write5 = frame(5, "10 00 01 00 01 02 12 34");
    const QByteArray write2 = frame(2, "10 00 01 00 01 02 12 34");
    QTest::newRow("echo, a board there")
        << "echo" << write5 << write5 + withCrc(write5.first(6)) << 0x1234;
    // The adapter hands the frame back once, not once a board.
    QTest::newRow("echo, no board there") << "echo" << write2 << write2 << 0x0501;
    QTest::newRow("silent, carried out") << "silent" << write5 << QByteArray() << 0x1234;
    QTest::newRow("none") << "" << write5 << withCrc(write5.first(6)) << 0x1234;
}

void TestSimulatedBus::faultsBelongToTheLine() {
    QFETCH(QString, fault);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, output);
    QFETCH(int, displayOf5);

    SimSettings settings = threeBoards();
    settings.echo = fault == QLatin1String("echo");
    settings.silent = fault == QLatin1String("silent");
    BoardSimulator line(settings);
    preset(line);
    QCOMPARE(spacedHex(exchange(line, request)), spacedHex(output));
    QCOMPARE(int(line.boardWithAddress(5)->reg(1)), displayOf5);
    QCOMPARE(line.answersDropped(), settings.silent ? 1 : 0);
    QCOMPARE(line.framesEchoed(), settings.echo ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestSimulatedBus)
#include "tst_simulatedbus.moc"
