// The simulated board against the frames of the line: answers byte for byte,
// exceptions, silence, stream assembly, the bootloader and every fault setting.
#include "sim/boardsimulator.h"

#include "goldenframes.h"
#include "hexbytes.h"
#include "protocol/crc16.h"

#include <QSet>
#include <QTest>

using qvd::BoardSimulator;
using qvd::SimSettings;
using qvd::TimedChunk;

namespace {

// Drives a BoardSimulator through Qt Test cases: bytes go in with receive or receiveUs at a time
// stamp, advance or advanceUs moves the board's clock to a wake-up, and takeOutput hands back what
// the board wrote as timed chunks, which joined glues together. Each case builds its own board,
// often preset with known registers, and compares answers byte for byte with golden frames or hex
// strings through spacedHex. Bootloader cases first send the restart frame, then data blocks made
// by blockFrame or exampleBlock, and end with the finish frame. SimSettings switch on delays,
// pacing at a baud rate and fault injection; seeded draws let the statistical cases check both a
// range and repeatability. The board's counters (frames received, acks dropped, answers corrupted
// and the like) are compared with what the test itself saw on the output.
QByteArray joined(const QList<TimedChunk> &chunks) {
    QByteArray all;
    for (const TimedChunk &c : chunks)
        all.append(c.bytes);
    return all;
}

// Bytes in at `now`, everything the board writes in answer (at whatever time).
QByteArray exchange(BoardSimulator &board, const QByteArray &request, std::int64_t now = 0) {
    // takeOutput hands over every pending chunk, including ones due later than now, so the result
    // is the whole answer whatever delay the settings add.
    board.receive(request, now);
    return joined(board.takeOutput());
}

// The board with known values in every register.
void preset(BoardSimulator &board) {
    // Registers 1 to 9 and 100 get distinct values so each read can show which register answered;
    // the status block read below returns registers 1 to 7 in this order.
    board.setReg(1, 0x0005);
    board.setReg(2, 0x5A96);
    board.setReg(3, 0x0002);
    board.setReg(4, 0x01A5);
    board.setReg(5, 0x0011);
    board.setReg(6, 0x0022);
    board.setReg(7, 0x0033);
    board.setReg(8, 0x000A);
    board.setReg(9, 0x0005);
    board.setReg(100, 0x0401); // version 4, mode 1
}

// The data block frame of the eight-byte example file: 01 02 03 04, then 0xFF.
QByteArray exampleBlock() {
    // Fixed three-byte header, block number 0, 128 data bytes, then the one-byte sum C1: header
    // and the four data bytes add up to 0x3D, the 124 bytes of 0xFF add 124 x 255 = 31620, which
    // is 0x84 modulo 256, and 0x3D + 0x84 = 0xC1.
    return hex("4D 65 81 00 01 02 03 04") + QByteArray(124, '\xFF') + hex("C1");
}

// A data block with a correct checksum for any number and contents.
QByteArray blockFrame(std::uint8_t number, const QByteArray &data128) {
    QByteArray frame = hex("4D 65 81");
    frame.append(static_cast<char>(number));
    frame.append(data128);
    // The checksum is the low byte of the sum of every byte before it, header and block number
    // included, so a change to any single byte of the frame changes the expected sum.
    std::uint8_t sum = 0;
    for (char c : frame)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    frame.append(static_cast<char>(sum));
    return frame;
}

// Read of one holding register, register 1, from board 1; on a preset board the answer is
// golden::kHolds5.
const QByteArray kReadDisplay = hex("01 03 00 01 00 01 D5 CA");

// The restart frame's answer is thrown away; a failing QVERIFY here returns only from this helper,
// so the calling test goes on after it.
void enterBootloader(BoardSimulator &board, std::int64_t now = 0) {
    board.receive(golden::kRestart, now);
    board.takeOutput();
    QVERIFY(board.inBootloader());
}

} // namespace

// Each private slot is one test case; a slot with a _data companion runs once per row added there,
// and QFETCH reads that row's columns.
class TestBoardSimulator : public QObject {
    Q_OBJECT

private slots:
    void everyRequestOfTheTool_data();
    void everyRequestOfTheTool();
    void exceptions_data();
    void exceptions();
    void silence_data();
    void silence();
    void assemblesFramesFromTheStream_data();
    void assemblesFramesFromTheStream();
    void answersFromTheNewAddressAfterAChange();
    void uploadOfTheExampleFile();
    void badChecksumGetsNoAck();
    void blocksKeepTheirPlaceInTheUpload();
    void bootloaderIgnoresModbusAndIdlesOut();
    void dropEveryNthAck();
    void dropAckFractionIsSeeded();
    void corruptCrcFraction();
    void silentFractionAndSilent();
    void answerDelay();
    void ackDelay();
    void ackDelaySpreadKeepsTheOrder();
    void loseFirstCopyOfBlock();
    void randomChunks();
    void pacingAtABaudRate();
    void pacedBlockExchangeToTheMicrosecond();
    void pacedUploadTakesItsWireTime();
    void wakesExactlyWhenAFrameIsCut_data();
    void wakesExactlyWhenAFrameIsCut();
    void demoLife();
    void lateAnswers();
    void echoOfSomeFrames();
    void damagedAnswers();
    void noiseBursts_data();
    void noiseBursts();
    void glitchesAroundAcks();
};

// Rows follow the requests the tool sends, each with the exact answer expected and, where the
// request touches one, the register whose value afterwards must match.
void TestBoardSimulator::everyRequestOfTheTool_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("reg"); // register to check afterwards, 0: none
    QTest::addColumn<int>("valueAfter");

    QTest::newRow("START: version and mode")
        << golden::kReadVersion << golden::kVersion004Mode1 << 100 << 0x0401;
    QTest::newRow("tick: status block")
        << golden::kReadStatus << hex("01 03 0E 00 05 5A 96 00 02 01 A5 00 11 00 22 00 33 E9 F8")
        << 0 << 0;
    QTest::newRow("display read") << kReadDisplay << golden::kHolds5 << 1 << 5;
    // A write of one register (function 0x10) answers with address, function, start and count of
    // the request, so answers to writes differ only in start register and CRC.
    QTest::newRow("display write")
        << hex("01 10 00 01 00 01 02 29 C8 B9 87") << hex("01 10 00 01 00 01 50 09") << 1 << 0x29C8;
    QTest::newRow("LED write") << hex("01 10 00 02 00 01 02 5A 96 1D 7C")
                               << hex("01 10 00 02 00 01 A0 09") << 2 << 0x5A96;
    QTest::newRow("output write") << golden::kWriteOutputs << hex("01 10 00 03 00 01 F1 C9") << 3
                                  << 3;
    QTest::newRow("input read") << golden::kReadInputs << hex("01 03 02 01 A5 79 AF") << 4
                                << 0x01A5;
    QTest::newRow("vacuum pulse read")
        << golden::kReadVacuumPulse << hex("01 03 02 00 0A 38 43") << 8 << 10;
    QTest::newRow("vacuum pulse write")
        << hex("01 10 00 08 00 01 02 00 1E 27 10") << hex("01 10 00 08 00 01 80 0B") << 8 << 30;
    QTest::newRow("dispenser pulse read")
        << hex("01 03 00 09 00 01 54 08") << golden::kHolds5 << 9 << 5;
    QTest::newRow("dispenser pulse write")
        << hex("01 10 00 09 00 01 02 00 FF E6 89") << hex("01 10 00 09 00 01 D1 CB") << 9 << 255;
    QTest::newRow("mode read") << golden::kReadVersion << golden::kVersion004Mode1 << 100 << 0x0401;
    // The value written to register 100 is not stored as is: 0x0008 leaves 0x0402 and 0x0000
    // leaves 0x0400, with the high byte 04 kept.
    QTest::newRow("mode write: Dozownik")
        << hex("01 10 00 64 00 01 02 00 08 AF B2") << golden::kWrote100 << 100 << 0x0402;
    QTest::newRow("mode write: Mod Bus")
        << hex("01 10 00 64 00 01 02 00 00 AE 74") << golden::kWrote100 << 100 << 0x0400;
    // RESET and the address change get the same reply as the mode writes; their effects are
    // checked through inBootloader and address instead of a register, hence reg 0.
    QTest::newRow("RESET") << golden::kRestart << golden::kWrote100 << 0 << 0;
    QTest::newRow("address change")
        << hex("01 10 00 64 00 01 02 05 02 2C E5") << golden::kWrote100 << 0 << 0;
}

// Runs each row on a fresh preset board, so no row depends on what an earlier one changed.
void TestBoardSimulator::everyRequestOfTheTool() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(int, reg);
    QFETCH(int, valueAfter);

    BoardSimulator board;
    preset(board);
    QCOMPARE(spacedHex(exchange(board, request)), spacedHex(answer));
    // Exactly one good frame for this board was taken per request.
    QCOMPARE(board.framesReceived(), 1);
    if (reg != 0)
        QCOMPARE(board.reg(std::uint16_t(reg)), valueAfter);

    // The data tag picks out the two rows whose effect lies outside the registers: only RESET
    // enters the bootloader and only the address change moves the board to address 5.
    const QByteArray tag = QTest::currentDataTag();
    QCOMPARE(board.inBootloader(), tag == "RESET");
    QCOMPARE(board.address(), tag == "address change" ? 5 : 1);
}

void TestBoardSimulator::exceptions_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");

    // An exception answer has the function code with its high bit set (0x83, 0x90) and one
    // standard Modbus exception code: 02 for an address outside the map, 03 for a bad value, 01
    // for an unknown function.
    const QByteArray readAddress = golden::kIllegalAddress;
    const QByteArray writeAddress = hex("01 90 02 CD C1");
    const QByteArray writeValue = hex("01 90 03 0C 01");
    // Reads are accepted as one register in the map or seven from register 1; any other start or
    // count, a count of 0 included, gets exception 02 rather than 03.
    QTest::newRow("read register 10") << hex("01 03 00 0A 00 01 A4 08") << readAddress;
    QTest::newRow("read register 0") << hex("01 03 00 00 00 01 84 0A") << readAddress;
    QTest::newRow("read register 101") << hex("01 03 00 65 00 01 94 15") << readAddress;
    QTest::newRow("read 2 from register 1") << hex("01 03 00 01 00 02 95 CB") << readAddress;
    QTest::newRow("read 7 from register 2") << hex("01 03 00 02 00 07 A5 C8") << readAddress;
    QTest::newRow("read 0 registers") << hex("01 03 00 01 00 00 14 0A") << readAddress;
    // Writes to registers 4, 5 and 7, to an unmapped register, and of two registers at once all
    // get exception 02.
    QTest::newRow("write inputs") << hex("01 10 00 04 00 01 02 00 01 66 14") << writeAddress;
    QTest::newRow("write acceptor count")
        << hex("01 10 00 05 00 01 02 00 01 67 C5") << writeAddress;
    QTest::newRow("write bill count") << hex("01 10 00 07 00 01 02 00 01 66 27") << writeAddress;
    QTest::newRow("write register 50") << hex("01 10 00 32 00 01 02 00 01 63 82") << writeAddress;
    QTest::newRow("write 2 registers")
        << hex("01 10 00 01 00 02 04 00 01 00 02 E2 62") << writeAddress;
    // A byte count that disagrees with the register count gets exception 03, as do the command
    // values register 100 refuses below.
    QTest::newRow("write with byte count 1") << hex("01 10 00 01 00 01 01 07 BC 54") << writeValue;
    QTest::newRow("function 6") << hex("01 06 00 01 00 05 18 09") << hex("01 86 01 83 A0");
    QTest::newRow("function 4") << hex("01 04 00 01 00 01 60 0A") << hex("01 84 01 82 C0");
    QTest::newRow("function 65, no data") << hex("01 41 C0 10") << hex("01 C1 01 B0 50");
    QTest::newRow("command 3") << hex("01 10 00 64 00 01 02 00 03 EE 75") << writeValue;
    QTest::newRow("command: address 0") << hex("01 10 00 64 00 01 02 00 02 2F B5") << writeValue;
    QTest::newRow("command: mode with high byte")
        << hex("01 10 00 64 00 01 02 01 04 AE 27") << writeValue;
    QTest::newRow("command: mode 3") << hex("01 10 00 64 00 01 02 00 0C AE 71") << writeValue;
}

// Checks that a refused request changed nothing: the preset values, address 1 and normal mode are
// all as before.
void TestBoardSimulator::exceptions() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);

    BoardSimulator board;
    preset(board);
    QCOMPARE(spacedHex(exchange(board, request)), spacedHex(answer));
    // Nothing changed on the board.
    QCOMPARE(board.reg(1), 0x0005);
    QCOMPARE(board.reg(4), 0x01A5);
    QCOMPARE(board.reg(5), 0x0011);
    QCOMPARE(board.reg(100), 0x0401);
    QCOMPARE(board.address(), 1);
    QVERIFY(!board.inBootloader());
}

void TestBoardSimulator::silence_data() {
    QTest::addColumn<QByteArray>("request");

    // None of these is a good frame for this board: one CRC byte changed, another board's address,
    // or only four bytes.
    QTest::newRow("bad CRC on a read") << hex("01 03 00 01 00 01 D5 CB");
    QTest::newRow("bad CRC on a write") << hex("01 10 00 01 00 01 02 00 07 E6 44");
    QTest::newRow("read for address 2") << hex("02 03 00 01 00 01 D5 F9");
    QTest::newRow("write for address 2") << hex("02 10 00 01 00 01 02 00 07 F2 B3");
    QTest::newRow("half a frame") << hex("01 03 00 01");
}

void TestBoardSimulator::silence() {
    QFETCH(QByteArray, request);

    BoardSimulator board;
    preset(board);
    // Each request goes in at time 0.
    QVERIFY(exchange(board, request).isEmpty());
    QCOMPARE(board.framesReceived(), 0);
    QCOMPARE(board.reg(1), 0x0005);
    // The board is still listening: the next good frame, after a pause, is answered.
    QCOMPARE(spacedHex(exchange(board, kReadDisplay, 1000)), spacedHex(golden::kHolds5));
}

void TestBoardSimulator::assemblesFramesFromTheStream_data() {
    QTest::addColumn<QList<QByteArray>>("chunks"); // written 1 ms apart
    QTest::addColumn<int>("answers");

    const QByteArray read = kReadDisplay;
    const QByteArray write = hex("01 10 00 01 00 01 02 00 07 E6 43");
    // The lambda, called at once, splits the eleven-byte write into eleven one-byte chunks, so the
    // frame is complete only with the last one.
    QTest::newRow("one byte at a time") << [&] {
        QList<QByteArray> bytes;
        for (char c : write)
            bytes.append(QByteArray(1, c));
        return bytes;
    }() << 1;
    QTest::newRow("split 3 + 5") << QList<QByteArray>{read.first(3), read.sliced(3)} << 1;
    QTest::newRow("write split 7 + 4") << QList<QByteArray>{write.first(7), write.sliced(7)} << 1;
    QTest::newRow("two frames in one chunk") << QList<QByteArray>{read + write} << 2;
    // The first chunk holds a whole read and the first five bytes of the write; the read is
    // answered and the five bytes must wait for the rest, 1 ms later.
    QTest::newRow("a frame and a half, then the rest")
        << QList<QByteArray>{read + write.first(5), write.sliced(5)} << 2;
    // Leading bytes that start no valid frame must be passed over so the read behind them is still
    // found.
    QTest::newRow("noise before the frame") << QList<QByteArray>{hex("FF 00") + read} << 1;
    QTest::newRow("noise that looks like an unknown function")
        << QList<QByteArray>{hex("05 FF") + read} << 1;
    // Its byte count (0x64) promises a frame longer than all that follows.
    QTest::newRow("noise that looks like a long write")
        << QList<QByteArray>{hex("01 10 00") + golden::kReadVersion} << 1;
    QTest::newRow("bad frame, then a good one")
        << QList<QByteArray>{hex("01 03 00 01 00 01 D5 CB") + read} << 1;
    // The other board's frame is well formed, so it is passed over whole and unanswered while both
    // our reads are answered.
    QTest::newRow("frame for address 2 between ours")
        << QList<QByteArray>{read + hex("02 03 00 01 00 01 D5 F9") + read} << 2;
}

void TestBoardSimulator::assemblesFramesFromTheStream() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, answers);

    BoardSimulator board;
    preset(board);
    QByteArray out;
    std::int64_t now = 0;
    // Chunks go in one millisecond apart, and all output is collected.
    for (const QByteArray &chunk : chunks)
        out += exchange(board, chunk, now++);

    QCOMPARE(board.framesReceived(), answers);
    // Answers are counted by searching the output for the three answers these rows can give:
    // display read, display write and version read.
    QCOMPARE(int(out.count(golden::kHolds5) + out.count(hex("01 10 00 01 00 01 50 09")) +
                 out.count(golden::kVersion004Mode1)),
             answers);
}

// The address change takes effect after its answer: the reply comes from address 1, later frames
// for address 1 get silence, and a read to address 5 is answered from 5 with register 1's value 5.
void TestBoardSimulator::answersFromTheNewAddressAfterAChange() {
    BoardSimulator board;
    preset(board);
    // Answered from the old address...
    QCOMPARE(spacedHex(exchange(board, hex("01 10 00 64 00 01 02 05 02 2C E5"))),
             spacedHex(golden::kWrote100));
    // ...then deaf to it...
    QVERIFY(exchange(board, kReadDisplay, 10).isEmpty());
    // ...and listening at the new one.
    QCOMPARE(spacedHex(exchange(board, hex("05 03 00 01 00 01 D4 4E"), 20)),
             spacedHex(hex("05 03 02 00 05 89 87")));
}

// Full upload: the restart reply, one block with its "!", then the finish frame, with the version
// and image checked afterwards.
void TestBoardSimulator::uploadOfTheExampleFile() {
    BoardSimulator board;
    QCOMPARE(board.firmwareVersion(), 4);
    QCOMPARE(spacedHex(exchange(board, golden::kRestart)), spacedHex(golden::kWrote100));
    QVERIFY(board.inBootloader());

    QCOMPARE(exchange(board, exampleBlock(), 1000), QByteArray("!"));
    QCOMPARE(board.bootBlocksReceived(), 1);
    // The finish frame gets no reply; the board leaves the bootloader with the image taken and
    // firmware version 5.
    QVERIFY(exchange(board, golden::kFinishFrame, 3000).isEmpty());

    QVERIFY(!board.inBootloader());
    QCOMPARE(board.firmwareVersion(), 5);
    QCOMPARE(board.bootUploadsFinished(), 1);
    // The image holds whole 128-byte blocks, so the 0xFF filler of the example block is part of
    // it.
    QCOMPARE(spacedHex(board.bootImage()), spacedHex(hex("01 02 03 04") + QByteArray(124, '\xFF')));
    // The tool reconnects and sees the new version.
    QCOMPARE(spacedHex(exchange(board, golden::kReadVersion, 5000)),
             spacedHex(hex("01 03 02 05 00 BB 14")));
}

// A block whose sum does not hold is refused without an acknowledgement and counted as a bad
// frame, and a correct resend is then accepted.
void TestBoardSimulator::badChecksumGetsNoAck() {
    BoardSimulator board;
    enterBootloader(board);
    QByteArray bad = exampleBlock();
    // The last byte C1 becomes C2, so the sum no longer matches.
    bad[bad.size() - 1] = '\xC2';
    QVERIFY(exchange(board, bad, 100).isEmpty());
    QCOMPARE(board.bootBlocksReceived(), 0);
    QCOMPARE(board.badFramesReceived(), 1);
    // A byte changed inside the data is caught the same way.
    bad = exampleBlock();
    // Index 10 is a data byte, since header and block number take indexes 0 to 3.
    bad[10] = '\x00';
    QVERIFY(exchange(board, bad, 200).isEmpty());
    // The resend that follows is taken.
    QCOMPARE(exchange(board, exampleBlock(), 1200), QByteArray("!"));
    // Only the accepted resend was stored: one block of 128 bytes.
    QCOMPARE(board.bootImage().size(), 128);
}

void TestBoardSimulator::blocksKeepTheirPlaceInTheUpload() {
    BoardSimulator board;
    enterBootloader(board);
    // 300 blocks: numbers run 0..255 and start again at 0, as in the largest file.
    QByteArray expected;
    std::int64_t now = 0;
    for (int i = 0; i < 300; ++i) {
        // Contents follow i modulo 251, a different period from the 256 block numbers, so block
        // 256 holds 5s while block 0 holds 0s and a block stored at the wrong place would not
        // match expected.
        const QByteArray data(128, char(i % 251));
        expected += data;
        // now += 50 puts each frame 50 ms after the previous one.
        QCOMPARE(exchange(board, blockFrame(std::uint8_t(i % 256), data), now += 50),
                 QByteArray("!"));
        if (i == 5) {
            // A resend (its "!" was lost on the way) replaces the block, not appends.
            QCOMPARE(exchange(board, blockFrame(5, data), now += 50), QByteArray("!"));
        }
    }
    // 301 counts the resend of block 5 as well, while the image holds 300 blocks: the number
    // wrapping from 255 to 0 appends a block rather than overwriting block 0.
    QCOMPARE(board.bootBlocksReceived(), 301);
    QCOMPARE(board.bootImage().size(), 300 * 128);
    QCOMPARE(board.bootImage(), expected);
    // Finishing leaves the image as it was.
    QVERIFY(exchange(board, golden::kFinishFrame, now + 2000).isEmpty());
    QCOMPARE(board.bootImage(), expected);
}

void TestBoardSimulator::bootloaderIgnoresModbusAndIdlesOut() {
    BoardSimulator board;
    enterBootloader(board, 0);
    // In the bootloader a Modbus read gets no answer, while a data block still gets its "!".
    QVERIFY(exchange(board, golden::kReadVersion, 1000).isEmpty());
    QCOMPARE(exchange(board, exampleBlock(), 2000), QByteArray("!"));

    // The idle time counts from the last frame.
    board.advance(2000 + BoardSimulator::kBootloaderIdleMs - 1);
    QVERIFY(board.inBootloader());
    // With the last block at 2000, the board is still in the bootloader one millisecond before
    // 2000 + kBootloaderIdleMs and out exactly at it, and nextWakeMs names that moment.
    QCOMPARE(board.nextWakeMs(), 2000 + BoardSimulator::kBootloaderIdleMs);
    board.advance(2000 + BoardSimulator::kBootloaderIdleMs);
    QVERIFY(!board.inBootloader());
    QCOMPARE(board.firmwareVersion(), 4); // no finish, no new version
    // Back in normal mode after the idle exit, the version read gives golden::kVersion004Mode0.
    QCOMPARE(spacedHex(exchange(board, golden::kReadVersion, 13000)),
             spacedHex(golden::kVersion004Mode0));
}

// With dropEveryNthAck = 3 the third, sixth and ninth acknowledgements are withheld, giving
// !!-!!-!!-, for blocks 100 ms apart.
void TestBoardSimulator::dropEveryNthAck() {
    SimSettings s;
    s.dropEveryNthAck = 3;
    BoardSimulator board(s);
    enterBootloader(board);
    QString pattern;
    for (int i = 0; i < 9; ++i)
        pattern += exchange(board, exampleBlock(), 100 * (i + 1)).isEmpty() ? QLatin1Char('-')
                                                                            : QLatin1Char('!');
    QCOMPARE(pattern, QStringLiteral("!!-!!-!!-"));
    QCOMPARE(board.acksDropped(), 3);
    QCOMPARE(board.bootBlocksReceived(), 9); // the blocks themselves were taken
}

// Drop decisions come from draws seeded by s.seed: the same seed must repeat the pattern of 200
// acks exactly and another seed must give a different one.
void TestBoardSimulator::dropAckFractionIsSeeded() {
    auto run = [](quint32 seed) {
        SimSettings s;
        s.dropAckFraction = 0.5;
        s.seed = seed;
        BoardSimulator board(s);
        board.receive(golden::kRestart, 0);
        board.takeOutput();
        QString pattern;
        for (int i = 0; i < 200; ++i)
            pattern += exchange(board, exampleBlock(), 10 * (i + 1)).isEmpty() ? QLatin1Char('-')
                                                                               : QLatin1Char('!');
        return pattern;
    };
    const QString first = run(7);
    const int dropped = int(first.count(QLatin1Char('-')));
    // Half of 200 is 100 drops; 60 to 140 allows for the seeded draws.
    QVERIFY2(dropped > 60 && dropped < 140, qPrintable(first));
    QCOMPARE(run(7), first);
    QVERIFY(run(8) != first);
}

// A quarter of the answers get a wrong CRC; the counter must match what the test saw, and
// acknowledgements are left alone.
void TestBoardSimulator::corruptCrcFraction() {
    SimSettings s;
    s.corruptCrcFraction = 0.25;
    s.seed = 3;
    BoardSimulator board(s);
    int corrupted = 0;
    for (int i = 0; i < 200; ++i) {
        const QByteArray answer = exchange(board, kReadDisplay, 10 * i);
        // Corruption keeps the length and the first five bytes; register 1 reads 0 because this
        // board was not preset.
        QCOMPARE(answer.size(), 7);
        QCOMPARE(answer.first(5), hex("01 03 02 00 00"));
        // The Modbus CRC over a frame including its own CRC gives 0, so any other result marks a
        // corrupted answer.
        if (qvd::Crc16(answer) != 0)
            ++corrupted;
    }
    QVERIFY2(corrupted > 25 && corrupted < 75, qPrintable(QString::number(corrupted)));
    QCOMPARE(board.answersCorrupted(), corrupted);

    // At a fraction of 1 every Modbus answer is corrupted; setSettings changes the faults of a
    // running board.
    s.corruptCrcFraction = 1;
    board.setSettings(s);
    QVERIFY(qvd::Crc16(exchange(board, kReadDisplay, 5000)) != 0);
    // Acknowledgements have no CRC and stay as they are.
    enterBootloader(board, 6000);
    QCOMPARE(exchange(board, exampleBlock(), 7000), QByteArray("!"));
}

// Half the answers are withheld while the requests still take effect; silent then withholds every
// reply, Modbus or "!".
void TestBoardSimulator::silentFractionAndSilent() {
    SimSettings s;
    s.silentFraction = 0.5;
    BoardSimulator board(s);
    int answered = 0;
    for (int i = 0; i < 100; ++i) {
        const QByteArray request = hex("01 10 00 01 00 01 02 00 07 E6 43");
        // Every write stores 7 in register 1, answered or not.
        if (!exchange(board, request, 10 * i).isEmpty())
            ++answered;
    }
    QVERIFY2(answered > 25 && answered < 75, qPrintable(QString::number(answered)));
    // answersDropped counts exactly the writes that got no reply.
    QCOMPARE(board.answersDropped(), 100 - answered);
    QCOMPARE(board.reg(1), 7); // carried out all the same

    s.silentFraction = 0;
    // silent suppresses the write's answer, the restart's reply and the block's "!", while the
    // write, the restart and the block are still carried out.
    s.silent = true;
    board.setSettings(s);
    QVERIFY(exchange(board, hex("01 10 00 01 00 01 02 29 C8 B9 87"), 2000).isEmpty());
    QCOMPARE(board.reg(1), 0x29C8);
    QVERIFY(exchange(board, golden::kRestart, 3000).isEmpty());
    QVERIFY(board.inBootloader());
    QVERIFY(exchange(board, exampleBlock(), 4000).isEmpty());
    QCOMPARE(board.bootBlocksReceived(), 1);
}

// answerDelayMs moves the due time: a request at 1000 gives an answer due at 1150; with no
// ackDelayMs set, the "!" takes the same 150 ms.
void TestBoardSimulator::answerDelay() {
    SimSettings s;
    s.answerDelayMs = 150;
    BoardSimulator board(s);
    board.receive(kReadDisplay, 1000);
    QList<TimedChunk> out = board.takeOutput();
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0].dueMs, 1150);
    // The answer reads 0 since this board was not preset.
    QCOMPARE(spacedHex(out[0].bytes), spacedHex(hex("01 03 02 00 00 B8 44")));

    enterBootloader(board, 2000);
    board.receive(exampleBlock(), 3000);
    out = board.takeOutput();
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0].dueMs, 3150);
    QCOMPARE(out[0].bytes, QByteArray("!"));
}

void TestBoardSimulator::ackDelay() {
    // The "!" has a delay of its own, here longer than the tool's time-out;
    // Modbus answers keep theirs.
    SimSettings s;
    s.answerDelayMs = 150;
    s.ackDelayMs = 1100;
    BoardSimulator board(s);
    // The restart reply is a Modbus answer, so it keeps the 150 ms answer delay.
    board.receive(golden::kRestart, 1000);
    QList<TimedChunk> out = board.takeOutput();
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0].dueMs, 1150);
    board.receive(exampleBlock(), 2000);
    board.receive(exampleBlock(), 2500);
    out = board.takeOutput();
    QCOMPARE(out.size(), 2);
    // Each "!" is due 1100 ms after its block, not 1250: 2000 + 1100 = 3100 and 2500 + 1100 =
    // 3600, so the second block arrives before the first "!" leaves.
    QCOMPARE(out[0].dueMs, 3100);
    QCOMPARE(out[1].dueMs, 3600);
    QCOMPARE(joined(out), QByteArray("!!"));
}

// Ack delays are drawn between ackDelayMs and ackDelayMs + ackDelaySpreadMs, 100 to 2500 ms here,
// for blocks 200 ms apart, so a short draw could fall before an earlier long one; the order must
// hold all the same.
void TestBoardSimulator::ackDelaySpreadKeepsTheOrder() {
    SimSettings s;
    s.ackDelayMs = 100;
    s.ackDelaySpreadMs = 2400;
    s.seed = 5;
    BoardSimulator board(s);
    enterBootloader(board);
    QList<std::int64_t> arrived;
    QList<TimedChunk> out;
    for (int i = 0; i < 50; ++i) {
        arrived.append(1000 + 200 * i);
        board.receive(exampleBlock(), arrived.last());
        out += board.takeOutput();
    }
    QCOMPARE(out.size(), 50);
    QSet<std::int64_t> delays;
    for (int i = 0; i < 50; ++i) {
        // Delays are checked in whole milliseconds, the order below in microseconds.
        const std::int64_t delay = out[i].dueMs - arrived[i];
        QVERIFY2(delay >= 100 && delay <= 2500, qPrintable(QString::number(delay)));
        delays.insert(delay);
        // A "!" never overtakes the one before it.
        if (i > 0)
            QVERIFY(out[i].dueUs >= out[i - 1].dueUs);
    }
    // More than ten distinct delays among 50 shows the spread is drawn, not fixed.
    QVERIFY(delays.size() > 10);
}

// loseFirstCopyOfBlock = 2 drops the first frame carrying block number 2 in each upload, neither
// acknowledged nor counted.
void TestBoardSimulator::loseFirstCopyOfBlock() {
    SimSettings s;
    s.loseFirstCopyOfBlock = 2;
    BoardSimulator board(s);
    for (int upload = 0; upload < 2; ++upload) {
        // Uploads start 20 s apart, each entering the bootloader afresh, to show the loss happens
        // once per upload.
        const std::int64_t t0 = 20000 * upload;
        enterBootloader(board, t0);
        QString pattern;
        // Block 2 is sent three times: the first copy is lost, the resend is acked, and the copy
        // after block 3 is acked and counted but adds no block to the image.
        for (int number : {0, 1, 2, 2, 3, 2}) {
            // Data bytes are number + 0x40, so blocks 0 to 3 are filled with '@', 'A', 'B' and
            // 'C'.
            const QByteArray data(128, char(number + 0x40));
            pattern += exchange(board, blockFrame(std::uint8_t(number), data),
                                t0 + 100 * (pattern.size() + 1))
                               .isEmpty()
                           ? QLatin1Char('-')
                           : QLatin1Char('!');
        }
        // Only the first frame with block number 2 is lost, once in each upload.
        QCOMPARE(pattern, QStringLiteral("!!-!!!"));
        QCOMPARE(board.bootBlocksReceived(), 5);
        QCOMPARE(board.bootImage(), QByteArray(128, '@') + QByteArray(128, 'A') +
                                        QByteArray(128, 'B') + QByteArray(128, 'C'));
        // The finish frame ends this upload so the next one can enter the bootloader again.
        QVERIFY(exchange(board, golden::kFinishFrame, t0 + 2000).isEmpty());
    }
}

// randomChunks splits an answer into pieces without changing its bytes or delaying its first
// piece.
void TestBoardSimulator::randomChunks() {
    SimSettings s;
    s.randomChunks = true;
    s.seed = 11;
    BoardSimulator board(s);
    preset(board);
    const QByteArray block = hex("01 03 0E 00 05 5A 96 00 02 01 A5 00 11 00 22 00 33 E9 F8");
    int split = 0;
    for (int i = 0; i < 20; ++i) {
        const std::int64_t now = 1000 * i;
        board.receive(golden::kReadStatus, now);
        const QList<TimedChunk> out = board.takeOutput();
        QCOMPARE(spacedHex(joined(out)), spacedHex(block));
        // The first piece is due at once; each later one is strictly later and at most
        // kChunkGapMaxMs after the one before.
        QCOMPARE(out.first().dueMs, now);
        for (qsizetype k = 1; k < out.size(); ++k) {
            QVERIFY(out[k].dueMs > out[k - 1].dueMs);
            QVERIFY(out[k].dueMs - out[k - 1].dueMs <= BoardSimulator::kChunkGapMaxMs);
        }
        if (out.size() > 1)
            ++split;
    }
    // At least half of the 20 answers must come in more than one piece.
    QVERIFY(split >= 10);
}

void TestBoardSimulator::pacingAtABaudRate() {
    SimSettings s;
    s.baud = 9600; // 10 bits a byte: 1.042 ms
    BoardSimulator board(s);
    preset(board);

    // The request's last byte is on the board 8 x 1.042 = 8.3 ms after it was written.
    board.receive(kReadDisplay, 100);
    QVERIFY(board.takeOutput().isEmpty());
    // Nothing happens byte by byte: the next wake-up is when the request is complete.
    QCOMPARE(board.nextWakeMs(), 109);
    // One millisecond before, the request is still on the wire: no frame and no output.
    board.advance(108);
    QVERIFY(board.takeOutput().isEmpty());
    QCOMPARE(board.framesReceived(), 0);
    board.advance(109);
    QCOMPARE(board.framesReceived(), 1);

    // The seven answer bytes leave one by one, the last 7 x 1.042 ms after the request.
    const QList<TimedChunk> out = board.takeOutput();
    QCOMPARE(spacedHex(joined(out)), spacedHex(golden::kHolds5));
    QCOMPARE(out.size(), 7);
    // The first answer byte is done at 100 + 9 x 1.042 = 109.4 ms, rounded up to 110; the seventh
    // at 100 + 15 x 1.042 = 115.6, rounded up to 116.
    QCOMPARE(out.first().dueMs, 110);
    QCOMPARE(out.last().dueMs, 116);

    // Two requests written together: the second answer follows the first on the line.
    board.receive(kReadDisplay + kReadDisplay, 1000);
    // The second answer needs both its request in (16.7 ms) and the first answer off the line
    // (15.6 ms), so it ends at 1000 + 16.7 + 7 x 1.042 = 1024.0 ms, rounded up to 1024.
    board.advance(2000);
    const QList<TimedChunk> two = board.takeOutput();
    QCOMPARE(joined(two), golden::kHolds5 + golden::kHolds5);
    QCOMPARE(two.first().dueMs, 1010); // 8 bytes in, 1 byte out
    QCOMPARE(two.last().dueMs, 1024);  // 16 bytes in, then 7 out

    // At 115200 baud a status block answer takes under 2 ms and comes in few chunks.
    s.baud = 115200;
    board.setSettings(s);
    board.receive(golden::kReadStatus, 3000);
    board.advance(3010);
    // The request's 8 bytes take 694.4 us, rounded up to 695, and the answer's 19 bytes 1649.3 us,
    // rounded up to 1650, so the last piece is due at 3,000,000 + 2345 us.
    const QList<TimedChunk> fast = board.takeOutput();
    // The status answer is 19 bytes: address, function, byte count 0x0E, seven registers and the
    // CRC.
    QCOMPARE(joined(fast).size(), 19);
    QVERIFY(fast.size() <= 3);
    QCOMPARE(fast.last().dueMs, 3003); // (8 + 19) x 86.8 us
    // Rounded up to the microsecond once on the way in and once on the way out.
    QCOMPARE(fast.last().dueUs, 3'002'345);
    // Each piece's dueMs is its dueUs rounded up to the whole millisecond: 3,002,345 us gives
    // 3003.
    for (const TimedChunk &c : fast)
        QCOMPARE(c.dueMs, (c.dueUs + 999) / 1000);
}

// At 115200 baud a byte takes 86.806 us; a block exchange is 133 bytes in, "!" out.
constexpr double kByteUs115200 = 1e7 / 115200;

// exampleBlock is 133 bytes (header, number, 128 data, sum), timed to the microsecond from a start
// that is not on a millisecond.
void TestBoardSimulator::pacedBlockExchangeToTheMicrosecond() {
    BoardSimulator board;
    enterBootloader(board);
    SimSettings s;
    s.baud = 115200;
    board.setSettings(s);

    const std::int64_t t0 = 5'000'123; // not on a millisecond
    board.receiveUs(exampleBlock(), t0);
    // The block is complete after 133 byte times, not a microsecond earlier.
    const std::int64_t blockDone = t0 + 11546; // 133 x 86.806 = 11545.2
    QCOMPARE(board.nextWakeUs(), blockDone);
    // t0 + 11546 = 5,011,669 us, rounded up to 5012 ms.
    QCOMPARE(board.nextWakeMs(), 5012);
    board.advanceUs(blockDone - 1);
    QCOMPARE(board.bootBlocksReceived(), 0);
    QCOMPARE(board.nextWakeUs(), blockDone);
    board.advanceUs(blockDone);
    QCOMPARE(board.bootBlocksReceived(), 1);

    const QList<TimedChunk> out = board.takeOutput();
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0].bytes, QByteArray("!"));
    // The "!" adds a 134th byte time, so the exchange lasts at least 134 x 86.806 = 11631.9 us.
    const double wireUs = 134 * kByteUs115200;
    QVERIFY2(double(out[0].dueUs - t0) >= wireUs, qPrintable(QString::number(out[0].dueUs - t0)));
    // One microsecond of rounding each way at most.
    QVERIFY2(double(out[0].dueUs - t0) <= wireUs + 2,
             qPrintable(QString::number(out[0].dueUs - t0)));
    QCOMPARE(out[0].dueMs, (out[0].dueUs + 999) / 1000);
}

// Sends 512 blocks back to back and requires the total time to stay within 0.1 % of the pure wire
// time.
void TestBoardSimulator::pacedUploadTakesItsWireTime() {
    BoardSimulator board;
    enterBootloader(board);
    SimSettings s;
    s.baud = 115200;
    board.setSettings(s);

    // The largest file's 512 blocks, each sent the moment the previous "!" is out.
    constexpr int kBlocks = 512;
    const std::int64_t start = 1'000'000;
    std::int64_t now = start;
    for (int i = 0; i < kBlocks; ++i) {
        board.receiveUs(blockFrame(std::uint8_t(i % 256), QByteArray(128, char(i))), now);
        // Steps the clock one wake-up at a time until the block is taken; a negative wake time
        // ends the loop.
        while (board.nextWakeUs() >= 0 && board.bootBlocksReceived() == i)
            board.advanceUs(board.nextWakeUs());
        const QList<TimedChunk> out = board.takeOutput();
        QCOMPARE(out.size(), 1);
        QCOMPARE(out[0].bytes, QByteArray("!"));
        QVERIFY(out[0].dueUs > now);
        // The next block is written the moment the previous "!" is due, so only wire time and
        // rounding make up the total.
        now = out[0].dueUs;
    }
    QCOMPARE(board.bootImage().size(), kBlocks * 128);
    // Rounding costs at most two microseconds per exchange, not a millisecond.
    const double wireUs = kBlocks * 134 * kByteUs115200;
    const double ratio = double(now - start) / wireUs;
    QVERIFY2(ratio >= 1.0 && ratio <= 1.001, qPrintable(QString::number(ratio, 'f', 5)));
}

// Each row gives the mode to start in, the bytes written at once, and how many wake-ups the board
// must take before the last byte is in.
void TestBoardSimulator::wakesExactlyWhenAFrameIsCut_data() {
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("wakes"); // frames cut, plus one if bytes are left over

    QTest::newRow("one read") << false << kReadDisplay << 1;
    QTest::newRow("two reads at once") << false << kReadDisplay + kReadDisplay << 2;
    // A well-formed frame for board 7 is cut like any other and seen through takeReceivedFrames,
    // though unanswered.
    QTest::newRow("read for another board") << false << hex("07 03 00 01 00 01 D4 6C") << 1;
    QTest::newRow("noise before a read")
        << false << hex("FF") + kReadDisplay << 2; // bad, then good
    QTest::newRow("read with a bad CRC, then a good one")
        << false << hex("01 03 00 01 00 01 D5 CB") + kReadDisplay << 2;
    QTest::newRow("unknown function") << false << hex("01 2B 0E 01 00 70 77") << 1;
    // Five bytes are never cut into a frame; the only wake-up is when the last byte is in, which
    // the loop accepts without a new event.
    QTest::newRow("half a request") << false << kReadDisplay.first(5) << 1;
    // Outside the bootloader the restart is one frame; the board then switches mode and cuts the
    // block as a second.
    QTest::newRow("reset, then a block") << false << golden::kRestart + exampleBlock() << 2;
    QTest::newRow("block") << true << exampleBlock() << 1;
    // In the bootloader the three leading bytes must not add a wake-up of their own.
    QTest::newRow("noise before a block") << true << hex("00 FF 21") + exampleBlock() << 1;
    QTest::newRow("block with a bad checksum, then a good one")
        << true << exampleBlock().chopped(1) + hex("C2") + exampleBlock() << 2;
    QTest::newRow("block, finish, then a read")
        << true << exampleBlock() + golden::kFinishFrame + golden::kReadVersion << 3;
}

// Nothing happens between the board's wake-ups, and something does at each.
void TestBoardSimulator::wakesExactlyWhenAFrameIsCut() {
    QFETCH(bool, bootloader);
    QFETCH(QByteArray, bytes);
    QFETCH(int, wakes);
    BoardSimulator board;
    if (bootloader)
        enterBootloader(board);
    SimSettings s;
    s.baud = 115200;
    board.setSettings(s);

    const std::int64_t t0 = 1'000'000;
    // Time the last byte is complete: 86,806 ns a byte, summed and rounded up to the microsecond;
    // 8 bytes give 694,448 ns, so 695 us.
    const std::int64_t lastByteDone = t0 + (bytes.size() * 86806 + 999) / 1000;
    // Frames cut so far, good (any address) or bad.
    qsizetype frames = 0;
    // Counts every frame cut so far: good ones through takeReceivedFrames, which empties its list
    // on each call, plus the running badFramesReceived.
    auto events = [&] {
        frames += board.takeReceivedFrames().size();
        return frames + board.badFramesReceived();
    };
    board.receiveUs(bytes, t0);
    qsizetype seen = events();
    int woken = 0;
    // For each wake-up up to the last byte: a microsecond earlier nothing may happen, and at the
    // wake-up the count must rise, unless it is the wake-up at the last byte.
    for (std::int64_t w = board.nextWakeUs(); w >= 0 && w <= lastByteDone; w = board.nextWakeUs()) {
        // Drops output of the previous wake-up so the check one microsecond earlier sees only new
        // output.
        board.takeOutput();
        board.advanceUs(w - 1);
        QVERIFY(board.takeOutput().isEmpty());
        QCOMPARE(events(), seen);
        board.advanceUs(w);
        const qsizetype now = events();
        QVERIFY2(now > seen || w == lastByteDone, qPrintable(QString::number(w - t0)));
        seen = now;
        ++woken;
    }
    QCOMPARE(woken, wakes);
}

// Without demoLife the board stays still; with it registers 4 to 7 change over time and the status
// block reports them.
void TestBoardSimulator::demoLife() {
    BoardSimulator still;
    // Registers 4 and 5 are still 0 after 20 s without demoLife.
    still.advance(0);
    still.advance(20000);
    QCOMPARE(still.reg(4), 0);
    QCOMPARE(still.reg(5), 0);

    SimSettings s;
    s.demoLife = true;
    BoardSimulator board(s);
    board.advance(0);
    // With demoLife the first change is scheduled kDemoStepMs after the start.
    QCOMPARE(board.nextWakeMs(), BoardSimulator::kDemoStepMs);
    QSet<int> inputs;
    // Sampling every 250 ms for 20 s must show at least eight distinct values of register 4.
    for (std::int64_t t = 0; t <= 20000; t += 250) {
        board.advance(t);
        inputs.insert(board.reg(4));
    }
    QVERIFY(inputs.size() >= 8);
    QVERIFY(board.reg(5) > 0);
    QVERIFY(board.reg(6) > 0);
    QVERIFY(board.reg(5) > board.reg(7)); // coins more often than bills
    // The status block shows what moved.
    board.receive(golden::kReadStatus, 20000);
    const QByteArray answer = joined(board.takeOutput());
    QCOMPARE(qsizetype(answer.size()), 19);
    // After three header bytes each register takes two bytes, high first, so register n's low byte
    // sits at 3 + 2(n - 1) + 1: index 10 for register 4, index 12 for register 5.
    QCOMPARE(std::uint8_t(answer[10]), board.reg(4) & 0xFF);
    QCOMPARE(std::uint8_t(answer[12]), board.reg(5) & 0xFF);
}

// A fraction of the answers leaves up to lateMaxMs later; the rest at once,
// and the line keeps its order.
void TestBoardSimulator::lateAnswers() {
    SimSettings s;
    s.lateFraction = 0.5;
    s.lateMaxMs = 600;
    s.seed = 4;
    BoardSimulator board(s);
    preset(board);
    int late = 0;
    std::int64_t lineFree = 0;
    for (int i = 0; i < 100; ++i) {
        const std::int64_t now = 1000 * i;
        board.receive(kReadDisplay, now);
        const QList<TimedChunk> out = board.takeOutput();
        QCOMPARE(out.size(), 1);
        // preset gives register 1 the value 5, hence 00 05 in each answer.
        QCOMPARE(spacedHex(out[0].bytes), spacedHex(hex("01 03 02 00 05 78 47")));
        QVERIFY(out[0].dueMs >= now && out[0].dueMs <= now + 600);
        // lineFree holds the previous answer's due time; no answer may be due before it.
        QVERIFY(out[0].dueMs >= lineFree);
        lineFree = out[0].dueMs;
        late += out[0].dueMs > now ? 1 : 0;
    }
    QVERIFY2(late > 25 && late < 75, qPrintable(QString::number(late)));
    QVERIFY(board.answersLate() >= late);
    // The "!" keeps its own timing.
    enterBootloader(board, 200'000);
    board.receive(exampleBlock(), 201'000);
    const QList<TimedChunk> out = board.takeOutput();
    QCOMPARE(out.size(), 1);
    // The "!" is due at its block's arrival: lateFraction leaves acknowledgements alone.
    QCOMPARE(out[0].dueMs, 201'000);
}

// The adapter echoes some frames, each whole however it arrives, and never a
// part of one.
void TestBoardSimulator::echoOfSomeFrames() {
    SimSettings s;
    s.echoFraction = 0.5;
    s.seed = 8;
    BoardSimulator board(s);
    preset(board);
    const QByteArray answer = hex("01 03 02 00 05 78 47");
    int echoed = 0;
    for (int i = 0; i < 100; ++i) {
        const std::int64_t now = 1000 * i;
        // In two pieces, as a port may hand them on.
        board.receive(kReadDisplay.first(3), now);
        board.receive(kReadDisplay.sliced(3), now + 1);
        const QByteArray out = joined(board.takeOutput());
        // An echo comes before the answer and repeats the request whole, although it arrived in
        // two pieces; any other output must be the bare answer.
        if (out == kReadDisplay + answer)
            ++echoed;
        else
            QCOMPARE(spacedHex(out), spacedHex(answer));
    }
    QVERIFY2(echoed > 25 && echoed < 75, qPrintable(QString::number(echoed)));
    QCOMPARE(board.framesEchoed(), echoed);
}

// One byte of a damaged answer differs, so its CRC no longer holds.
void TestBoardSimulator::damagedAnswers() {
    SimSettings s;
    s.damageFraction = 0.3;
    s.seed = 5;
    BoardSimulator board(s);
    preset(board);
    const QByteArray good = hex("01 03 0E 00 05 5A 96 00 02 01 A5 00 11 00 22 00 33 E9 F8");
    int damaged = 0;
    for (int i = 0; i < 100; ++i) {
        const QByteArray out = exchange(board, golden::kReadStatus, 1000 * i);
        // Damage changes the value of a byte, never the length.
        QCOMPARE(out.size(), good.size());
        int differ = 0;
        for (qsizetype k = 0; k < out.size(); ++k)
            differ += out[k] != good[k] ? 1 : 0;
        QVERIFY(differ <= 1);
        if (differ == 1) {
            ++damaged;
            // Each damaged answer must fail the CRC check.
            QVERIFY(qvd::Crc16(out) != 0);
        }
    }
    // 30 % of 100 is expected; 10 to 50 allows for the seeded draws.
    QVERIFY2(damaged > 10 && damaged < 50, qPrintable(QString::number(damaged)));
    QCOMPARE(board.answersDamaged(), damaged);
}

// The share of bursts carrying a "!", tried at both ends and in the middle.
void TestBoardSimulator::noiseBursts_data() {
    QTest::addColumn<double>("ackFraction");
    QTest::newRow("never a \"!\"") << 0.0;
    QTest::newRow("half with a \"!\"") << 0.5;
    QTest::newRow("always a \"!\"") << 1.0;
}

// Bursts come at random moments, each of 2 to noiseMaxBytes bytes, with a "!"
// in the share asked for, and always with a byte that is neither a "!" nor a
// glitch byte: no burst reads as an acknowledgement. The board's answers are
// not held up by them.
void TestBoardSimulator::noiseBursts() {
    QFETCH(double, ackFraction);
    SimSettings s;
    s.noiseMeanGapMs = 100;
    s.noiseMaxBytes = 6;
    s.noiseAckFraction = ackFraction;
    s.seed = 12;
    BoardSimulator board(s);
    // The loop then jumps from wake-up to wake-up for a minute; each must be later than the one
    // before and bring output.
    board.advance(0);
    QList<TimedChunk> bursts;
    std::int64_t now = 0;
    while (now < 60'000) {
        const std::int64_t wake = board.nextWakeMs();
        QVERIFY(wake > now);
        now = wake;
        board.advance(now);
        const QList<TimedChunk> out = board.takeOutput();
        QVERIFY(!out.isEmpty());
        bursts.append(out);
    }
    QCOMPARE(board.noiseBursts(), bursts.size());
    // About 600 in a minute, 100 ms apart on average.
    QVERIFY2(bursts.size() > 450 && bursts.size() < 750,
             qPrintable(QString::number(bursts.size())));
    // Accepts 0xFF shifted left by 0 to 8 places within one byte: FF, FE, FC, F8, F0, E0, C0, 80
    // and 00.
    const auto glitchByte = [](std::uint8_t b) {
        for (int k = 0; k <= 8; ++k) {
            if (b == static_cast<std::uint8_t>(0xFFu << k))
                return true;
        }
        return false;
    };
    int withAck = 0;
    QSet<qsizetype> sizes;
    for (const TimedChunk &burst : std::as_const(bursts)) {
        // Every burst is 2 to 6 bytes long and holds at most one "!".
        QVERIFY(burst.bytes.size() >= 2 && burst.bytes.size() <= 6);
        sizes.insert(burst.bytes.size());
        QVERIFY(burst.bytes.count('!') <= 1);
        withAck += burst.bytes.contains('!') ? 1 : 0;
        bool plain = false;
        for (char c : burst.bytes)
            plain = plain || (c != '!' && !glitchByte(static_cast<std::uint8_t>(c)));
        QVERIFY2(plain, burst.bytes.toHex(' ').constData());
    }
    // All five lengths from 2 to 6 must turn up.
    QCOMPARE(sizes.size(), 5);
    QCOMPARE(board.noiseBurstsWithAck(), withAck);
    const double share = double(withAck) / double(bursts.size());
    // The share of bursts with a "!" must lie within 0.1 of the fraction asked for, including
    // exactly 0 and 1.
    QVERIFY2(std::abs(share - ackFraction) < 0.1, qPrintable(QString::number(share)));

    // An answer leaves when it is ready, noise or not.
    board.receive(kReadDisplay, now);
    const QList<TimedChunk> out = board.takeOutput();
    QCOMPARE(out.size(), 1);
    // The answer is due at the request's own time although bursts are scheduled around it.
    QCOMPARE(out[0].dueMs, now);
    // A cut line hears none of the noise due while it was cut: it starts afresh.
    board.resetLine();
    board.advance(now + 10'000);
    QVERIFY(board.takeOutput().isEmpty());
    // The next burst is drawn anew from the later time, not replayed from the old schedule.
    QVERIFY(board.nextWakeMs() > now + 10'000);
    // Switched off, the noise stops.
    s.noiseMeanGapMs = 0;
    board.setSettings(s);
    // With noiseMeanGapMs at 0 nothing is pending, so nextWakeMs reports -1.
    QCOMPARE(board.nextWakeMs(), -1);
}

// Glitch bytes right before a "!" and after it, around a random share of them.
void TestBoardSimulator::glitchesAroundAcks() {
    SimSettings s;
    s.glitchBeforeAck = hex("F8");
    s.glitchAfterAck = hex("00");
    s.glitchDelayMs = 2;
    s.glitchAckFraction = 0.5;
    s.seed = 6;
    BoardSimulator board(s);
    enterBootloader(board, 0);
    int glitched = 0;
    for (int i = 0; i < 100; ++i) {
        const std::int64_t now = 100 + 50 * i;
        // Block numbers 0 to 99 in order, each with its own data, so every block is taken and
        // acknowledged.
        board.receive(blockFrame(static_cast<std::uint8_t>(i), QByteArray(128, char(i))), now);
        board.advance(now + 10);
        const QByteArray out = joined(board.takeOutput());
        // A glitched acknowledgement reads F8, the "!" (0x21), then 00; any other output must be
        // the bare "!".
        if (out == hex("F8 21 00"))
            ++glitched;
        else
            QCOMPARE(spacedHex(out), spacedHex(QByteArray("!")));
    }
    QVERIFY2(glitched > 25 && glitched < 75, qPrintable(QString::number(glitched)));
    QCOMPARE(board.acksWithGlitches(), glitched);
}

// QTEST_GUILESS_MAIN builds main around a QCoreApplication and runs every slot; the moc include is
// needed because the class with Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestBoardSimulator)
#include "tst_boardsimulator.moc"
