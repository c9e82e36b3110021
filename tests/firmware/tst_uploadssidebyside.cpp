// Two boards flashed at the same time in one process: each on its own line,
// behind its own session and upload, the two sharing nothing but the clock.
// Each board must end with its own image exactly, whatever the other does.
#include "fakeclock.h"
#include "fakeseriallink.h"
#include "firmware/firmwareloader.h"
#include "firmware/firmwareupload.h"
#include "firmwareimage.h"
#include "simulatedtime.h"

#include <QtTest>
#include <memory>

using namespace qvd;

Q_DECLARE_METATYPE(qvd::SimSettings)
Q_DECLARE_METATYPE(qvd::UploadOutcome)

namespace {

// One board with everything in front of it, on the shared clock.
struct Station {
    Station(FakeClock &clock, const SimSettings &settings, QByteArray firmwareBytes)
        : board(settings), line(port, clock, board), session(port, clock), upload(session, clock),
          firmware(std::move(firmwareBytes)), file(makeFirmwareFile(firmware)) {
        port.open(QStringLiteral("COM1"));
        QObject::connect(&session, &BoardSession::bootFrameSent, &upload,
                         [this, &clock](const QByteArray &frame) {
                             if (frame.startsWith("Me"))
                                 blocksAt.append(clock.nowMs());
                         });
        QObject::connect(&upload, &FirmwareUpload::finished, &upload,
                         [this](bool success) { finished.append(success); });
    }

    bool start() { return upload.start(file, static_cast<std::uint16_t>(file.size())); }
    // The image the board must hold: the firmware in whole blocks, 0xFF after it.
    QByteArray expectedImage() const {
        const qsizetype blocks = (firmware.size() + kBootBlockSize - 1) / kBootBlockSize;
        return firmware.leftJustified(blocks * kBootBlockSize, '\xFF');
    }

    BoardSimulator board;
    FakeSerialLink port;
    SimulatedLine line;
    BoardSession session;
    FirmwareUpload upload;
    QByteArray firmware;
    QByteArray file;
    QList<std::int64_t> blocksAt; // when each copy of a block went out
    QList<bool> finished;
};

SimSettings board(int ackDelayMs, int loseFirstCopyOfBlock = -1, int dropEveryNthAck = 0) {
    SimSettings s;
    s.ackDelayMs = ackDelayMs;
    s.loseFirstCopyOfBlock = loseFirstCopyOfBlock;
    s.dropEveryNthAck = dropEveryNthAck;
    return s;
}

// Firmware bytes of `size` that differ from another board's at every offset:
// a byte of one upload on the other's line would show in its image.
QByteArray firmwareFor(int size, char mask) {
    QByteArray bytes = firmwareBytes(size);
    for (char &c : bytes)
        c = static_cast<char>(c ^ mask);
    return bytes;
}

} // namespace

class TestUploadsSideBySide : public QObject {
    Q_OBJECT
private slots:
    void twoBoardsAtOnce_data();
    void twoBoardsAtOnce();
};

void TestUploadsSideBySide::twoBoardsAtOnce_data() {
    QTest::addColumn<SimSettings>("boardA");
    QTest::addColumn<int>("sizeA");
    QTest::addColumn<SimSettings>("boardB");
    QTest::addColumn<int>("sizeB");
    QTest::addColumn<UploadOutcome>("outcomeB");
    QTest::newRow("two prompt boards, one file size")
        << board(5) << 2000 << board(5) << 2000 << UploadOutcome::Succeeded;
    QTest::newRow("different sizes and speeds")
        << board(30) << 3000 << board(200) << 700 << UploadOutcome::Succeeded;
    QTest::newRow("one board loses a copy, the other answers late")
        << board(10, 2) << 1500 << board(1100) << 900 << UploadOutcome::Succeeded;
    QTest::newRow("one board never answers, the other goes on")
        << board(20) << 2500 << board(20, -1, 1) << 600 << UploadOutcome::NoAcknowledgement;
}

void TestUploadsSideBySide::twoBoardsAtOnce() {
    QFETCH(SimSettings, boardA);
    QFETCH(int, sizeA);
    QFETCH(SimSettings, boardB);
    QFETCH(int, sizeB);
    QFETCH(UploadOutcome, outcomeB);
    FakeClock clock;
    Station a(clock, boardA, firmwareFor(sizeA, 0x00));
    Station b(clock, boardB, firmwareFor(sizeB, 0x5A));
    SimulatedTime time(clock);
    for (Station *s : {&a, &b}) {
        time.addLine(s->line);
        time.add(s->session);
        time.add(s->upload);
    }

    QVERIFY(a.start());
    QVERIFY(b.start());
    QVERIFY(a.upload.isRunning() && b.upload.isRunning());
    time.runUntil([&] { return !a.upload.isRunning() && !b.upload.isRunning(); }, 300000);
    // The finish frames cross their lines.
    time.runFor(FirmwareUpload::kRestAfterEnd.count());

    QCOMPARE(a.finished, QList<bool>{true});
    QCOMPARE(a.upload.outcome(), UploadOutcome::Succeeded);
    QCOMPARE(a.board.bootImage(), a.expectedImage());
    QCOMPARE(a.board.bootUploadsFinished(), 1);
    QVERIFY(!a.board.inBootloader());

    QCOMPARE(b.finished, QList<bool>{outcomeB == UploadOutcome::Succeeded});
    QCOMPARE(b.upload.outcome(), outcomeB);
    if (outcomeB == UploadOutcome::Succeeded) {
        QCOMPARE(b.board.bootImage(), b.expectedImage());
        QCOMPARE(b.board.bootUploadsFinished(), 1);
    } else {
        // Its first block, and its copies, all of that board's own.
        QCOMPARE(b.board.bootImage(), b.expectedImage().first(kBootBlockSize));
        QCOMPARE(b.board.bootUploadsFinished(), 0);
        QVERIFY(b.board.inBootloader());
    }

    // The two ran at once: each block phase began before the other's ended.
    QVERIFY(!a.blocksAt.isEmpty() && !b.blocksAt.isEmpty());
    QVERIFY(a.blocksAt.first() < b.blocksAt.last());
    QVERIFY(b.blocksAt.first() < a.blocksAt.last());
}

QTEST_GUILESS_MAIN(TestUploadsSideBySide)
#include "tst_uploadssidebyside.moc"
