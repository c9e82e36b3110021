// Soak run: the main window (hidden unless --shown) with automatic status
// reading and the trace on,
// against the simulated board with corrupted answers, withheld answers and
// chunked writes. Prints `name: value unit` lines; exits 1 when the counters do
// not add up, a shown value differs from what the board held, or memory grows.
#include "board/decoding.h"
#include "recordingmessagesink.h"
#include "link/clock.h"
#include "firmware/messagesink.h"
#include "link/modbuslink.h"
#include "link/qtseriallink.h"
#include "sim/simulatorhost.h"
#include "fakeportsource.h"
#include "windows/tmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <random>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace qvd;

namespace {

// A memory figure of this process from /proc, in KiB: "VmHWM" is the peak
// resident set so far, "VmRSS" the current one.
long statusKiB(const char *field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

long peakRssKiB() { return statusKiB("VmHWM"); }

// The heap as the allocator sees it, in KiB: what live allocations hold, and
// what the allocator has taken from the system for them (its main heap plus
// the blocks it maps one by one). -1 where the C library cannot tell.
struct HeapKiB {
    long inUse = -1;
    long taken = -1;
};

HeapKiB heapKiB() {
#if defined(__GLIBC__)
    const struct mallinfo2 m = mallinfo2();
    return {static_cast<long>((m.uordblks + m.hblkhd) / 1024),
            static_cast<long>((m.arena + m.hblkhd) / 1024)};
#else
    return {};
#endif
}

class Soak : public QObject {
public:
    static constexpr int kWarmUpSeconds = 60;
    bool traceOn = true;
    // The core is soaked, not Qt's painting: hidden, the window still decodes
    // into its controls and keeps its trace, but nothing is drawn.
    bool shown = false;
    int warmUpSeconds = kWarmUpSeconds;

    Soak(int seconds, bool memoryCheck, quint32 seed)
        : m_seconds(seconds), m_memoryCheck(memoryCheck), m_rng(seed) {
        SimSettings settings;
        settings.corruptCrcFraction = 0.05;
        settings.silentFraction = 0.05;
        settings.randomChunks = true;
        settings.seed = seed;
        m_sim = std::make_unique<SimulatorHost>(settings);
    }

    int run() {
        if (m_memoryCheck && m_seconds <= warmUpSeconds) {
            // The memory is judged after the warm-up: a run no longer than it
            // would pass without ever being judged.
            std::fprintf(stderr,
                         "soak: the memory check needs a run longer than the warm-up "
                         "(%d s, --warm-up) or --no-memory-check\n",
                         warmUpSeconds);
            return 2;
        }
        if (!m_sim->startPty()) {
            std::fprintf(stderr, "soak: cannot start the simulated board: %s\n",
                         qPrintable(m_sim->errorString()));
            return 2;
        }
        m_ports.set({m_sim->portPath()}, {QStringLiteral("simulated QVD board")});
        m_window = std::make_unique<TMain>(m_port, m_ports, m_messages, m_clock);
        if (shown)
            m_window->show();
        ModbusLink &link = m_window->session().link();
        // Connected after the window's own handler: the controls already show the answer.
        connect(&link, &ModbusLink::answerReceived, this, &Soak::checkAnswer);
        connect(&link, &ModbusLink::requestTimedOut, this, [this] { ++m_timedOutSignals; });

        m_window->Button_polaczClick();
        if (!m_window->isConnected()) {
            std::fprintf(stderr, "soak: START did not connect\n");
            return 2;
        }
        m_window->findChild<QCheckBox *>(QStringLiteral("BoxSerwis"))->setChecked(traceOn);
        // Start with a full trace: from here on the session's ring only drops its
        // oldest lines, so memory growth shows leaks rather than the ring filling
        // up. The session logs every frame it reports as sent.
        const QByteArray filler(19, '\x5A');
        for (int i = 0; i < TMain::kTraceLineLimit; ++i)
            emit m_window->session().frameSent(filler);
        m_window->findChild<QCheckBox *>(QStringLiteral("AutoBox"))->setChecked(true);

        QTimer change;
        connect(&change, &QTimer::timeout, this, &Soak::changeBoard);
        change.start(1000);
        // Memory is judged after the warm-up, once caches have settled.
        if (m_memoryCheck)
            QTimer::singleShot(warmUpSeconds * 1000, this, [this] {
                m_rssAfterWarmUp = peakRssKiB();
                m_heapAfterWarmUp = heapKiB();
            });
        QTimer::singleShot(m_seconds * 1000, qApp, &QCoreApplication::quit);
        m_rssStart = peakRssKiB();
        QElapsedTimer wall;
        wall.start();
        qApp->exec();
        return report(wall.elapsed());
    }

private:
    void changeBoard() {
        // Only between transactions, so an answer always shows what the board
        // held when it answered.
        if (!m_window->session().link().isIdle())
            return;
        std::uniform_int_distribution<int> any(0, 0xFFFF);
        for (std::uint16_t reg = 1; reg <= 7; ++reg)
            m_sim->board().setReg(reg, static_cast<std::uint16_t>(any(m_rng)));
    }

    void checkAnswer(const Request &request, const Answer &answer) {
        ++m_answerSignals;
        if (!request.statusBlock)
            return;
        ++m_statusBlocks;
        QByteArray held;
        held.append(char(14));
        for (std::uint16_t reg = 1; reg <= 7; ++reg) {
            const std::uint16_t v = m_sim->board().reg(reg);
            held.append(static_cast<char>(v >> 8));
            held.append(static_cast<char>(v & 0xFF));
        }
        if (answer.data != held) {
            ++m_mismatches;
            return;
        }
        const auto expected = decodeStatusBlock(held);
        const auto text = [this](const char *name) {
            return m_window->findChild<QLineEdit *>(QLatin1String(name))->text();
        };
        if (!expected || text("EditCyfra") != expected->display.shown() ||
            text("ACP") != QString::number(expected->acceptor) ||
            text("TKR") != QString::number(expected->keyPayment) ||
            text("BIL") != QString::number(expected->billReader))
            ++m_mismatches;
    }

    int report(qint64 wallMs) {
        const ModbusLink &link = m_window->session().link();
        const LinkCounters &c = link.counters();
        const long rssEnd = peakRssKiB();
        const HeapKiB heapEnd = heapKiB();
        const auto *trm = m_window->findChild<QListView *>(QStringLiteral("trm"));
        const int traceRows = trm ? trm->model()->rowCount() : -1;
        const quint64 onLine = link.inFlight() ? 1 : 0;
        std::printf("soak_seconds: %.1f s\n", wallMs / 1000.0);
        std::printf("soak_requests: %llu count\n", c.requests);
        std::printf("soak_answers: %llu count\n", c.answers);
        std::printf("soak_timeouts: %llu count\n", c.timeouts);
        std::printf("soak_crc_errors: %llu count\n", c.crcErrors);
        std::printf("soak_unmatched_answers: %llu count\n", c.unmatched);
        std::printf("soak_late_answers: %llu count\n", c.late);
        std::printf("soak_status_blocks_checked: %d count\n", m_statusBlocks);
        std::printf("soak_value_mismatches: %d count\n", m_mismatches);
        std::printf("soak_board_corrupted_answers: %d count\n", m_sim->board().answersCorrupted());
        std::printf("soak_board_withheld_answers: %d count\n", m_sim->board().answersDropped());
        std::printf("soak_largest_rx_buffer: %lld bytes\n",
                    static_cast<long long>(link.largestRxBuffer()));
        std::printf("soak_trace_lines_kept: %d lines\n", traceRows);
        std::printf("soak_trace_ring_lines: %lld lines\n",
                    static_cast<long long>(m_window->session().trace().size()));
        std::printf("soak_peak_rss_start: %ld KiB\n", m_rssStart);
        if (m_rssAfterWarmUp > 0)
            std::printf("soak_peak_rss_after_warm_up: %ld KiB\n", m_rssAfterWarmUp);
        std::printf("soak_peak_rss_end: %ld KiB\n", rssEnd);
        std::printf("soak_rss_end: %ld KiB\n", statusKiB("VmRSS"));
        if (m_heapAfterWarmUp.inUse >= 0) {
            std::printf("soak_heap_in_use_after_warm_up: %ld KiB\n", m_heapAfterWarmUp.inUse);
            std::printf("soak_heap_taken_after_warm_up: %ld KiB\n", m_heapAfterWarmUp.taken);
        }
        if (heapEnd.inUse >= 0) {
            std::printf("soak_heap_in_use_end: %ld KiB\n", heapEnd.inUse);
            std::printf("soak_heap_taken_end: %ld KiB\n", heapEnd.taken);
        }
        std::printf("soak_memory_checked: %d count\n",
                    m_memoryCheck && m_rssAfterWarmUp > 0 ? 1 : 0);
        std::fflush(stdout);

        QStringList failures;
        if (c.requests != c.answers + c.timeouts + onLine)
            failures << QStringLiteral("requests != answers + time-outs + the one on the line");
        if (m_answerSignals != c.answers || m_timedOutSignals != c.timeouts)
            failures << QStringLiteral("an answer or a time-out was counted twice");
        // Each corrupted or withheld answer costs its request a time-out. Any other
        // time-out is an answer that came too late (a loaded machine); such an answer
        // can only be dropped as fitting no request, never taken for the next one.
        const quint64 spoiled = static_cast<quint64>(m_sim->board().answersCorrupted() +
                                                     m_sim->board().answersDropped());
        if (c.timeouts + onLine < spoiled)
            failures << QStringLiteral("fewer time-outs than answers the board spoiled");
        if (c.unmatched > c.timeouts + onLine - std::min(spoiled, c.timeouts + onLine))
            failures << QStringLiteral("answers that fit no request beyond the late ones");
        if (m_mismatches != 0)
            failures << QStringLiteral("a shown value differs from what the board held");
        if (m_statusBlocks == 0)
            failures << QStringLiteral("no status block was read");
        if (traceRows > TMain::kTraceLineLimit ||
            m_window->session().trace().size() > TMain::kTraceLineLimit)
            failures << QStringLiteral("the trace keeps more lines than its limit");
        if (m_memoryCheck) {
            if (m_rssAfterWarmUp <= 0)
                failures << QStringLiteral("the memory after the warm-up was never read");
            else if (rssEnd - m_rssAfterWarmUp > 1024)
                failures << QStringLiteral("memory grew by more than 1 MiB after the warm-up");
        }
        for (const QString &f : failures)
            std::fprintf(stderr, "soak: FAILED: %s\n", qPrintable(f));
        return failures.isEmpty() ? 0 : 1;
    }

    int m_seconds;
    bool m_memoryCheck;
    std::mt19937 m_rng;
    std::unique_ptr<SimulatorHost> m_sim;
    QtSerialLink m_port;
    FakePortSource m_ports;
    RecordingMessageSink m_messages;
    SteadyClock m_clock;
    std::unique_ptr<TMain> m_window;
    quint64 m_answerSignals = 0;
    quint64 m_timedOutSignals = 0;
    int m_statusBlocks = 0;
    int m_mismatches = 0;
    long m_rssStart = -1;
    long m_rssAfterWarmUp = -1;
    HeapKiB m_heapAfterWarmUp;
};

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The style the program uses (see src/app): the drawing caches differ per style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Automatic status reading against a faulty simulated board."));
    parser.addHelpOption();
    QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Duration (default 600)."),
                               QStringLiteral("s"), QStringLiteral("600"));
    QCommandLineOption noMemory(QStringLiteral("no-memory-check"),
                                QStringLiteral("Do not judge memory (sanitizer builds)."));
    QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Random seed (default 1)."),
                            QStringLiteral("n"), QStringLiteral("1"));
    QCommandLineOption noTrace(QStringLiteral("no-trace"),
                               QStringLiteral("Leave the traffic trace off."));
    QCommandLineOption warmUp(QStringLiteral("warm-up"),
                              QStringLiteral("Seconds before memory is judged (default 60)."),
                              QStringLiteral("s"), QStringLiteral("60"));
    QCommandLineOption shownOption(QStringLiteral("shown"),
                                   QStringLiteral("Show the window, so that it is painted too."));
    parser.addOptions({seconds, noMemory, seed, noTrace, warmUp, shownOption});
    parser.process(app);
    Soak soak(std::max(1, parser.value(seconds).toInt()), !parser.isSet(noMemory),
              parser.value(seed).toUInt());
    soak.traceOn = !parser.isSet(noTrace);
    soak.shown = parser.isSet(shownOption);
    soak.warmUpSeconds = std::max(1, parser.value(warmUp).toInt());
    return soak.run();
}
