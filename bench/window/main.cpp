// Automatic status reading against the simulated board (qvd-board-sim in its
// own process, paced at 115200 baud): the window's CPU time as a share of wall
// time, and the time from an answer's last chunk arriving to its values being
// on the controls. Prints `name: value unit` lines.
//
//   bench_window [--seconds N] [--hidden] [--link-dialog]
//     default 60 s; --hidden: no painting; --link-dialog: the link's details
//     open beside the window, with the answer-time picture (the names get a
//     _link_dialog suffix); --grab FILE: the link's details as an image at the end
#include "protocol/clock.h"
#include "recordingmessagesink.h"
#include "windows/messagesink.h"
#include "link/modbuslink.h"
#include "link/qtseriallink.h"
#include "fakeportsource.h"
#include "windows/linkdialog.h"
#include "windows/rendercache.h"
#include "windows/tmain.h"

#include <QApplication>
#include <QPixmapCache>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Process CPU time covers every thread of this process, but not qvd-board-sim, which runs in a
// process of its own.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Takes the samples by value, so sorting leaves the caller's vector as it was. The index is p
// times (n - 1), rounded down: with 200 samples, p = 0.99 gives 197.01, so index 197. Samples are
// in nanoseconds and the result is in milliseconds; an empty vector gives 0.
double percentile(std::vector<qint64> samples, double p) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
    return static_cast<double>(samples[index]) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    // Falls back to offscreen only when the caller has not chosen a platform, so the bench runs
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // No pixmaps in Qt's application-wide cache: see kProgramPixmapCacheKiB.
    QPixmapCache::setCacheLimit(qvd::kProgramPixmapCacheKiB);
    int seconds = 60;
    const QStringList args = QCoreApplication::arguments();
    // An index above 0 skips the program name. toInt gives 0 for text that is not a number, so the
    // max keeps the run at least one second long.
    if (const qsizetype i = args.indexOf(QStringLiteral("--seconds")); i > 0 && i + 1 < args.size())
        seconds = std::max(1, args[i + 1].toInt());

    QTemporaryDir dir;
    // The simulator is given this path with --link; the poll below waits until it exists before
    // building the window.
    const QString link = dir.filePath(QStringLiteral("qvd-board"));
    QProcess board;
    board.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    board.start(QStringLiteral(QVD_BOARD_SIM),
                {QStringLiteral("--link"), link, QStringLiteral("--demo"), QStringLiteral("--baud"),
                 QStringLiteral("115200")});
    if (!board.waitForStarted(10000)) {
        std::fprintf(stderr, "bench_window: qvd-board-sim did not start\n");
        return 1;
    }

    qvd::SteadyClock clock;
    qvd::QtSerialLink port;
    qvd::FakePortSource ports;
    qvd::RecordingMessageSink messages;
    // The window's port list offers only the simulator's link path.
    ports.set({link}, {QStringLiteral("qvd-board-sim")});
    std::unique_ptr<qvd::TMain> window;

    QElapsedTimer wall;
    wall.start();
    // Set on every received chunk, so at answerReceived it holds the time of that answer's last
    // chunk.
    qint64 lastChunkNs = 0;
    std::vector<qint64> latencies;
    double cpuStart = 0;
    qint64 measureStartNs = 0;
    int exitCode = 0;
    const bool linkDialog = args.contains(QStringLiteral("--link-dialog"));
    const char *suffix = linkDialog ? "_link_dialog" : "";
    bool dialogShown = false;

    // Every 20 ms until the port exists, then the window is built once and polling stops, so the
    // setup branch runs a single time.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window) {
            if (!QFileInfo::exists(link)) {
                // The wall clock started after the simulator did, so this allows 10 s from then
                // for the port to appear.
                if (wall.elapsed() > 10000) {
                    std::fprintf(stderr, "bench_window: the simulator's port did not appear\n");
                    exitCode = 1;
                    QCoreApplication::quit();
                }
                return;
            }
            window = std::make_unique<qvd::TMain>(port, ports, messages, clock);
            qvd::ModbusLink &modbus = window->session().link();
            QObject::connect(&modbus, &qvd::ModbusLink::bytesReceived,
                             [&] { lastChunkNs = wall.nsecsElapsed(); });
            // Connected after the window's own handler: runs once the controls are set.
            QObject::connect(&modbus, &qvd::ModbusLink::answerReceived,
                             [&](const qvd::Request &request, const qvd::Answer &) {
                                 // Counts only status-block answers. measureStartNs is still 0
                                 // until the end of this setup branch, so answers that arrive
                                 // during setup are not counted.
                                 if (request.statusBlock && measureStartNs > 0)
                                     latencies.push_back(wall.nsecsElapsed() - lastChunkNs);
                             });
            if (!args.contains(QStringLiteral("--hidden")))
                window->show();
            window->startLink();
            window->findChild<QCheckBox *>(QStringLiteral("AutoBox"))->setChecked(true);
            if (linkDialog)
                window->showLinkDetails();
            // Both starting marks are taken after the window is built and shown, so its
            // construction is not part of the CPU share or the elapsed time.
            cpuStart = cpuSeconds();
            measureStartNs = wall.nsecsElapsed();
            poll.stop();
            // A precise timer keeps the measured span close to the requested number of seconds.
            QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, [&] {
                // Before quitting: quitting closes the window, and the details with it.
                dialogShown = window->linkDialog().isVisible();
                if (const qsizetype i = args.indexOf(QStringLiteral("--grab"));
                    dialogShown && i > 0 && i + 1 < args.size() &&
                    !window->linkDialog().grab().save(args[i + 1]))
                    std::fprintf(stderr, "bench_window: the picture was not saved\n");
                QCoreApplication::quit();
            });
        }
    });
    poll.start();
    QCoreApplication::exec();

    // Taken before the window and the simulator are torn down, so their shutdown is not counted.
    const double cpu = cpuSeconds() - cpuStart;
    const double elapsed = static_cast<double>(wall.nsecsElapsed() - measureStartNs) / 1e9;
    // Read before window.reset() destroys the session; if the port never appeared there is no
    // window, and zeroed counters are used.
    const qvd::LinkCounters counters =
        window ? window->session().link().counters() : qvd::LinkCounters{};
    window.reset();
    board.terminate();
    board.waitForFinished(5000);
    // Set only when the port never appeared; in that case no figures are printed.
    if (exitCode != 0)
        return exitCode;

    std::printf("auto_read_wall%s: %.1f s\n", suffix, elapsed);
    std::printf("status_answers%s: %zu count\n", suffix, latencies.size());
    std::printf("link_timeouts%s: %llu count\n", suffix,
                static_cast<unsigned long long>(counters.timeouts));
    std::printf("messages_shown%s: %lld count\n", suffix,
                static_cast<long long>(messages.events.size()));
    // The counts above are printed first. The CPU and latency figures are withheld when the
    // details were requested but were not visible at the end.
    if (linkDialog && !dialogShown) {
        std::fprintf(stderr, "bench_window: the link dialog was not shown\n");
        return 1;
    }
    // elapsed can be 0 only if measuring never began; the guard avoids dividing by it.
    std::printf("cpu_share%s: %.2f %%\n", suffix, elapsed > 0 ? 100.0 * cpu / elapsed : 0.0);
    std::printf("answer_to_controls_median%s: %.3f ms\n", suffix, percentile(latencies, 0.5));
    std::printf("answer_to_controls_p99%s: %.3f ms\n", suffix, percentile(latencies, 0.99));
    return 0;
}
