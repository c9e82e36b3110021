// The upload's state machine on its own: the acknowledgement rules in scripted
// time, and against the simulated board in simulated time, also with random
// latencies, lost acknowledgements and lost block copies.
#include "firmwareimage.h"
#include "firmware/firmwareloader.h"
#include "firmware/uploadmachine.h"
#include "protocol/frames.h"
#include "sim/boardsimulator.h"

#include <QtTest>
#include <algorithm>
#include <deque>
#include <functional>
#include <random>

using namespace qvd;

Q_DECLARE_METATYPE(qvd::UploadOutcome)

namespace {

QByteArray fileOf(const QByteArray &firmware) { return makeFirmwareFile(firmware); }

std::uint16_t sizeOf(const QByteArray &file) { return static_cast<std::uint16_t>(file.size()); }

// Seeded dice for the random runs.
struct Dice {
    explicit Dice(quint32 seed) : rng(seed) {}
    int uniform(int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(rng); }
    bool chance(double p) { return p > 0 && std::uniform_real_distribution<>(0, 1)(rng) < p; }
    std::mt19937 rng;
};

// What an upload did: data frames as "block@ms", the outcome.
struct Script {
    QStringList sends;
    UploadOutcome outcome = UploadOutcome::None;
    bool finished = false;
};

// What reaches the machine from the line: `bytes` at `atMs`.
struct Chunk {
    int atMs;
    QByteArray bytes;
};

// "300:A62135" -> 300 ms, bytes A6 21 35.
QList<Chunk> chunksOf(const QStringList &timedBytes) {
    QList<Chunk> chunks;
    for (const QString &text : timedBytes) {
        const QStringList parts = text.split(QLatin1Char(':'));
        chunks.append({parts[0].toInt(), QByteArray::fromHex(parts[1].toLatin1())});
    }
    return chunks;
}

// "!" at the times in `acks`; equal times come as one chunk.
QList<Chunk> acksAt(const QList<int> &acks) {
    QList<Chunk> chunks;
    for (int at : acks) {
        if (!chunks.isEmpty() && chunks.back().atMs == at)
            chunks.back().bytes.append('!');
        else
            chunks.append({at, QByteArray(1, '!')});
    }
    return chunks;
}

// A 300-byte upload (blocks 0, 1, 2) on the machine alone. The chunks arrive at their times, in ms from the first copy of
// block 0; a chunk due at the moment of a time-out arrives first. Times in
// `sends` count from the same origin.
Script runScript(const QList<Chunk> &chunks, int *noiseBursts = nullptr) {
    UploadMachine machine;
    const std::int64_t origin = UploadMachine::kRestartPauseMs;
    std::int64_t now = 0;
    Script script;
    std::function<void(const UploadActions &)> perform = [&](const UploadActions &actions) {
        for (const UploadAction &action : actions) {
            switch (action.kind) {
            case UploadAction::Kind::SendBootFrame:
                if (action.command == BootCommand::DataBlock)
                    script.sends.append(QStringLiteral("%1@%2")
                                            .arg(static_cast<std::uint8_t>(action.payload[0]))
                                            .arg(now - origin));
                break;
            case UploadAction::Kind::Finished:
                script.outcome = action.outcome;
                script.finished = true;
                break;
            case UploadAction::Kind::SendRestart:
            case UploadAction::Kind::Progress: break;
            }
        }
    };
    const QByteArray file = fileOf(firmwareBytes(300));
    perform(machine.start(file, sizeOf(file), now * 1000));
    qsizetype next = 0;
    while (machine.isRunning()) {
        const std::int64_t wake = machine.nextWakeMs();
        const std::int64_t chunkAt = next < chunks.size() ? origin + chunks[next].atMs : -1;
        if (chunkAt >= 0 && (wake < 0 || chunkAt <= wake)) {
            now = chunkAt;
            perform(machine.received(chunks[next].bytes, now * 1000));
            ++next;
        } else if (wake >= 0) {
            now = wake;
            perform(machine.advance(now * 1000));
        } else {
            break;
        }
        if (noiseBursts)
            *noiseBursts = machine.noiseBursts();
    }
    return script;
}

// Faults of the line between the tool and the board, and how it chunks.
struct Line {
    double loseDataFrames = 0; // this fraction of data frames never reaches the board
    int deliveryJitterMs = 0;  // chunks reach the tool up to this much after their time
    bool coalesce = false;     // chunks that reach the tool together come as one
    // Bursts of noise holding a "!" among other bytes, on average one every
    // this many ms (0: none), in one to three chunks a few ms apart.
    int noiseEveryMs = 0;
    quint32 seed = 1;
    std::int64_t quietUs = kUnknownLineQuietUs; // the quiet time that ends a burst
};

struct BoardRun {
    UploadOutcome outcome = UploadOutcome::None;
    int finishedActions = 0;
    int finishFramesSent = 0;
    QList<int> dataFrames;   // block numbers, in the order sent
    int multiByteChunks = 0; // chunks with a "!" and another byte
    int noiseChunks = 0;
};

// The machine connected to the simulated board on one simulated millisecond
// clock: what the machine sends reaches the board at once (or is lost), the
// board's chunks reach the machine at their due time. Time moves to the next
// thing that is due: a wake of the machine or of the board, or a chunk.
BoardRun runAgainstBoard(BoardSimulator &board, const QByteArray &firmware, const Line &line) {
    Dice dice(line.seed);
    UploadMachine machine;
    machine.setAckQuietUs(line.quietUs);
    std::int64_t now = 0;
    BoardRun run;
    struct Delivery {
        std::int64_t atMs;
        QByteArray bytes;
    };
    std::deque<Delivery> toTool;
    std::int64_t lastDeliveryMs = 0;
    std::deque<Delivery> noise;
    auto planNoise = [&](std::int64_t fromMs) {
        if (line.noiseEveryMs <= 0)
            return;
        static const QList<QByteArray> shapes{
            QByteArray::fromHex("A62135"), QByteArray::fromHex("2135"), QByteArray::fromHex("A621"),
            QByteArray::fromHex("2121A6")};
        const QByteArray burst = shapes[dice.uniform(0, 3)];
        std::int64_t at = fromMs + dice.uniform(1, 2 * line.noiseEveryMs);
        qsizetype taken = 0;
        while (taken < burst.size()) {
            const qsizetype piece = dice.uniform(1, static_cast<int>(burst.size() - taken));
            noise.push_back({at, burst.mid(taken, piece)});
            taken += piece;
            at += dice.uniform(0, 3);
        }
    };
    planNoise(0);
    auto collect = [&] {
        for (const TimedChunk &chunk : board.takeOutput()) {
            const int jitter = dice.uniform(0, line.deliveryJitterMs);
            // The line keeps the order of the bytes.
            lastDeliveryMs = std::max(lastDeliveryMs, chunk.dueMs + jitter);
            toTool.push_back({lastDeliveryMs, chunk.bytes});
        }
    };
    std::function<void(const UploadActions &)> perform = [&](const UploadActions &actions) {
        for (const UploadAction &action : actions) {
            switch (action.kind) {
            case UploadAction::Kind::SendRestart:
                board.receive(buildRequest(1, Function::WriteMultiple,
                                           UploadMachine::kRestartRegister,
                                           writePayload(UploadMachine::kRestartValue)),
                              now);
                machine.restartWritten(now * 1000);
                break;
            case UploadAction::Kind::SendBootFrame:
                if (action.command == BootCommand::DataBlock) {
                    run.dataFrames.append(static_cast<std::uint8_t>(action.payload[0]));
                    if (dice.chance(line.loseDataFrames))
                        break;
                } else {
                    ++run.finishFramesSent;
                }
                board.receive(buildBootFrame(action.command, action.payload).value(), now);
                break;
            case UploadAction::Kind::Finished:
                ++run.finishedActions;
                run.outcome = action.outcome;
                break;
            case UploadAction::Kind::Progress: break;
            }
            collect();
        }
    };

    const QByteArray file = fileOf(firmware);
    perform(machine.start(file, sizeOf(file), now * 1000));
    constexpr std::int64_t kGiveUpMs = 600'000;
    while (machine.isRunning() && now < kGiveUpMs) {
        std::int64_t next = machine.nextWakeMs();
        for (std::int64_t t :
             {board.nextWakeMs(), toTool.empty() ? std::int64_t{-1} : toTool.front().atMs,
              noise.empty() ? std::int64_t{-1} : noise.front().atMs}) {
            if (t >= 0 && (next < 0 || t < next))
                next = t;
        }
        if (next < 0)
            break;
        now = std::max(now, next);
        board.advance(now);
        collect();
        while (!toTool.empty() && toTool.front().atMs <= now) {
            QByteArray chunk = toTool.front().bytes;
            toTool.pop_front();
            while (line.coalesce && !toTool.empty() && toTool.front().atMs <= now) {
                chunk.append(toTool.front().bytes);
                toTool.pop_front();
            }
            if (chunk.size() > 1 && chunk.contains('!'))
                ++run.multiByteChunks;
            perform(machine.received(chunk, now * 1000));
        }
        while (!noise.empty() && noise.front().atMs <= now) {
            const QByteArray chunk = noise.front().bytes;
            noise.pop_front();
            ++run.noiseChunks;
            perform(machine.received(chunk, now * 1000));
            if (noise.empty())
                planNoise(now);
        }
        perform(machine.advance(now * 1000));
    }
    return run;
}

// Actions as words: "restart", "block 0", "progress 50", "finish",
// "end Succeeded 100" (the outcome's number and the per cent).
QString said(const UploadActions &actions) {
    QStringList words;
    for (const UploadAction &action : actions) {
        switch (action.kind) {
        case UploadAction::Kind::SendRestart: words.append(QStringLiteral("restart")); break;
        case UploadAction::Kind::SendBootFrame:
            words.append(action.command == BootCommand::DataBlock
                             ? QStringLiteral("block %1").arg(std::uint8_t(action.payload[0]))
                             : QStringLiteral("finish"));
            break;
        case UploadAction::Kind::Progress:
            words.append(QStringLiteral("progress %1").arg(action.percent));
            break;
        case UploadAction::Kind::Finished:
            words.append(QStringLiteral("end %1 %2").arg(int(action.outcome)).arg(action.percent));
            break;
        }
    }
    return words.join(QStringLiteral(", "));
}

QString numbers(const QList<int> &list) {
    QStringList parts;
    for (int n : list)
        parts.append(QString::number(n));
    return parts.join(QLatin1Char(' '));
}

QByteArray padded(const QByteArray &firmware) {
    const qsizetype blocks = (firmware.size() + kBootBlockSize - 1) / kBootBlockSize;
    return firmware.leftJustified(blocks * kBootBlockSize, '\xFF');
}

} // namespace

class TestUploadMachine : public QObject {
    Q_OBJECT
private slots:
    void actionsOfAnUpload_data();
    void actionsOfAnUpload();
    void acknowledgementRules_data();
    void acknowledgementRules();
    void noiseAcknowledgesNothing_data();
    void noiseAcknowledgesNothing();
    void lateAcknowledgementsAndALostBlock();
    void randomBoards();
    void boardSlowerThanTheTimeOuts_data();
    void boardSlowerThanTheTimeOuts();
    void glitchBytesAfterAcknowledgements_data();
    void glitchBytesAfterAcknowledgements();
    void noiseAfterALostBlockLeavesNoHole_data();
    void noiseAfterALostBlockLeavesNoHole();
};

void TestUploadMachine::actionsOfAnUpload_data() {
    // The upload's whole say, step by step: what it sends and how far it
    // has come, and its end with the outcome; nothing for anyone to show.
    // Steps: "+MS" lets time pass, "!" is an acknowledgement (its burst ends
    // 20 ms on), "write failed", "port lost". Outcomes: 1 Succeeded, 2 no
    // acknowledgement, 5 write failed, 6 port lost.
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("actions"); // at start, then after each step
    const QByteArray four = QByteArray::fromHex("01020304");
    QTest::newRow("four bytes: one block, half of the file")
        << four << QStringList{"+1000", "!", "+1999", "+1"}
        << QStringList{"restart", "block 0", "progress 50, progress 100", "", "finish, end 1 100"};
    // A block each second: the first copy and its ten resends.
    QStringList seconds(UploadMachine::kUploadResends + 1, QStringLiteral("+1000"));
    QStringList copies(UploadMachine::kUploadResends + 1, QStringLiteral("block 0"));
    QTest::newRow("no answer: the failed block counts as taken")
        << firmwareBytes(200) << (seconds + QStringList{"+999", "+1"})
        << (QStringList{"restart"} + copies + QStringList{"", "end 2 62"});
    QTest::newRow("the finish frame not written")
        << four << QStringList{"+1000", "!", "+2000", "write failed", "write failed"}
        << QStringList{"restart",           "block 0",   "progress 50, progress 100",
                       "finish, end 1 100", "end 5 100", ""};
    QTest::newRow("the port lost as the finish frame goes")
        << four << QStringList{"+1000", "!", "+2000", "port lost", "port lost"}
        << QStringList{"restart",           "block 0",   "progress 50, progress 100",
                       "finish, end 1 100", "end 6 100", ""};
    QTest::newRow("a block not written") << four << QStringList{"+1000", "write failed", "+5000"}
                                         << QStringList{"restart", "block 0", "end 5 0", ""};
}

void TestUploadMachine::actionsOfAnUpload() {
    QFETCH(QByteArray, firmware);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, actions);
    UploadMachine machine;
    std::int64_t nowUs = 0;
    const QByteArray file = fileOf(firmware);
    QStringList seen{said(machine.start(file, sizeOf(file), nowUs))};
    machine.restartWritten(nowUs);
    for (const QString &step : steps) {
        UploadActions out;
        if (step.startsWith(QLatin1Char('+'))) {
            nowUs += step.mid(1).toLongLong() * 1000;
            out = machine.advance(nowUs);
        } else if (step == QLatin1String("!")) {
            out = machine.received("!", nowUs);
            nowUs += kUnknownLineQuietUs;
            out += machine.advance(nowUs);
        } else if (step == QLatin1String("write failed")) {
            out = machine.writeFailed();
        } else {
            out = machine.portLost();
        }
        seen.append(said(out));
    }
    QCOMPARE(seen, actions);
    QVERIFY(!machine.isRunning());
}

void TestUploadMachine::acknowledgementRules_data() {
    QTest::addColumn<QList<int>>("acks");
    QTest::addColumn<QString>("sends");
    QTest::addColumn<UploadOutcome>("outcome");
    static_assert((kUnknownLineQuietUs / 1000) == 20, "the times below count on it");
    QTest::newRow("each block answered: the next goes once the line is quiet")
        << QList<int>{10, 40, 70} << "0@0 1@30 2@60" << UploadOutcome::Succeeded;
    // 1.1 s for every "!": each block goes twice, and the second "!" of a
    // block is awaited rather than counted for the next.
    QTest::newRow("late: both copies answered")
        << QList<int>{1100, 2100, 3220, 4220, 5340, 6340}
        << "0@0 0@1000 1@2120 1@3120 2@4240 2@5240" << UploadOutcome::Succeeded;
    QTest::newRow("a copy unanswered: the quiet window")
        << QList<int>{1100, 4110, 4140} << "0@0 0@1000 1@4100 2@4130" << UploadOutcome::Succeeded;
    QTest::newRow("a \"!\" in the window counts for the same block and restarts it")
        << QList<int>{2500, 4000, 7010, 7050} << "0@0 0@1000 0@2000 1@7000 2@7030"
        << UploadOutcome::Succeeded;
    QTest::newRow("two copies answered in one chunk")
        << QList<int>{1100, 1100, 1150, 1200} << "0@0 0@1000 1@1120 2@1170"
        << UploadOutcome::Succeeded;
    QTest::newRow("two copies answered in one burst of two chunks")
        << QList<int>{1100, 1110, 1150, 1200} << "0@0 0@1000 1@1130 2@1170"
        << UploadOutcome::Succeeded;
    QTest::newRow("three \"!\" for two copies")
        << QList<int>{1100, 1100, 1100} << "0@0 0@1000" << UploadOutcome::ExtraAcknowledgement;
    QTest::newRow("a double \"!\" for a block sent once")
        << QList<int>{10, 10} << "0@0" << UploadOutcome::ExtraAcknowledgement;
    QTest::newRow("two \"!\" for the last block, sent once")
        << QList<int>{10, 40, 70, 100} << "0@0 1@30 2@60" << UploadOutcome::ExtraAcknowledgement;
    QTest::newRow("a \"!\" as late as the window after the last copy")
        << QList<int>{2900, 5000} << "0@0 0@1000 0@2000" << UploadOutcome::UnclearAcknowledgement;
    // A "!" for a block sent once, later than the board's "!" have come so far
    // (and than the floor when none has come yet): the block goes once more
    // and its own "!" acknowledges it. A stray "!" after a copy the board never
    // got thus leaves no hole.
    QTest::newRow("a lone late \"!\": the block goes once more, its own \"!\" counts")
        << QList<int>{300, 330, 360, 390} << "0@0 0@320 1@350 2@380" << UploadOutcome::Succeeded;
    QTest::newRow("a board slow from the start: confirmed once, then trusted")
        << QList<int>{500, 1020, 1540, 2060} << "0@0 0@520 1@1040 2@1560"
        << UploadOutcome::Succeeded;
    QTest::newRow("a \"!\" as late as the floor is taken")
        << QList<int>{40, 70, 100} << "0@0 1@60 2@90" << UploadOutcome::Succeeded;
    QTest::newRow("a late \"!\" after prompt ones is confirmed")
        << QList<int>{10, 400, 430, 460} << "0@0 1@30 1@420 2@450" << UploadOutcome::Succeeded;
    QTest::newRow("no answer: ten resends, then the end")
        << QList<int>{}
        << "0@0 0@1000 0@2000 0@3000 0@4000 0@5000 0@6000 0@7000 0@8000 0@9000 0@10000"
        << UploadOutcome::NoAcknowledgement;
}

void TestUploadMachine::acknowledgementRules() {
    QFETCH(QList<int>, acks);
    QFETCH(QString, sends);
    QFETCH(UploadOutcome, outcome);
    const Script script = runScript(acksAt(acks));
    QCOMPARE(script.sends.join(QLatin1Char(' ')), sends);
    QVERIFY(script.finished);
    QCOMPARE(script.outcome, outcome);
}

void TestUploadMachine::noiseAcknowledgesNothing_data() {
    // The first copy of block 0 is lost; a burst of noise comes 300 ms later.
    // Block 0 must go again and be answered by its own "!"; as a copy of it
    // went unanswered, the next block waits for the quiet window.
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("sends");
    QTest::addColumn<int>("noise");
    const QStringList answers{"1100:21", "4110:21", "4140:21"};
    const QString resent = "0@0 0@1000 1@4100 2@4130";
    QTest::newRow("a \"!\" inside one chunk of noise")
        << (QStringList{"300:A62135"} + answers) << resent << 1;
    QTest::newRow("the same noise in three chunks")
        << (QStringList{"300:A6", "305:21", "310:35"} + answers) << resent << 1;
    QTest::newRow("noise right after a \"!\"")
        << (QStringList{"300:21", "310:35"} + answers) << resent << 1;
    QTest::newRow("noise right before a \"!\"")
        << (QStringList{"300:A6", "301:21"} + answers) << resent << 1;
    QTest::newRow("noise on both sides of \"!!\"")
        << (QStringList{"300:A6", "302:2121", "304:35"} + answers) << resent << 1;
    QTest::newRow("glitch bytes and noise in one burst")
        << (QStringList{"300:00", "302:21", "304:FF", "306:35"} + answers) << resent << 1;
    // The "!" after the noise comes long after block 0's only copy: it is
    // confirmed by a copy of its own before block 1 goes.
    QTest::newRow("noise, a quiet gap, then a \"!\": the \"!\" counts once confirmed")
        << QStringList{"300:A6", "400:21", "450:21", "480:21", "510:21"} << "0@0 0@420 1@470 2@500"
        << 1;
}

void TestUploadMachine::noiseAcknowledgesNothing() {
    QFETCH(QStringList, chunks);
    QFETCH(QString, sends);
    QFETCH(int, noise);
    int noiseBursts = 0;
    const Script script = runScript(chunksOf(chunks), &noiseBursts);
    QCOMPARE(script.sends.join(QLatin1Char(' ')), sends);
    QVERIFY(script.finished);
    QCOMPARE(script.outcome, UploadOutcome::Succeeded);
    QCOMPARE(noiseBursts, noise);
}

void TestUploadMachine::lateAcknowledgementsAndALostBlock() {
    // Every "!" 1.1 s after its block, the first copy of block 2 lost.
    SimSettings settings;
    settings.ackDelayMs = 1100;
    settings.loseFirstCopyOfBlock = 2;
    BoardSimulator board(settings);
    const QByteArray firmware = firmwareBytes(600);
    const BoardRun run = runAgainstBoard(board, firmware, Line{});
    QCOMPARE(run.outcome, UploadOutcome::Succeeded);
    // Block 2 goes three times: its first copy is lost, the second copy's "!"
    // comes after the third copy is out.
    QCOMPARE(numbers(run.dataFrames), QStringLiteral("0 0 1 1 2 2 2 3 3 4 4"));
    QCOMPARE(board.bootImage().size(), 5 * kBootBlockSize);
    QCOMPARE(board.bootImage(), padded(firmware));
    QCOMPARE(board.bootUploadsFinished(), 1);
}

void TestUploadMachine::randomBoards() {
    // Latencies from 0 to 2.5 time-outs, lost "!", lost block copies, chunks
    // late and merged: a success must always mean the board has the firmware.
    // (Latencies beyond the quiet window are outside what the rules can tell
    // apart; a two-block upload can then end in a false success.)
    constexpr int kRuns = 1000;
    int successes = 0;
    int resentSuccesses = 0;
    int failures = 0;
    int merged = 0;
    int noisy = 0;
    for (quint32 seed = 1; seed <= kRuns; ++seed) {
        Dice dice(seed);
        auto uniform = [&dice](int lo, int hi) { return dice.uniform(lo, hi); };
        const auto maxLatency = static_cast<int>(UploadMachine::kAckTimeoutMs * 5 / 2);
        SimSettings settings;
        settings.seed = seed;
        settings.ackDelayMs = uniform(0, maxLatency);
        settings.ackDelaySpreadMs = uniform(0, maxLatency - settings.ackDelayMs);
        settings.dropAckFraction = uniform(0, 3) == 0 ? 0 : uniform(0, 25) / 100.0;
        settings.loseFirstCopyOfBlock = uniform(-1, 6);
        settings.randomChunks = uniform(0, 1) == 1;
        Line line;
        line.seed = seed * 7919;
        line.loseDataFrames = uniform(0, 3) == 0 ? 0 : uniform(0, 15) / 100.0;
        line.deliveryJitterMs = uniform(0, 20);
        line.coalesce = uniform(0, 1) == 1;
        line.noiseEveryMs = uniform(0, 2) == 0 ? uniform(200, 3000) : 0;
        const QByteArray firmware = firmwareBytes(uniform(1, 1200));
        BoardSimulator board(settings);
        const BoardRun run = runAgainstBoard(board, firmware, line);

        const QString what =
            QStringLiteral("seed %1: latency %2+%3 ms, %4 firmware bytes, frames %5")
                .arg(seed)
                .arg(settings.ackDelayMs)
                .arg(settings.ackDelaySpreadMs)
                .arg(firmware.size())
                .arg(numbers(run.dataFrames));
        QVERIFY2(run.finishedActions == 1, qPrintable(what));
        merged += run.multiByteChunks > 0 ? 1 : 0;
        if (run.outcome == UploadOutcome::Succeeded) {
            ++successes;
            const qsizetype blocks = padded(firmware).size() / kBootBlockSize;
            if (run.dataFrames.size() > blocks)
                ++resentSuccesses;
            QVERIFY2(board.bootImage() == padded(firmware), qPrintable(what));
            QVERIFY2(board.bootUploadsFinished() == 1 && !board.inBootloader(), qPrintable(what));
        } else {
            ++failures;
            QVERIFY2(run.outcome == UploadOutcome::NoAcknowledgement ||
                         run.outcome == UploadOutcome::UnclearAcknowledgement ||
                         run.outcome == UploadOutcome::ExtraAcknowledgement,
                     qPrintable(what));
            QVERIFY2(run.finishFramesSent == 0 && board.bootUploadsFinished() == 0,
                     qPrintable(what));
        }
        noisy += run.noiseChunks > 0 ? 1 : 0;
    }
    // The runs covered both ends and the interesting middle.
    QVERIFY2(successes >= kRuns / 4 && resentSuccesses >= kRuns / 10 && failures > 0 &&
                 merged > 0 && noisy >= kRuns / 5,
             qPrintable(QStringLiteral("%1 successes (%2 with resends), %3 failures, %4 with "
                                       "merged chunks, %5 with noise")
                            .arg(successes)
                            .arg(resentSuccesses)
                            .arg(failures)
                            .arg(merged)
                            .arg(noisy)));
}

void TestUploadMachine::boardSlowerThanTheTimeOuts_data() {
    QTest::addColumn<int>("minLatencyMs");
    QTest::addColumn<int>("maxLatencyMs");
    QTest::newRow("slower than the acknowledgement time-out") << 1001 << 2500;
    QTest::newRow("slower than the quiet window") << 3000 << 8000;
}

void TestUploadMachine::boardSlowerThanTheTimeOuts() {
    // Every block needs a resend at least: more blocks than resends end in a
    // failure, and never in a success the board's image would belie.
    QFETCH(int, minLatencyMs);
    QFETCH(int, maxLatencyMs);
    for (quint32 seed = 1; seed <= 200; ++seed) {
        Dice dice(seed);
        auto uniform = [&dice](int lo, int hi) { return dice.uniform(lo, hi); };
        SimSettings settings;
        settings.seed = seed;
        settings.ackDelayMs = uniform(minLatencyMs, maxLatencyMs);
        settings.ackDelaySpreadMs = uniform(0, maxLatencyMs - settings.ackDelayMs);
        settings.dropAckFraction = uniform(0, 20) / 100.0;
        settings.loseFirstCopyOfBlock = uniform(-1, 6);
        Line line;
        line.seed = seed;
        line.loseDataFrames = uniform(0, 10) / 100.0;
        line.coalesce = uniform(0, 1) == 1;
        const int blocks = uniform(UploadMachine::kUploadResends + 1, 20);
        const QByteArray firmware = firmwareBytes(blocks * kBootBlockSize - uniform(0, 127));
        BoardSimulator board(settings);
        const BoardRun run = runAgainstBoard(board, firmware, line);
        const QString what = QStringLiteral("seed %1: latency %2+%3 ms, frames %4")
                                 .arg(seed)
                                 .arg(settings.ackDelayMs)
                                 .arg(settings.ackDelaySpreadMs)
                                 .arg(numbers(run.dataFrames));
        QVERIFY2(run.finishedActions == 1, qPrintable(what));
        QVERIFY2(run.outcome == UploadOutcome::NoAcknowledgement ||
                     run.outcome == UploadOutcome::UnclearAcknowledgement ||
                     run.outcome == UploadOutcome::ExtraAcknowledgement,
                 qPrintable(what));
        QVERIFY2(run.finishFramesSent == 0 && board.bootUploadsFinished() == 0, qPrintable(what));
    }
}

void TestUploadMachine::glitchBytesAfterAcknowledgements_data() {
    // A driver without fail-safe bias: one glitch byte some ms after a "!", on
    // a line that hands bytes on as they come and on one nothing is known of.
    QTest::addColumn<QByteArray>("glitch");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("every");
    QTest::addColumn<qint64>("quietUs");
    const QList<QPair<const char *, qint64>> lines{
        {"pty", ackQuietTimeUs(LineTiming{LineTiming::Kind::PseudoTerminal, -1, {}})},
        {"unknown line", kUnknownLineQuietUs}};
    for (const auto &[lineName, quiet] : lines) {
        for (const char *hex : {"00", "FF"}) {
            for (int delay : {0, 1, 5, 10, 19, 20, 21, 25}) {
                for (int every : {1, 10}) {
                    QTest::addRow("%s, %s %d ms after every %d", lineName, hex, delay, every)
                        << QByteArray::fromHex(hex) << delay << every << quiet;
                }
            }
        }
    }
}

void TestUploadMachine::glitchBytesAfterAcknowledgements() {
    // The largest file: 512 blocks, each answered by a "!" and its glitch.
    QFETCH(QByteArray, glitch);
    QFETCH(int, delayMs);
    QFETCH(int, every);
    QFETCH(qint64, quietUs);
    SimSettings settings;
    settings.baud = 115200;
    settings.glitchAfterAck = glitch;
    settings.glitchDelayMs = delayMs;
    settings.glitchEveryNthAck = every;
    BoardSimulator board(settings);
    Line line;
    line.quietUs = quietUs;
    const QByteArray firmware = firmwareBytes(kMaxFirmwareFileSize - 4);
    const BoardRun run = runAgainstBoard(board, firmware, line);
    QCOMPARE(run.outcome, UploadOutcome::Succeeded);
    QCOMPARE(run.dataFrames.size(), 512);
    QCOMPARE(board.bootImage(), padded(firmware));
}

void TestUploadMachine::noiseAfterALostBlockLeavesNoHole_data() {
    // The board never sees the first copy of block 3; then the line brings
    // noise that holds a "!", or a lone "!", some time after that copy.
    QTest::addColumn<QByteArray>("noise");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<qint64>("quietUs");
    const QList<QPair<const char *, qint64>> lines{
        {"pty", ackQuietTimeUs(LineTiming{LineTiming::Kind::PseudoTerminal, -1, {}})},
        {"unknown line", kUnknownLineQuietUs}};
    for (const auto &[lineName, quiet] : lines) {
        for (const char *hex : {"A62135", "2135", "A621", "2121A6", "21", "0021FF"}) {
            for (int delay : {50, 100, 300, 600, 900}) {
                QTest::addRow("%s, %s %d ms after the lost copy", lineName, hex, delay)
                    << QByteArray::fromHex(hex) << delay << quiet;
            }
        }
    }
}

void TestUploadMachine::noiseAfterALostBlockLeavesNoHole() {
    QFETCH(QByteArray, noise);
    QFETCH(int, delayMs);
    QFETCH(qint64, quietUs);
    SimSettings settings;
    settings.baud = 115200;
    settings.loseFirstCopyOfBlock = 3;
    settings.noiseAfterLostBlock = noise;
    settings.noiseDelayMs = delayMs;
    BoardSimulator board(settings);
    Line line;
    line.quietUs = quietUs;
    const QByteArray firmware = firmwareBytes(20 * kBootBlockSize);
    const BoardRun run = runAgainstBoard(board, firmware, line);
    // Whatever the noise, block 3 goes again and the board gets every byte.
    QCOMPARE(run.outcome, UploadOutcome::Succeeded);
    QCOMPARE(board.bootImage(), padded(firmware));
    QVERIFY(run.dataFrames.count(3) >= 2);
}

QTEST_GUILESS_MAIN(TestUploadMachine)
#include "tst_uploadmachine.moc"
