#include "fakeclock.h"
#include "link/modbuslink.h"
#include "firmware/firmwareloader.h"
#include "firmware/firmwareupload.h"
#include "firmwaremessagenames.h"
#include "goldenframes.h"
#include "hexbytes.h"
#include "fakeseriallink.h"
#include "firmwareimage.h"
#include "protocol/frames.h"
#include "simulatedtime.h"

#include <QSet>
#include <QtTest>

using namespace qvd;

namespace {

const QString kDone = QStringLiteral("I:UploadDone");
const QString kNoAnswer = QStringLiteral("E:UploadFailed");

// Block k of `firmware` as the board must see it, built from the format alone.
QByteArray expectedBlockFrame(const QByteArray &firmware, int k) {
    const QByteArray data = firmware.mid(k * 128, 128).leftJustified(128, '\xFF');
    return buildBootFrame(101, QByteArray(1, static_cast<char>(k % 256)) + data).value();
}

// The upload on a fake port; time moves only when the test moves the clock.
struct Rig {
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session{port, clock};
    ModbusLink &link = session.link();
    FirmwareUpload upload{session, clock};
    QSignalSpy progress{&upload, &FirmwareUpload::progress};
    QSignalSpy finished{&upload, &FirmwareUpload::finished};

    Rig() { port.open(QStringLiteral("COM1")); }

    bool start(const QByteArray &file) {
        return upload.start(file, static_cast<std::uint16_t>(file.size()));
    }
    // Lets `ms` pass, the upload seeing every moment it waits for, as its own
    // timer lets it.
    void wait(std::int64_t ms) {
        const std::int64_t until = clock.nowMs() + ms;
        for (;;) {
            const std::int64_t wake = upload.machine().nextWakeMs();
            const std::int64_t to = wake > clock.nowMs() && wake < until ? wake : until;
            clock.advance(to - clock.nowMs());
            upload.poll();
            if (to == until)
                return;
        }
    }
    enum class Link { Polled, NotPolled };
    // The upload against the simulated line until it ends or `limitMs` have
    // passed; the link polled too when asked.
    void runOn(SimulatedLine &line, std::int64_t limitMs, Link polled = Link::NotPolled) {
        SimulatedTime time(clock, &line);
        if (polled == Link::Polled)
            time.add(link);
        time.add([this] { upload.poll(); }, [this] { return upload.machine().nextWakeMs(); });
        time.runUntil([this] { return !upload.isRunning(); }, limitMs);
        // The second a front end waits after the end: what the last frames
        // bring back (their echo) still comes to a session in boot mode.
        time.runFor(FirmwareUpload::kRestAfterEnd.count());
    }
    // `bytes` from the board, then the quiet spell that ends their burst.
    void ack(const QByteArray &bytes = QByteArrayLiteral("!")) {
        port.inject(bytes);
        wait((kUnknownLineQuietUs / 1000));
    }
    QList<QByteArray> dataFrames() const {
        QList<QByteArray> frames;
        for (const QByteArray &f : port.written)
            if (f.startsWith("Me"))
                frames.append(f);
        return frames;
    }
    int finishFrames() const { return static_cast<int>(port.written.count(golden::kFinishFrame)); }
    // What a front end tells the user of the upload's end ("I:UploadDone"); empty: nothing.
    QString endMessage() const {
        const std::optional<FirmwareMessage> message = uploadEndMessage(upload.result());
        return message ? firmwareMessageName(*message) : QString();
    }
    QList<int> percents() const {
        QList<int> values;
        for (const QList<QVariant> &args : progress)
            values.append(args.at(0).toInt());
        return values;
    }
    // Answers each new data frame with "!" unless its index (counting every
    // frame written, resends too) is in `unanswered`; lets 1 ms pass when
    // nothing is new.
    void serve(const QSet<int> &unanswered, int maxSteps = 1000000) {
        int handled = 0;
        while (upload.isRunning() && maxSteps > 0) {
            const int written = static_cast<int>(dataFrames().size());
            if (written > handled) {
                const int index = handled++;
                if (!unanswered.contains(index))
                    port.inject("!");
                continue;
            }
            // A prompt board: a "!" much later than the ones before is confirmed.
            wait(1);
            --maxSteps;
        }
    }
};

} // namespace

class TestFirmwareUpload : public QObject {
    Q_OBJECT
private slots:
    void fourByteFirmware();
    void successOnceTheFinishFrameHasLeft_data();
    void successOnceTheFinishFrameHasLeft();
    void quietTimeFromTheLine_data();
    void quietTimeFromTheLine();
    void blocks_data();
    void blocks();
    void unansweredFrames_data();
    void unansweredFrames();
    void silentBoard();
    void lateAckDoesNotCountForTheNextBlock();
    void lateAcknowledgementsAndALostBlock();
    void boardThatNeverAcknowledges();
    void noiseAndEchoOnTheSimulatedLine_data();
    void noiseAndEchoOnTheSimulatedLine();
    void acknowledgementInAChunk_data();
    void acknowledgementInAChunk();
    void portFailure_data();
    void portFailure();
    void restartQueuedBehindARequest();
    void portLostWhileTheRestartWaits();
    void anotherRegister100WriteIsNoRestart();
    void restartNeverSentEndsTheUpload();
    void refusesSecondStartAndEmptyFirmware();
    void bootModeOutlastsTheUpload();
    void resultOfEachEnd_data();
    void resultOfEachEnd();
};

Q_DECLARE_METATYPE(qvd::LineTiming)
Q_DECLARE_METATYPE(qvd::UploadOutcome)

void TestFirmwareUpload::quietTimeFromTheLine_data() {
    QTest::addColumn<LineTiming>("line");
    QTest::addColumn<qint64>("setUs"); // set by the caller; -1: not set
    QTest::addColumn<qint64>("quietUs");
    QTest::addColumn<int>("nextBlockAfterMs"); // from the "!" to the next block
    using K = LineTiming::Kind;
    QTest::newRow("pseudo-terminal")
        << LineTiming{K::PseudoTerminal, -1, {}} << qint64{-1} << qint64{261} << 1;
    QTest::newRow("USB adapter at 16 ms")
        << LineTiming{K::UsbAdapter, 16, {}} << qint64{-1} << qint64{16'261} << 17;
    QTest::newRow("nothing known") << LineTiming{} << qint64{-1} << qint64{20'000} << 20;
    QTest::newRow("network bridge, set by the caller")
        << LineTiming{K::Network, -1, {}} << qint64{5'000} << qint64{5'000} << 5;
}

void TestFirmwareUpload::quietTimeFromTheLine() {
    QFETCH(LineTiming, line);
    QFETCH(qint64, setUs);
    QFETCH(qint64, quietUs);
    QFETCH(int, nextBlockAfterMs);
    Rig rig;
    rig.port.timing = line;
    if (setUs >= 0)
        rig.upload.setAckQuietTime(std::chrono::microseconds(setUs));
    QVERIFY(rig.start(makeFirmwareFile(firmwareBytes(300))));
    QCOMPARE(rig.upload.ackQuietTime().count(), quietUs);
    rig.wait(1000);
    QCOMPARE(rig.dataFrames().size(), 1);
    rig.port.inject("!");
    rig.wait(nextBlockAfterMs - 1);
    QCOMPARE(rig.dataFrames().size(), 1);
    rig.wait(1);
    QCOMPARE(rig.dataFrames().size(), 2);
}

void TestFirmwareUpload::fourByteFirmware() {
    Rig rig;
    QVERIFY(rig.start(golden::kFourByteFirmware));
    QCOMPARE(rig.port.written, QList<QByteArray>{golden::kRestart});
    QCOMPARE(rig.link.CurrentRegister(), 100);

    // The board gets a full second to restart.
    rig.wait(999);
    QCOMPARE(rig.port.written.size(), 1);
    QVERIFY(!rig.link.bootMode());
    rig.wait(1);
    QCOMPARE(rig.dataFrames().size(), 1);
    // From the first block on, bootloader bytes stay out of the Modbus answers.
    QVERIFY(rig.link.bootMode());
    const QByteArray block = hex("4D 65 81 00 01 02 03 04") + QByteArray(124, '\xFF') + hex("C1");
    QCOMPARE(spacedHex(rig.dataFrames().first()), spacedHex(block));

    rig.ack();
    QCOMPARE(rig.percents(), (QList<int>{50, 100}));
    // Two seconds before the finish frame.
    rig.wait(1999);
    QCOMPARE(rig.finishFrames(), 0);
    QCOMPARE(rig.finished.size(), 0);
    rig.wait(1);
    QCOMPARE(rig.port.written.last(), golden::kFinishFrame);
    // With the finish frame the upload has ended; what the user is told is
    // the front end's.
    QCOMPARE(rig.finished.size(), 1);
    QCOMPARE(rig.finished.first().at(0).toBool(), true);
    QCOMPARE(rig.upload.outcome(), UploadOutcome::Succeeded);
    QCOMPARE(rig.endMessage(), kDone);
    QVERIFY(!rig.upload.isRunning());
    QCOMPARE(rig.upload.result().percent, 100);
    QVERIFY(rig.upload.result().restartSent);
    // Nothing more goes out.
    rig.wait(5000);
    QCOMPARE(rig.port.written.size(), 3);
    QCOMPARE(rig.finished.size(), 1);
}

void TestFirmwareUpload::successOnceTheFinishFrameHasLeft_data() {
    QTest::addColumn<QString>("then");      // what happens while the finish frame waits
    QTest::addColumn<int>("leavesAfterMs"); // when the port's buffer is empty; -1: never
    QTest::addColumn<bool>("success");
    QTest::addColumn<UploadOutcome>("outcome");
    QTest::newRow("it leaves") << "" << 3 << true << UploadOutcome::Succeeded;
    QTest::newRow("the port goes away first") << "vanish" << -1 << false << UploadOutcome::PortLost;
    QTest::newRow("it never leaves") << "" << -1 << false << UploadOutcome::WriteFailed;
}

// The finish frame written is not yet the finish frame sent: the port may
// still hold it. A port lost before it has left leaves the board in its
// bootloader, and that is no success.
void TestFirmwareUpload::successOnceTheFinishFrameHasLeft() {
    QFETCH(QString, then);
    QFETCH(int, leavesAfterMs);
    QFETCH(bool, success);
    QFETCH(UploadOutcome, outcome);
    Rig rig;
    QVERIFY(rig.start(golden::kFourByteFirmware));
    rig.wait(1000);
    rig.ack();
    rig.port.unwritten = 5; // every write from now on waits in the port's buffer
    rig.wait(2000);
    QCOMPARE(rig.port.written.last(), golden::kFinishFrame);
    QCOMPARE(rig.finished.size(), 0);
    QVERIFY(rig.upload.isRunning());
    QCOMPARE(rig.upload.outcome(), UploadOutcome::None);
    for (int ms = 1; ms <= 5000 && rig.finished.isEmpty(); ++ms) {
        if (ms == leavesAfterMs)
            rig.port.unwritten = 0;
        if (ms == 2 && then == "vanish")
            rig.port.vanish(QStringLiteral("Input/output error"));
        rig.clock.advance(1);
        rig.upload.poll();
    }
    QCOMPARE(rig.finished.size(), 1);
    QCOMPARE(rig.finished.first().at(0).toBool(), success);
    QCOMPARE(rig.upload.outcome(), outcome);
    QVERIFY(!rig.upload.isRunning());
    QCOMPARE(rig.finishFrames(), 1);
}

void TestFirmwareUpload::blocks_data() {
    QTest::addColumn<int>("firmwareSize");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("firstPercent");
    QTest::newRow("one firmware byte") << 1 << 1 << 20;
    QTest::newRow("128 bytes: one block, no fill") << 128 << 1 << 96;
    QTest::newRow("129 bytes: two blocks") << 129 << 2 << 96;
    QTest::newRow("65,535-byte file: 512 blocks") << 65531 << 512 << 0;
}

void TestFirmwareUpload::blocks() {
    QFETCH(int, firmwareSize);
    QFETCH(int, blocks);
    QFETCH(int, firstPercent);
    Rig rig;
    const QByteArray firmware = firmwareBytes(firmwareSize);
    const QByteArray file = makeFirmwareFile(firmware);
    QVERIFY(rig.start(file));
    rig.wait(1000);
    // The block phase runs on the acknowledgements and the quiet after each.
    for (int i = 0; i < blocks; ++i) {
        QCOMPARE(rig.upload.state(), FirmwareUpload::State::WaitingForAck);
        rig.ack();
    }
    QCOMPARE(rig.upload.state(), FirmwareUpload::State::Finishing);

    const QList<QByteArray> frames = rig.dataFrames();
    QCOMPARE(frames.size(), blocks);
    for (int k = 0; k < blocks; ++k) {
        QCOMPARE(frames[k].size(), 133);
        QCOMPARE(static_cast<std::uint8_t>(frames[k][3]), static_cast<std::uint8_t>(k % 256));
        if (frames[k] != expectedBlockFrame(firmware, k))
            QFAIL(qPrintable(QStringLiteral("block %1: %2").arg(k).arg(spacedHex(frames[k]))));
    }
    const QList<int> percents = rig.percents();
    QCOMPARE(percents.size(), blocks + 1);
    QCOMPARE(percents.first(), firstPercent);
    QCOMPARE(percents[blocks - 1], firmwareSize * 100 / file.size());
    QCOMPARE(percents.last(), 100);

    rig.wait(3000);
    QCOMPARE(rig.finishFrames(), 1);
    QCOMPARE(rig.finished.size(), 1);
    QVERIFY(rig.finished.first().at(0).toBool());
}

void TestFirmwareUpload::unansweredFrames_data() {
    QTest::addColumn<int>("firmwareSize");
    QTest::addColumn<QList<int>>("unanswered");
    QTest::addColumn<bool>("success");
    QTest::newRow("every fourth frame") << 1000 << QList<int>{3, 7, 11} << true;
    QTest::newRow("one block three times") << 1000 << QList<int>{2, 3, 4} << true;
    QTest::newRow("the last block") << 300 << QList<int>{2} << true;
    QTest::newRow("all ten resends used")
        << 128 << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << true;
    // The allowance is per upload: ten resends spread over many blocks use it up.
    QTest::newRow("eleventh time-out fails")
        << 2000 << QList<int>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20} << false;
    QTest::newRow("the last block's last chance")
        << 300 << QList<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12} << false;
}

void TestFirmwareUpload::unansweredFrames() {
    QFETCH(int, firmwareSize);
    QFETCH(QList<int>, unanswered);
    QFETCH(bool, success);
    Rig rig;
    const QByteArray firmware = firmwareBytes(firmwareSize);
    QVERIFY(rig.start(makeFirmwareFile(firmware)));
    rig.serve(QSet<int>(unanswered.cbegin(), unanswered.cend()));

    // What must have gone out: each block, and a copy of it after every frame
    // left unanswered, until the resends run out.
    QList<QByteArray> expected;
    int resends = FirmwareUpload::kUploadResends;
    const int blocks = (firmwareSize + 127) / 128;
    bool gaveUp = false;
    for (int k = 0; k < blocks && !gaveUp; ++k) {
        expected.append(expectedBlockFrame(firmware, k));
        while (unanswered.contains(static_cast<int>(expected.size()) - 1)) {
            if (resends == 0) {
                gaveUp = true;
                break;
            }
            --resends;
            expected.append(expected.last());
        }
    }
    QCOMPARE(rig.dataFrames().size(), expected.size());
    QVERIFY(rig.dataFrames() == expected);
    QCOMPARE(rig.finished.size(), 1);
    QCOMPARE(rig.finished.first().at(0).toBool(), success);
    QCOMPARE(rig.finishFrames(), success ? 1 : 0);
    QCOMPARE(rig.endMessage(), success ? kDone : kNoAnswer);
    QCOMPARE(rig.upload.resendsLeft(), resends);
}

void TestFirmwareUpload::silentBoard() {
    Rig rig;
    const QByteArray file = makeFirmwareFile(firmwareBytes(200));
    QVERIFY(rig.start(file));
    rig.wait(1000);
    QCOMPARE(rig.dataFrames().size(), 1);
    // Each wait is a second; then the same frame again, ten times.
    for (int resend = 1; resend <= FirmwareUpload::kUploadResends; ++resend) {
        rig.wait(999);
        QCOMPARE(rig.dataFrames().size(), resend);
        rig.wait(1);
        QCOMPARE(rig.dataFrames().size(), resend + 1);
        QCOMPARE(rig.dataFrames().last(), rig.dataFrames().first());
    }
    rig.wait(999);
    QCOMPARE(rig.finished.size(), 0);
    rig.wait(1);
    QCOMPARE(rig.finished.size(), 1);
    QCOMPARE(rig.finished.first().at(0).toBool(), false);
    QCOMPARE(rig.upload.outcome(), UploadOutcome::NoAcknowledgement);
    QCOMPARE(rig.endMessage(), kNoAnswer);
    // The failed block counts as taken, 128 of 204 bytes, in the result; no
    // acknowledged block moved the progress.
    QCOMPARE(rig.upload.result().percent, 62);
    QCOMPARE(rig.upload.result().blocksSent, 1);
    QCOMPARE(rig.upload.result().blocksAcknowledged, 0);
    QCOMPARE(rig.percents(), QList<int>{});
    rig.wait(10000);
    QCOMPARE(rig.dataFrames().size(), 11);
    QCOMPARE(rig.finishFrames(), 0);
    QCOMPARE(rig.finished.size(), 1);
}

void TestFirmwareUpload::lateAckDoesNotCountForTheNextBlock() {
    Rig rig;
    QVERIFY(rig.start(makeFirmwareFile(firmwareBytes(300))));
    rig.wait(1000);
    rig.wait(1000); // time-out: block 0 again
    QCOMPARE(rig.dataFrames().size(), 2);
    rig.ack(); // answers the first copy of block 0
    QCOMPARE(rig.percents().size(), 1);
    // The second copy's "!" is still owed: block 1 waits for it.
    rig.wait(500);
    QCOMPARE(rig.dataFrames().size(), 2);
    rig.ack(); // answers the second copy, late
    QCOMPARE(rig.dataFrames().size(), 3);
    QCOMPARE(static_cast<int>(rig.dataFrames().last()[3]), 1);
    // Block 1 is still unconfirmed: it times out and goes again.
    QCOMPARE(rig.percents().size(), 1);
    rig.wait(999);
    QCOMPARE(rig.dataFrames().size(), 3);
    rig.wait(1);
    QCOMPARE(rig.dataFrames().size(), 4);
    QCOMPARE(rig.dataFrames()[3], rig.dataFrames()[2]);
    QCOMPARE(rig.percents().size(), 1);
    rig.ack();
    QCOMPARE(rig.percents().size(), 2);
}

void TestFirmwareUpload::lateAcknowledgementsAndALostBlock() {
    // A board that answers every block 1.1 s after it arrived, longer than the
    // acknowledgement time-out, and a line that loses the first copy of block 2.
    SimSettings settings;
    settings.ackDelayMs = 1100;
    settings.loseFirstCopyOfBlock = 2;
    BoardSimulator board(settings);
    Rig rig;
    SimulatedLine line(rig.port, rig.clock, board);
    const QByteArray firmware = firmwareBytes(600);
    QVERIFY(rig.start(makeFirmwareFile(firmware)));
    rig.runOn(line, 120000);
    QCOMPARE(rig.finished.size(), 1);
    QVERIFY(rig.finished.first().at(0).toBool());
    // Every block reached the board in its place before the finish frame.
    QCOMPARE(board.bootImage().size(), 5 * 128);
    QCOMPARE(spacedHex(board.bootImage()), spacedHex(firmware.leftJustified(5 * 128, '\xFF')));
    QCOMPARE(board.bootUploadsFinished(), 1);
}

void TestFirmwareUpload::noiseAndEchoOnTheSimulatedLine_data() {
    // The first copy of block 4 is lost and a burst of noise that holds the
    // byte of "!" comes 300 ms later; or the adapter hands every frame back.
    // Either way the upload ends with the exact image on the board.
    QTest::addColumn<QByteArray>("noise");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<bool>("chunks");
    QTest::addColumn<int>("blocks");
    QTest::newRow("noise A6 21 35") << hex("A6 21 35") << false << false << 6;
    QTest::newRow("noise 21 35") << hex("21 35") << false << false << 6;
    QTest::newRow("noise A6 21") << hex("A6 21") << false << false << 6;
    QTest::newRow("noise in pieces") << hex("A6 21 35") << false << true << 6;
    QTest::newRow("echoing adapter") << QByteArray() << true << false << 12;
    QTest::newRow("echoing adapter, answers in pieces") << QByteArray() << true << true << 12;
    QTest::newRow("echo and noise") << hex("A6 21 35") << true << false << 12;
}

void TestFirmwareUpload::noiseAndEchoOnTheSimulatedLine() {
    QFETCH(QByteArray, noise);
    QFETCH(bool, echo);
    QFETCH(bool, chunks);
    QFETCH(int, blocks);
    SimSettings settings;
    settings.ackDelayMs = 5;
    if (!noise.isEmpty()) {
        settings.loseFirstCopyOfBlock = 4;
        settings.noiseAfterLostBlock = noise;
    }
    settings.echo = echo;
    settings.randomChunks = chunks;
    BoardSimulator board(settings);
    Rig rig;
    SimulatedLine line(rig.port, rig.clock, board);
    // Every block holds the byte of "!", so an echo taken for an answer would show.
    QByteArray firmware = firmwareBytes(blocks * 128 - 7);
    for (qsizetype i = 5; i < firmware.size(); i += 128)
        firmware[i] = '!';
    QVERIFY(rig.start(makeFirmwareFile(firmware)));
    rig.runOn(line, 120000, Rig::Link::Polled);
    QCOMPARE(rig.finished.size(), 1);
    QVERIFY2(rig.finished.first().at(0).toBool(),
             qPrintable(QString::number(static_cast<int>(rig.upload.outcome()))));
    QCOMPARE(spacedHex(board.bootImage()), spacedHex(firmware.leftJustified(blocks * 128, '\xFF')));
    QCOMPARE(board.bootUploadsFinished(), 1);
    if (!noise.isEmpty())
        QCOMPARE(rig.upload.machine().noiseBursts(), 1);
    if (echo) // the restart request, every copy of a block and the finish frame
        QVERIFY(rig.link.counters().echoes >= static_cast<quint64>(blocks + 2));
}

void TestFirmwareUpload::boardThatNeverAcknowledges() {
    // The simulated board takes the restart and every copy of the block, but
    // none of its "!" reaches the line: the block and its ten resends, a
    // second apart and all alike, then the failure; no finish frame.
    SimSettings settings;
    settings.dropEveryNthAck = 1;
    BoardSimulator board(settings);
    Rig rig;
    SimulatedLine line(rig.port, rig.clock, board);
    QList<std::int64_t> copiesAt;
    std::int64_t finishedAt = -1;
    connect(&rig.link, &ModbusLink::bootFrameSent, &rig.upload,
            [&] { copiesAt.append(rig.clock.nowMs()); });
    connect(&rig.upload, &FirmwareUpload::finished, &rig.upload,
            [&] { finishedAt = rig.clock.nowMs(); });
    QVERIFY(rig.start(golden::kFourByteFirmware));
    rig.runOn(line, 60000);

    QCOMPARE(rig.port.written.first(), golden::kRestart);
    QList<std::int64_t> expected;
    for (int copy = 0; copy <= FirmwareUpload::kUploadResends; ++copy)
        expected.append(1000 + 1000 * copy);
    QCOMPARE(copiesAt, expected);
    const QList<QByteArray> copies = rig.dataFrames();
    QCOMPARE(copies.size(), FirmwareUpload::kUploadResends + 1);
    for (const QByteArray &copy : copies)
        QCOMPARE(spacedHex(copy), spacedHex(copies.first()));
    QCOMPARE(spacedHex(copies.first().first(4)), QStringLiteral("4D 65 81 00"));
    QCOMPARE(rig.finishFrames(), 0);
    QCOMPARE(rig.endMessage(), kNoAnswer);
    // The failure a second after the last copy.
    QCOMPARE(finishedAt, expected.last() + 1000);
    QCOMPARE(rig.finished.size(), 1);
    QCOMPARE(rig.finished.first().at(0).toBool(), false);
    QCOMPARE(rig.upload.outcome(), UploadOutcome::NoAcknowledgement);
    QCOMPARE(board.bootBlocksReceived(), FirmwareUpload::kUploadResends + 1);
    QCOMPARE(board.acksDropped(), FirmwareUpload::kUploadResends + 1);
    QCOMPARE(board.bootUploadsFinished(), 0);
    QVERIFY(board.inBootloader());
}

void TestFirmwareUpload::acknowledgementInAChunk_data() {
    // The bootloader sends nothing but "!": bytes that come with another byte
    // are noise, whatever they hold.
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<bool>("acknowledged");
    QTest::addColumn<bool>("extra");
    QTest::newRow("a \"!\" alone") << QByteArray("!") << true << false;
    QTest::newRow("after a late restart answer") << golden::kWrote100 + "!" << false << false;
    QTest::newRow("between other bytes") << hex("00 21 7F") << false << false;
    QTest::newRow("another byte") << QByteArray("?") << false << false;
    // The block went once: one of the two answers something else.
    QTest::newRow("two for one copy") << QByteArray("!!") << false << true;
}

void TestFirmwareUpload::acknowledgementInAChunk() {
    QFETCH(QByteArray, chunk);
    QFETCH(bool, acknowledged);
    QFETCH(bool, extra);
    Rig rig;
    QVERIFY(rig.start(makeFirmwareFile(firmwareBytes(300))));
    rig.wait(1000);
    rig.ack(chunk);
    QCOMPARE(rig.dataFrames().size(), acknowledged ? 2 : 1);
    QCOMPARE(rig.percents().size(), acknowledged ? 1 : 0);
    if (extra) {
        rig.wait(1000);
        QCOMPARE(rig.dataFrames().size(), 1);
        QCOMPARE(rig.endMessage(), kNoAnswer);
        // The block counts as taken: 128 of 304 bytes.
        QCOMPARE(rig.upload.result().percent, 42);
        QCOMPARE(rig.finished.size(), 1);
        QCOMPARE(rig.finished.first().at(0).toBool(), false);
        QCOMPARE(rig.upload.outcome(), UploadOutcome::ExtraAcknowledgement);
    } else if (!acknowledged) {
        // The block waits for its own "!" (or its time-out and resend).
        QCOMPARE(rig.upload.machine().noiseBursts(), 1);
        rig.ack();
        QCOMPARE(rig.dataFrames().size(), 2);
    }
}

void TestFirmwareUpload::portFailure_data() {
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("vanish"); // else the write fails
    QTest::addColumn<QString>("message");
    const QString cause = QStringLiteral("E:WriteFailed");
    // A vanished port is worded by the front end with the port's failure; a
    // failed write has a message of the upload's own.
    QTest::newRow("vanishes in the acknowledgement wait") << "wait" << true << "";
    QTest::newRow("resend cannot be written") << "wait" << false << cause;
    QTest::newRow("restart request cannot be written") << "start" << false << cause;
    QTest::newRow("vanishes before the finish frame") << "finishing" << true << "";
    QTest::newRow("finish frame cannot be written") << "finishing" << false << cause;
}

void TestFirmwareUpload::portFailure() {
    QFETCH(QString, when);
    QFETCH(bool, vanish);
    QFETCH(QString, message);
    Rig rig;
    auto fault = [&] {
        if (vanish)
            rig.port.vanish(QStringLiteral("Input/output error"));
        else
            rig.port.failWrites(QStringLiteral("Input/output error"));
    };
    if (when == "start")
        fault();
    QVERIFY(rig.start(makeFirmwareFile(firmwareBytes(100))));
    if (when != "start") {
        rig.wait(1000);
        QCOMPARE(rig.dataFrames().size(), 1);
        if (when == "finishing")
            rig.ack();
        fault();
    }
    rig.wait(10000);
    QCOMPARE(rig.endMessage(), message);
    if (!vanish) // the port's own words go with the code
        QCOMPARE(uploadEndMessage(rig.upload.result())->reason,
                 QStringLiteral("Input/output error"));
    QCOMPARE(rig.finished.size(), 1);
    QCOMPARE(rig.finished.first().at(0).toBool(), false);
    QCOMPARE(rig.finishFrames(), 0);
    QVERIFY(!rig.upload.isRunning());
    // A lost port resets the link; after a failed write the session stays in
    // boot mode until the front end uses it again.
    QCOMPARE(rig.link.bootMode(), !vanish && when != "start");
    rig.upload.leaveBootMode();
    QVERIFY(!rig.link.bootMode());
    QCOMPARE(rig.upload.outcome(), vanish ? UploadOutcome::PortLost : UploadOutcome::WriteFailed);
    QCOMPARE(rig.dataFrames().size(), when == "start" ? 0 : 1);
}

void TestFirmwareUpload::restartQueuedBehindARequest() {
    Rig rig;
    QVERIFY(rig.link.SendRequest(1, Function::ReadHolding, 100, readPayload(1)).ok());
    QVERIFY(rig.start(golden::kFourByteFirmware));
    QCOMPARE(rig.port.written.size(), 1); // the restart waits behind the read
    rig.wait(500);
    rig.link.checkTimeout();              // the read's answer never came
    QCOMPARE(rig.port.written.size(), 1); // its late answer may still come
    rig.clock.advance(rig.link.lateWindow().count());
    rig.link.checkTimeout();
    QCOMPARE(rig.port.written.last(), golden::kRestart);
    // The board's second counts from the restart request on the line.
    rig.wait(999);
    QCOMPARE(rig.dataFrames().size(), 0);
    rig.wait(1);
    QCOMPARE(rig.dataFrames().size(), 1);
}

// A mode write (register 100 too) that waits in the queue before the restart
// request: its going out starts nothing; the board's second counts from the
// restart request itself.
void TestFirmwareUpload::anotherRegister100WriteIsNoRestart() {
    Rig rig;
    rig.session.setResponseTimeout(std::chrono::milliseconds(1000));
    const std::int64_t lateWindow = rig.link.lateWindow().count();
    QVERIFY(rig.link.SendRequest(1, Function::ReadHolding, 100, readPayload(1)).ok());
    rig.session.writeMode(OperatingMode::Vacuum); // queued behind the read
    QVERIFY(rig.start(golden::kFourByteFirmware));
    QCOMPARE(rig.port.written.size(), 1);
    // The read times out and its late window passes: the mode write goes out.
    rig.wait(1000);
    rig.link.checkTimeout();
    rig.wait(lateWindow);
    rig.link.checkTimeout();
    QCOMPARE(rig.port.written.size(), 2);
    QVERIFY(rig.port.written.last() != golden::kRestart);
    // The mode write times out, unanswered; no block goes out meanwhile.
    rig.wait(1000);
    rig.link.checkTimeout();
    QCOMPARE(rig.dataFrames().size(), 0);
    rig.wait(lateWindow);
    rig.link.checkTimeout();
    QCOMPARE(rig.port.written.last(), golden::kRestart);
    rig.wait(999);
    QCOMPARE(rig.dataFrames().size(), 0);
    rig.wait(1);
    QCOMPARE(rig.dataFrames().size(), 1);
}

// The port closes while the restart request still waits in the queue: the
// upload fails at once and sends no block.
void TestFirmwareUpload::restartNeverSentEndsTheUpload() {
    Rig rig;
    QVERIFY(rig.link.SendRequest(1, Function::ReadHolding, 100, readPayload(1)).ok());
    QVERIFY(rig.start(golden::kFourByteFirmware));
    rig.session.close();
    QTRY_COMPARE(rig.finished.size(), 1);
    QCOMPARE(rig.finished.at(0).at(0).toBool(), false);
    rig.wait(5000);
    QCOMPARE(rig.dataFrames().size(), 0);
    QVERIFY(!rig.port.written.contains(golden::kRestart));
}

// The port goes away while the restart request still waits behind a request
// on the line: a lost port, as at any other moment (the front end words it,
// the upload has no message of its own), and the restart never went out.
void TestFirmwareUpload::portLostWhileTheRestartWaits() {
    Rig rig;
    rig.session.readVersion();
    QVERIFY(rig.start(golden::kFourByteFirmware));
    QCOMPARE(rig.port.written.size(), 1); // the restart waits behind the read
    rig.port.vanish(QStringLiteral("Input/output error"));
    QCOMPARE(rig.finished.size(), 1);
    QCOMPARE(rig.finished.first().at(0).toBool(), false);
    QCOMPARE(rig.upload.outcome(), UploadOutcome::PortLost);
    QVERIFY(!rig.upload.restartSent());
    QVERIFY(!rig.upload.result().restartSent);
    QCOMPARE(rig.endMessage(), QString());
    QCoreApplication::sendPostedEvents();
    rig.wait(5000);
    QCOMPARE(rig.port.written.size(), 1);
    QCOMPARE(rig.finished.size(), 1);
}

void TestFirmwareUpload::refusesSecondStartAndEmptyFirmware() {
    Rig rig;
    QVERIFY(!rig.start(hex("71 76 78 09")));
    QVERIFY(rig.port.written.isEmpty());
    QVERIFY(rig.start(golden::kFourByteFirmware));
    QVERIFY(!rig.start(golden::kFourByteFirmware));
    QCOMPARE(rig.port.written.size(), 1);
    QCOMPARE(rig.finished.size(), 0);
}

// After the upload the session stays in boot mode, so that what its last
// frames bring back (an echo, a late "!") is no Modbus answer, until the front
// end uses the session again; a new upload's restart request never goes out
// in boot mode.
void TestFirmwareUpload::bootModeOutlastsTheUpload() {
    Rig rig;
    QVERIFY(rig.start(golden::kFourByteFirmware));
    QVERIFY(!rig.link.bootMode());
    rig.wait(1000);
    QVERIFY(rig.link.bootMode());
    rig.upload.leaveBootMode(); // nothing while the upload runs
    QVERIFY(rig.link.bootMode());
    rig.ack();
    rig.wait(2000);
    QCOMPARE(rig.finished.size(), 1);
    QVERIFY(rig.link.bootMode());
    // A "!" after the end goes to no answer and to no upload.
    rig.ack();
    QCOMPARE(rig.link.counters().unmatched, quint64{0});
    QCOMPARE(rig.finished.size(), 1);

    // A second upload on the same session starts with the session out of boot
    // mode, once the first restart request's late window is over.
    for (int i = 0; i < 10 && !rig.session.isIdle(); ++i) {
        rig.wait(1000);
        rig.session.poll();
    }
    QVERIFY(rig.session.isIdle());
    QVERIFY(rig.link.bootMode());
    bool bootModeAtRestart = true;
    connect(&rig.session, &BoardSession::requestSent, &rig.upload,
            [&] { bootModeAtRestart = rig.link.bootMode(); });
    QVERIFY(rig.start(golden::kFourByteFirmware));
    QCOMPARE(rig.port.written.last(), golden::kRestart);
    QVERIFY(!bootModeAtRestart);
    rig.wait(1000);
    rig.ack();
    rig.wait(2000);
    QCOMPARE(rig.finished.size(), 2);
    rig.upload.leaveBootMode();
    QVERIFY(!rig.link.bootMode());
    // Out of boot mode, the same "!" is bytes no request asked for.
    rig.ack();
    QCOMPARE(rig.link.counters().unmatched, quint64{1});
}

void TestFirmwareUpload::resultOfEachEnd_data() {
    // How each way of ending is told: the outcome, the message a front end
    // shows, whether the restart request went out, how far the upload came.
    QTest::addColumn<QString>("how");
    QTest::addColumn<UploadOutcome>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("restartSent");
    QTest::addColumn<int>("percent");
    // 300 firmware bytes in a 304-byte file: three blocks; the first is 42 %.
    QTest::newRow("every block acknowledged")
        << "ack all" << UploadOutcome::Succeeded << kDone << true << 100;
    QTest::newRow("the second block never answered")
        << "silent after one" << UploadOutcome::NoAcknowledgement << kNoAnswer << true << 84;
    QTest::newRow("two \"!\" for one copy")
        << "double" << UploadOutcome::ExtraAcknowledgement << kNoAnswer << true << 42;
    QTest::newRow("the port takes no more writes")
        << "writes fail" << UploadOutcome::WriteFailed << "E:WriteFailed" << true << 42;
    QTest::newRow("the port goes away") << "vanish" << UploadOutcome::PortLost << "" << true << 42;
    QTest::newRow("the restart request cannot be written")
        << "restart fails" << UploadOutcome::WriteFailed << "E:WriteFailed" << false << 0;
}

void TestFirmwareUpload::resultOfEachEnd() {
    QFETCH(QString, how);
    QFETCH(UploadOutcome, outcome);
    QFETCH(QString, message);
    QFETCH(bool, restartSent);
    QFETCH(int, percent);
    Rig rig;
    if (how == "restart fails")
        rig.port.failWrites(QStringLiteral("Input/output error"));
    QVERIFY(rig.start(makeFirmwareFile(firmwareBytes(300))));
    rig.wait(1000);
    if (how == "double") {
        rig.ack("!!");
    } else if (how != "restart fails") {
        rig.ack();
        if (how == "ack all") {
            rig.ack();
            rig.ack();
        } else if (how == "writes fail") {
            rig.port.failWrites(QStringLiteral("Input/output error"));
            rig.wait(1000);
        } else if (how == "vanish") {
            rig.port.vanish(QStringLiteral("Input/output error"));
        }
    }
    rig.wait(20000);
    QCOMPARE(rig.finished.size(), 1);
    const UploadResult result = rig.upload.result();
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.succeeded(), outcome == UploadOutcome::Succeeded);
    QCOMPARE(rig.endMessage(), message);
    QCOMPARE(result.restartSent, restartSent);
    QCOMPARE(result.percent, percent);
    QCOMPARE(result.reason.isEmpty(), outcome != UploadOutcome::WriteFailed);
}

QTEST_GUILESS_MAIN(TestFirmwareUpload)
#include "tst_firmwareupload.moc"
