// A 65,535-byte firmware file uploaded to the simulated board over a
// pseudo-terminal, the board paced at 115200 baud: how close the block phase
// comes to the wire time, and how much processor time the upload takes.
// The board runs on a thread of its own, so the tool's share of the processor
// can be told apart from the board's.
//
// The upload runs once with the board at address 1 and once at address 33,
// the value of the "!" byte that acknowledges each block: the tool's processor
// time for the whole upload is to be the same at both. `--address N` (may be
// repeated) runs the upload at the addresses given instead; the figures of the
// first run are printed in full, of every run its processor time and its
// longest receive event.
#include "link/modbuslink.h"
#include "firmware/firmwareloader.h"
#include "firmware/firmwareupload.h"
#include "link/qtseriallink.h"
#include "sim/simulatorhost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Runs `f` on `context`'s thread and waits for it.
template <typename F> void runOn(QObject *context, F f) {
    QMetaObject::invokeMethod(context, f, Qt::BlockingQueuedConnection);
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Firmware {
    QByteArray body; // the bytes the board stores
    QByteArray file; // the .qvx file around them
    int blocks = 0;
};

Firmware makeFirmware() {
    Firmware f;
    f.body = QByteArray(kFileSize - 4, '\0');
    for (qsizetype i = 0; i < f.body.size(); ++i)
        f.body[i] = static_cast<char>((i * 151 + 7) & 0xFF);
    f.file = makeFirmwareFile(f.body);
    f.blocks = static_cast<int>((f.body.size() + kBootBlockSize - 1) / kBootBlockSize);
    return f;
}

struct Run {
    int resends = 0;
    double totalWall = 0;  // s
    double blockPhase = 0; // s
    double turnaroundNs = 0;
    double boardNs = 0;
    double toolCpu = 0;                // s, the main thread over the whole upload
    double blockPhaseToolCpu = 0;      // s, the main thread over the block phase
    double blockPhaseProcessCpu = 0;   // s, with the board's thread
    double longestReceiveEventCpu = 0; // s, the main thread in one receive event
    int receiveEvents = 0;
};

// One upload to the board at `address`; false when it failed or the board's
// image differs.
bool runUpload(QCoreApplication &app, std::uint8_t address, const Firmware &fw, Run &run) {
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
        settings.address = address;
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
        return false;
    }

    QtSerialLink port;
    if (!port.open(portPath)) {
        std::fprintf(stderr, "port: %s\n", qPrintable(port.errorString()));
        stopBoard();
        return false;
    }
    // A receive event: the port's chunk handed to the link and everything it
    // sets off (the upload's "!" counting, the next block written). Slots run
    // in the order they were connected, so the first mark is taken before the
    // link's slot and the last after the upload's.
    double receiveStart = 0;
    QObject::connect(&port, &SerialLink::received,
                     [&] { receiveStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID); });
    SteadyClock clock;
    BoardSession session(port, clock);
    ModbusLink &link = session.link();
    session.setAddress(address);
    FirmwareUpload upload(session, clock);
    QObject::connect(&port, &SerialLink::received, [&] {
        run.longestReceiveEventCpu = std::max(run.longestReceiveEventCpu,
                                              cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - receiveStart);
        ++run.receiveEvents;
    });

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
    upload.start(fw.file, static_cast<std::uint16_t>(fw.file.size()));
    app.exec();
    run.totalWall = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const CpuMark atEnd;

    QByteArray received;
    runOn(&boardContext, [&] { received = host->board().bootImage(); });
    stopBoard();
    const QByteArray expected = fw.body.leftJustified(fw.blocks * kBootBlockSize, '\xFF');
    if (!success || blocksEndNs < 0 || received != expected || blocksSentNs.size() < 2) {
        std::fprintf(stderr, "upload at address %d failed or the board's image differs\n", address);
        return false;
    }

    // From the board's "!" to the next block handed to the port: the tool's part
    // of each exchange (the line to the tool, the receive event, the upload).
    // From a block handed to the port to the board's "!": the line both ways
    // (the exchange's wire time) and the simulated board.
    const std::size_t exchanges = std::min(acksWrittenNs.size(), blocksSentNs.size() - 1);
    for (std::size_t i = 0; i < exchanges; ++i) {
        run.turnaroundNs += static_cast<double>(blocksSentNs[i + 1] - acksWrittenNs[i]);
        run.boardNs += static_cast<double>(acksWrittenNs[i] - blocksSentNs[i]);
    }
    run.turnaroundNs /= static_cast<double>(exchanges);
    run.boardNs /= static_cast<double>(exchanges);
    run.resends = FirmwareUpload::kUploadResends - upload.resendsLeft();
    run.blockPhase = static_cast<double>(blocksEndNs - blocksStartNs) / 1e9;
    run.toolCpu = atEnd.thread - atStart.thread;
    run.blockPhaseToolCpu = atBlocksEnd.thread - atBlocksStart.thread;
    run.blockPhaseProcessCpu = atBlocksEnd.process - atBlocksStart.process;
    return true;
}

void printFull(const Run &run, int blocks) {
    const double wire = (blocks * 133.0 + blocks) * 10.0 / kBaud;
    std::printf("upload_blocks: %d blocks\n", blocks);
    std::printf("upload_resends: %d resends\n", run.resends);
    std::printf("upload_wire_time: %.3f s\n", wire);
    std::printf("upload_block_phase_time: %.3f s\n", run.blockPhase);
    std::printf("upload_block_phase_over_wire_time: %.4f ratio\n", run.blockPhase / wire);
    std::printf("upload_exchange_wire_time: %.3f ms\n", 134 * 10.0 / kBaud * 1e3);
    std::printf("upload_board_turnaround: %.3f ms\n", run.boardNs / 1e6);
    std::printf("upload_tool_turnaround: %.3f ms\n", run.turnaroundNs / 1e6);
    // The goal: the block phase within 5 % of the wire time plus the board's
    // own turnaround (what no tool can save), and the tool's part of each
    // exchange within 5 % of it.
    const double exchangeWire = 134 * 10.0 / kBaud;
    const double boardOwn = std::max(0.0, run.boardNs / 1e9 - exchangeWire);
    std::printf("upload_block_phase_over_wire_and_board: %.4f ratio\n",
                run.blockPhase / (wire + blocks * boardOwn));
    std::printf("upload_tool_turnaround_share: %.2f %%\n",
                100.0 * run.turnaroundNs / (run.boardNs + run.turnaroundNs));
    std::printf("upload_total_time: %.3f s\n", run.totalWall);
    // The tool: the main thread. With the board: the whole process.
    std::printf("upload_cpu: %.2f %%\n", 100.0 * run.toolCpu / run.totalWall);
    std::printf("upload_block_phase_cpu: %.2f %%\n",
                100.0 * run.blockPhaseToolCpu / run.blockPhase);
    std::printf("upload_block_phase_cpu_with_board: %.2f %%\n",
                100.0 * run.blockPhaseProcessCpu / run.blockPhase);
}

int usage() {
    std::fprintf(stderr, "usage: bench_upload [--address N]...   (N 0-255; default: 1 and 33)\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);

    std::vector<int> addresses;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--address") != 0 || i + 1 >= argc)
            return usage();
        char *end = nullptr;
        const long value = std::strtol(argv[++i], &end, 10);
        if (end == argv[i] || *end != '\0' || value < 0 || value > 255)
            return usage();
        addresses.push_back(static_cast<int>(value));
    }
    if (addresses.empty())
        addresses = {1, 33};

    const Firmware fw = makeFirmware();
    int status = 0;
    bool printedFull = false;
    for (const int address : addresses) {
        Run run;
        if (!runUpload(app, static_cast<std::uint8_t>(address), fw, run)) {
            status = 1;
            continue;
        }
        if (!printedFull) {
            printFull(run, fw.blocks);
            printedFull = true;
        }
        std::printf("upload_tool_cpu_address_%d: %.1f ms\n", address, run.toolCpu * 1e3);
        std::printf("upload_longest_receive_event_cpu_address_%d: %.1f us\n", address,
                    run.longestReceiveEventCpu * 1e6);
        std::printf("upload_receive_events_address_%d: %d events\n", address, run.receiveEvents);
        std::fflush(stdout);
    }
    return status;
}
