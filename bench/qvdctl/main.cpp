// qvdctl against the simulated board paced at 115200 baud: the whole-process
// time of one register read beside mbpoll reading the same register, the
// block phase of a 65,535-byte flash beside its wire time, and that flash over
// three lines at once beside one.
#include "firmware/firmwareloader.h"
#include "sim/simulatorhost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace qvd;

namespace {

constexpr int kBaud = 115200;
constexpr int kReadRuns = 21;
constexpr double kBitsPerByte = 10;

struct Result {
    double ms = 0;
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// A figure of flash's JSON result (stdout), e.g. "block_phase_ms"; nothing
// when it is missing or no positive number.
std::optional<double> resultFigure(const QJsonObject &result, const QString &key) {
    const QJsonValue value = result.value(key);
    if (!value.isDouble() || value.toDouble() <= 0)
        return std::nullopt;
    return value.toDouble();
}

// The blocks of the last progress line on stderr ("flash: 512/512 blocks,
// 100%, ..." when stderr is no terminal): the upload's count as qvdctl showed
// it; nothing when no such line came.
std::optional<int> lastProgressBlocks(const QByteArray &err) {
    static const QRegularExpression line(QStringLiteral(R"(^flash: (\d+)/(\d+) blocks)"),
                                         QRegularExpression::MultilineOption);
    std::optional<int> blocks;
    for (auto it = line.globalMatch(QString::fromUtf8(err)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1) == m.captured(2))
            blocks = m.captured(2).toInt();
    }
    return blocks;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char *name, double value, const char *unit) {
    std::printf("%s: %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

// The steps run one after the other on the event loop, which serves the board
// while each program runs.
class Bench : public QObject {
public:
    Bench() : m_board(pacedSettings(kBaud)) {}

    void start() {
        if (!m_board.startPty()) {
            fail(QStringLiteral("no pseudo-terminal: %1").arg(m_board.errorString()));
            return;
        }
        m_port = m_board.portPath();
        for (int i = 0; i < kLines; ++i) {
            m_lines.push_back(std::make_unique<SimulatorHost>(pacedSettings(kBaud)));
            if (!m_lines.back()->startPty())
                return fail(
                    QStringLiteral("no pseudo-terminal: %1").arg(m_lines.back()->errorString()));
        }
        m_mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
        if (m_mbpoll.isEmpty())
            std::fprintf(stderr, "bench_qvdctl: mbpoll not installed; its figures are left out\n");
        writeFirmware();
        readRound(0);
    }
    // A step failed or a figure could not be read: the exit status is 1 then.
    bool failed() const { return m_failed; }

private:
    static SimSettings pacedSettings(int baud) {
        SimSettings s;
        s.baud = baud;
        return s;
    }

    // Register 100 both ways; the runs alternate so both see the same machine load.
    void readRound(int i) {
        if (i == kReadRuns) {
            print("qvdctl_read_100_median", median(m_ours), "ms");
            if (!m_theirs.empty()) {
                print("mbpoll_read_100_median", median(m_theirs), "ms");
                print("qvdctl_over_mbpoll_read", median(m_ours) / median(m_theirs), "ratio");
            }
            flash(true);
            return;
        }
        run(QStringLiteral(QVDCTL_PATH), {"--port", m_port, "read", "100"},
            [this, i](const Result &a) {
                if (a.code != 0)
                    return fail(QStringLiteral("qvdctl read failed (%1)").arg(a.code));
                m_ours.push_back(a.ms);
                if (m_mbpoll.isEmpty())
                    return readRound(i + 1);
                run(m_mbpoll,
                    {"-m", "rtu", "-b", QString::number(kBaud), "-P", "none", "-a", "1", "-0", "-r",
                     "100", "-c", "1", "-1", m_port},
                    [this, i](const Result &b) {
                        if (b.code != 0)
                            return fail(QStringLiteral("mbpoll failed (%1)").arg(b.code));
                        m_theirs.push_back(b.ms);
                        readRound(i + 1);
                    });
            });
    }

    // The largest firmware file, 512 blocks: paced at 115200 baud, then unpaced
    // for what the tool and the pseudo-terminal add to each block.
    void flash(bool paced) {
        m_board.setSettings(pacedSettings(paced ? kBaud : 0));
        run(QStringLiteral(QVDCTL_PATH), {"--port", m_port, "--json", "flash", m_file, "--yes"},
            [this, paced](const Result &r) {
                const char *what =
                    paced ? "flash_65535_block_phase" : "flash_65535_unpaced_block_phase";
                if (r.code != 0)
                    return fail(QStringLiteral("flash failed (%1); no %2: %3")
                                    .arg(r.code)
                                    .arg(QLatin1String(what), QString::fromUtf8(r.err.trimmed())));
                // Every figure read, or the bench fails naming the one it could
                // not read: a figure of 0 would pass for a very fast upload.
                const QJsonObject report = QJsonDocument::fromJson(r.out).object();
                const std::optional<double> phaseMs =
                    resultFigure(report, QStringLiteral("block_phase_ms"));
                const std::optional<double> blockCount =
                    resultFigure(report, QStringLiteral("blocks"));
                const std::optional<int> shownBlocks = lastProgressBlocks(r.err);
                if (!phaseMs)
                    return fail(QStringLiteral("cannot read %1: flash's JSON result has no "
                                               "\"block_phase_ms\" above 0: %2")
                                    .arg(QLatin1String(what), QString::fromUtf8(r.out.trimmed())));
                if (!blockCount)
                    return fail(QStringLiteral("cannot read the block count for %1: flash's JSON "
                                               "result has no \"blocks\": %2")
                                    .arg(QLatin1String(what), QString::fromUtf8(r.out.trimmed())));
                if (!shownBlocks || *shownBlocks != int(*blockCount))
                    return fail(QStringLiteral("cannot read %1: flash's progress on stderr did "
                                               "not end with all %2 blocks (\"flash: %2/%2 "
                                               "blocks\"): %3")
                                    .arg(QLatin1String(what))
                                    .arg(int(*blockCount))
                                    .arg(QString::fromUtf8(r.err.trimmed().right(400))));
                const int blocks = int(*blockCount);
                const double phase = *phaseMs / 1000.0;
                if (paced) {
                    // Each block: a 133-byte frame out and a one-byte "!" back.
                    const double wire = blocks * (133 + 1) * kBitsPerByte / kBaud;
                    print("flash_65535_block_phase", phase, "s");
                    print("flash_65535_wire_time", wire, "s");
                    print("flash_65535_block_phase_over_wire", phase / wire, "ratio");
                    print("flash_65535_whole_process", r.ms / 1000.0, "s");
                    flash(false);
                    return;
                }
                print("flash_65535_unpaced_block_phase", phase, "s");
                print("flash_unpaced_round_trip_per_block", phase * 1000.0 / blocks, "ms");
                fleet(1);
            });
    }

    // The same file over one line, then over three lines at once (a board on
    // each, all paced): the whole process's time, and three lines over one.
    void fleet(int lines) {
        QStringList args;
        for (int i = 0; i < lines; ++i) {
            SimulatorHost &line = *m_lines.at(static_cast<std::size_t>(i));
            line.setSettings(pacedSettings(kBaud));
            args << QStringLiteral("--port") << line.portPath();
        }
        args << QStringLiteral("flash") << m_file << QStringLiteral("--yes")
             << QStringLiteral("--report") << m_dir.filePath(QStringLiteral("fleet.json"));
        run(QStringLiteral(QVDCTL_PATH), args, [this, lines](const Result &r) {
            if (r.code != 0)
                return fail(QStringLiteral("flash over %1 lines failed (%2): %3")
                                .arg(lines)
                                .arg(r.code)
                                .arg(QString::fromUtf8(r.err.trimmed().right(400))));
            if (lines == 1) {
                m_oneLineMs = r.ms;
                print("flash_65535_one_line_whole_process", r.ms / 1000.0, "s");
                fleet(kLines);
                return;
            }
            print("flash_65535_three_lines_whole_process", r.ms / 1000.0, "s");
            print("flash_65535_three_lines_over_one", r.ms / m_oneLineMs, "ratio");
            QCoreApplication::exit(0);
        });
    }

    void writeFirmware() {
        m_file = m_dir.filePath(QStringLiteral("bench.qvx"));
        QByteArray image(65531, '\0');
        for (qsizetype i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>(i * 31 + 7);
        QFile file(m_file);
        if (!file.open(QIODevice::WriteOnly) || file.write(makeFirmwareFile(image)) != 65535)
            fail(QStringLiteral("cannot write %1").arg(m_file));
    }

    void run(const QString &program, const QStringList &args,
             std::function<void(const Result &)> then) {
        auto *process = new QProcess(this);
        auto *timer = new QElapsedTimer;
        connect(process, &QProcess::finished, this, [process, timer, then] {
            Result r;
            r.ms = static_cast<double>(timer->nsecsElapsed()) / 1e6;
            r.code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
            r.out = process->readAllStandardOutput();
            r.err = process->readAllStandardError();
            delete timer;
            process->deleteLater();
            then(r);
        });
        connect(process, &QProcess::errorOccurred, this, [this, program](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                fail(QStringLiteral("cannot start %1").arg(program));
        });
        timer->start();
        process->start(program, args);
    }

    void fail(const QString &text) {
        std::fprintf(stderr, "bench_qvdctl: %s\n", qPrintable(text));
        m_failed = true;
        QCoreApplication::exit(1);
    }

    static constexpr int kLines = 3;
    SimulatorHost m_board;
    std::vector<std::unique_ptr<SimulatorHost>> m_lines; // a board each, for flash over lines
    double m_oneLineMs = 0;
    QString m_port;
    QString m_mbpoll;
    QTemporaryDir m_dir;
    QString m_file;
    std::vector<double> m_ours;
    std::vector<double> m_theirs;
    bool m_failed = false;
};

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    Bench bench;
    QTimer::singleShot(0, &bench, [&bench] { bench.start(); });
    const int code = app.exec();
    return bench.failed() ? 1 : code;
}
