// A 65,535-byte firmware file uploaded to the simulated board over a
// pseudo-terminal, the board paced at 115200 baud: how close the block phase
// comes to the wire time, and how much processor time the upload takes.
// The board runs on a thread of its own, so the tool's share of the processor
// can be told apart from the board's.
#include "firmware/firmwareloader.h"
#include "firmware/firmwareupload.h"
#include "link/qtseriallink.h"
#include "sim/simulatorhost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace qvd;

namespace {

constexpr int kBaud = 115200;
constexpr qsizetype kFileSize = 65535;

double cpuSeconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct CpuMark {
    double thread = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
};

class SilentSink final : public MessageSink {
public:
    void show(Kind, const QString &) override {}
    void beep() override {}
};

// Runs `f` on `context`'s thread and waits for it.
template <typename F> void runOn(QObject *context, F f) {
    QMetaObject::invokeMethod(context, f, Qt::BlockingQueuedConnection);
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);

    QThread boardThread;
    QObject boardContext;
    boardContext.moveToThread(&boardThread);
    boardThread.start();
    std::unique_ptr<SimulatorHost> host;
    QString portPath;
    QString hostError;
    // When the board wrote each "!" (on its thread) and the tool each block.
    std::vector<std::int64_t> acksWrittenNs;
    std::vector<std::int64_t> blocksSentNs;
    runOn(&boardContext, [&] {
        SimSettings settings;
        settings.baud = kBaud;
        host = std::make_unique<SimulatorHost>(settings);
        QObject::connect(host.get(), &SimulatorHost::bytesWritten, host.get(),
                         [&](const QByteArray &bytes) {
                             if (bytes == "!")
                                 acksWrittenNs.push_back(nowNs());
                         });
        if (host->startPty())
            portPath = host->portPath();
        else
            hostError = host->errorString();
    });
    auto stopBoard = [&] {
        runOn(&boardContext, [&] { host.reset(); });
        boardThread.quit();
        boardThread.wait();
    };
    if (portPath.isEmpty()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(hostError));
        stopBoard();
        return 1;
    }

    QtSerialLink port;
    if (!port.open(portPath)) {
        std::fprintf(stderr, "port: %s\n", qPrintable(port.errorString()));
        stopBoard();
        return 1;
    }
    SteadyClock clock;
    ModbusLink link(port, clock);
    SilentSink messages;
    FirmwareUpload upload(link, messages, clock);

    QByteArray firmware(kFileSize - 4, '\0');
    for (qsizetype i = 0; i < firmware.size(); ++i)
        firmware[i] = static_cast<char>((i * 151 + 7) & 0xFF);
    const QByteArray file = makeFirmwareFile(firmware);
    const int blocks = static_cast<int>((firmware.size() + kBootBlockSize - 1) / kBootBlockSize);

    QElapsedTimer wall;
    qint64 blocksStartNs = -1;
    qint64 blocksEndNs = -1;
    CpuMark atBlocksStart;
    CpuMark atBlocksEnd;
    QObject::connect(&link, &ModbusLink::bootFrameSent, [&](const QByteArray &frame) {
        if (frame.size() == 133)
            blocksSentNs.push_back(nowNs());
        if (blocksStartNs < 0) {
            blocksStartNs = wall.nsecsElapsed();
            atBlocksStart = CpuMark();
        }
    });
    QObject::connect(&upload, &FirmwareUpload::progress, [&](int percent) {
        if (percent == 100) {
            blocksEndNs = wall.nsecsElapsed();
            atBlocksEnd = CpuMark();
        }
    });
    bool success = false;
    QObject::connect(&upload, &FirmwareUpload::finished, [&](bool ok) {
        success = ok;
        app.quit();
    });

    const CpuMark atStart;
    wall.start();
    upload.start(file, static_cast<std::uint16_t>(file.size()));
    app.exec();
    const double totalWall = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const CpuMark atEnd;

    QByteArray received;
    runOn(&boardContext, [&] { received = host->board().bootImage(); });
    stopBoard();
    const QByteArray expected = firmware.leftJustified(blocks * kBootBlockSize, '\xFF');
    if (!success || blocksEndNs < 0 || received != expected) {
        std::fprintf(stderr, "upload failed or the board's image differs\n");
        return 1;
    }

    // From the board's "!" to the next block handed to the port: the tool's part
    // of each exchange (the line to the tool, the receive event, the upload).
    // From a block handed to the port to the board's "!": the line both ways
    // (the exchange's wire time) and the simulated board.
    double turnaroundNs = 0;
    double boardNs = 0;
    const std::size_t exchanges = std::min(acksWrittenNs.size(), blocksSentNs.size() - 1);
    for (std::size_t i = 0; i < exchanges; ++i) {
        turnaroundNs += static_cast<double>(blocksSentNs[i + 1] - acksWrittenNs[i]);
        boardNs += static_cast<double>(acksWrittenNs[i] - blocksSentNs[i]);
    }
    turnaroundNs /= static_cast<double>(exchanges);
    boardNs /= static_cast<double>(exchanges);

    const double wire = (blocks * 133.0 + blocks) * 10.0 / kBaud;
    const double blockPhase = static_cast<double>(blocksEndNs - blocksStartNs) / 1e9;
    std::printf("upload_blocks: %d blocks\n", blocks);
    std::printf("upload_resends: %d resends\n", FirmwareUpload::kUploadResends - upload.resendsLeft());
    std::printf("upload_wire_time: %.3f s\n", wire);
    std::printf("upload_block_phase_time: %.3f s\n", blockPhase);
    std::printf("upload_block_phase_over_wire_time: %.4f ratio\n", blockPhase / wire);
    std::printf("upload_exchange_wire_time: %.3f ms\n", 134 * 10.0 / kBaud * 1e3);
    std::printf("upload_board_turnaround: %.3f ms\n", boardNs / 1e6);
    std::printf("upload_tool_turnaround: %.3f ms\n", turnaroundNs / 1e6);
    std::printf("upload_total_time: %.3f s\n", totalWall);
    // The tool: the main thread. With the board: the whole process.
    std::printf("upload_cpu: %.2f %%\n", 100.0 * (atEnd.thread - atStart.thread) / totalWall);
    std::printf("upload_block_phase_cpu: %.2f %%\n",
                100.0 * (atBlocksEnd.thread - atBlocksStart.thread) / blockPhase);
    std::printf("upload_block_phase_cpu_with_board: %.2f %%\n",
                100.0 * (atBlocksEnd.process - atBlocksStart.process) / blockPhase);
    return 0;
}
