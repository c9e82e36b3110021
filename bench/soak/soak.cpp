// Soak run: the main window (hidden unless --shown) with the trace on, against
// two simulated boards on pseudo-terminals that play every fault of the line
// at random: damaged, withheld, split and late answers (up to three times the
// response time-out, less a margin), an adapter whose echo comes and goes, line noise with
// and without a "!", glitch bytes around the bootloader's "!", and a port that
// goes away and comes back every few minutes.
//
// A scripted user, at random moments, clicks START and STOP, the device
// groups' reads and writes, RESET, switches between the two ports, changes
// the address the tool asks (and the board's own, in the address dialog),
// switches automatic reading and opens the link's details; every few minutes
// it uploads firmware in the firmware window.
//
// After every step it checks what the run has shown so far: the link's
// counters add up; every value a control shows is one the board held for that
// field; every request asked ended (its answer, its time-out, or not sent with
// a message); nothing was written that no click asked for; every lost port
// was reported once, with its name; every upload that reported success left
// the exact image on the board.
//
// Prints `name: value unit` lines, among them each fault's count and each
// check's count; exits 1 when a check failed or memory grew.
#include "board/answertimes.h"
#include "board/decoding.h"
#include "board/registers.h"
#include "board/requests.h"
#include "fakeportsource.h"
#include "firmwareimage.h"
#include "windows/messagesink.h"
#include "protocol/clock.h"
#include "link/modbuslink.h"
#include "link/qtseriallink.h"
#include "sim/simulatorhost.h"
#include "windows/panelcolour.h"
#include "windows/controlvalues.h"
#include "windows/devicegroups.h"
#include "windows/fboot.h"
#include "windows/linkdialog.h"
#include "windows/tfadres.h"
#include "windows/rendercache.h"
#include "windows/tmain.h"

#include <QApplication>
#include <QPixmapCache>
#include <QDialog>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <vector>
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

// The resident set to the page, in KiB: counted from the page tables, where
// the figures of /proc/self/status are the kernel's running estimates; taken
// once the allocator has given back the free pages it keeps, so that what it
// shows is what the program holds, not how its spare memory lies.
long exactRssKiB() {
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly))
        return statusKiB("VmRSS");
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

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

// The window's message boxes: the newest kept, every one counted, and handed
// to the soak as it comes. No box is ever open, so the window never waits.
class SoakMessages final : public MessageSink {
public:
    static constexpr std::size_t kKept = 64;
    struct Entry {
        quint64 seq = 0;
        Kind kind = Kind::Information;
        QString text;
    };

    void show(Kind kind, const QString &text) override {
        Entry entry{++m_seq, kind, text};
        m_recent.push_back(entry);
        if (m_recent.size() > kKept)
            m_recent.pop_front();
        if (onMessage)
            onMessage(entry);
    }
    void report(const FirmwareMessage &message) override {
        ++firmwareReports[static_cast<int>(message.code)];
        // The port it names, as the window's words for it do.
        show(messageKind(message.code), QStringLiteral("firmware message %1 %2")
                                            .arg(static_cast<int>(message.code))
                                            .arg(message.port));
    }
    void beep() override { ++beeps; }

    quint64 seq() const { return m_seq; }
    const std::deque<Entry> &recent() const { return m_recent; }

    std::function<void(const Entry &)> onMessage;
    std::map<int, quint64> firmwareReports;
    quint64 beeps = 0;

private:
    quint64 m_seq = 0;
    std::deque<Entry> m_recent;
};

// Every value a board's register held, of all the boards: which values a
// control may show.
class HeldValues {
public:
    static constexpr std::array<std::uint16_t, 10> kRegisters{1, 2, 3, 4, 5, 6, 7, 8, 9, 100};

    void note(const BoardSimulator &board) {
        for (std::size_t i = 0; i < kRegisters.size(); ++i)
            m_held[i].set(board.reg(kRegisters[i]));
    }
    bool held(std::uint16_t reg, std::uint16_t value) const { return m_held[index(reg)][value]; }
    // Whether a value with this low (high) byte was held.
    bool heldLow(std::uint16_t reg, std::uint8_t low) const {
        for (unsigned high = 0; high < 256; ++high) {
            if (m_held[index(reg)][high << 8 | low])
                return true;
        }
        return false;
    }
    bool heldHigh(std::uint16_t reg, std::uint8_t high) const {
        for (unsigned low = 0; low < 256; ++low) {
            if (m_held[index(reg)][unsigned(high) << 8 | low])
                return true;
        }
        return false;
    }

private:
    static std::size_t index(std::uint16_t reg) { return reg == 100 ? 9 : reg - 1; }
    std::array<std::bitset<65536>, kRegisters.size()> m_held;
};

// How often a check was made, and how often it failed (the first failure kept).
struct CheckCount {
    quint64 runs = 0;
    quint64 failures = 0;
    QString first;
};

struct SoakOptions {
    int seconds = 600;
    bool memoryCheck = true;
    quint32 seed = 1;
    bool traceOn = true;
    // The core is soaked, not Qt's painting: hidden, the window still decodes
    // into its controls and keeps its trace, but nothing is drawn.
    bool shown = false;
    int warmUpSeconds = 60;
    // The warm-up lasts, beyond warmUpSeconds, until what the window keeps
    // for a bounded span is full: the trace holds its line limit and the
    // answer times cover their whole span.
    bool warmUpUntilFull = false;
    long maxGrowthKiB = 256;
    int portLossEverySeconds = 150; // on average, per board
    int portDownMs = 5000;
    bool user = true;
    int uploadEverySeconds = 180; // on average
};

class Soak : public QObject {
public:
    static constexpr int kBoards = 2;
    static constexpr std::chrono::milliseconds kTimeout = ModbusLink::kResponseTimeout;
    static constexpr int kLateMarginMs = 100;
    // A request not ended this long after it was asked never will be.
    static constexpr std::int64_t kEndedWithinMs = 30'000;
    // A lost port is judged this long after it came back.
    static constexpr int kLossJudgedAfterMs = 3000;
    // The user's first steps, quick ones, while memory settles: every action
    // once (see userStep()), an upload and a lost port among them.
    static constexpr int kTour[] = {0,  60, 17, 0,  20, 25, 30, 34, 38, 42, 45, 48, 51,
                                    53, 58, 67, 70, 73, 74, 75, 15, 0,  10, 0,  60};
    static constexpr int kTourStepMs = 300;

    explicit Soak(const SoakOptions &options) : m_options(options), m_rng(options.seed) {
        m_held = std::make_unique<HeldValues>();
        for (int i = 0; i < kBoards; ++i) {
            SimSettings s = faultMix();
            s.seed = options.seed * 2 + static_cast<quint32>(i);
            m_boards.push_back({std::make_unique<SimulatorHost>(s), {}, {}});
        }
    }

    // The faults each board plays, mixed at random over the run.
    SimSettings faultMix() const {
        SimSettings s;
        s.corruptCrcFraction = 0.03;
        s.damageFraction = 0.02;
        s.silentFraction = 0.03;
        s.randomChunks = true;
        s.lateFraction = 0.04;
        // Late answers reach to the end of the window the tool keeps open for
        // them (three time-outs after the request), less a margin for the
        // board's own timers: the board runs in this process, and a busy
        // process (a sanitizer build, a loaded machine) sends an answer meant
        // for the window's last moment after it has closed. Beyond the window
        // no answer can be told from the next request's (nothing in a Modbus
        // RTU answer names its request).
        s.lateMaxMs = static_cast<int>(3 * kTimeout.count()) - kLateMarginMs;
        s.echoFraction = 0.05;
        s.noiseMeanGapMs = 4000;
        s.noiseMaxBytes = 8;
        s.noiseAckFraction = 0.5;
        s.glitchBeforeAck = QByteArray(1, '\xFE');
        s.glitchAfterAck = QByteArray(1, '\x00');
        s.glitchAckFraction = 0.2;
        return s;
    }

    int run() {
        if (m_options.memoryCheck && m_options.seconds <= m_options.warmUpSeconds) {
            // The memory is judged after the warm-up: a run no longer than it
            // would pass without ever being judged.
            std::fprintf(stderr,
                         "soak: the memory check needs a run longer than the warm-up "
                         "(%d s, --warm-up) or --no-memory-check\n",
                         m_options.warmUpSeconds);
            return 2;
        }
        if (!m_dir.isValid()) {
            std::fprintf(stderr, "soak: no temporary folder\n");
            return 2;
        }
        QStringList paths;
        QStringList descriptions;
        for (int i = 0; i < kBoards; ++i) {
            Board &b = m_boards[static_cast<std::size_t>(i)];
            b.name = QStringLiteral("board %1").arg(QChar('A' + i));
            // Behind a link of its own, so it comes back under the same name.
            if (!b.host->startPty(m_dir.filePath(QStringLiteral("qvd-%1").arg(QChar('a' + i))))) {
                std::fprintf(stderr, "soak: cannot start the simulated board: %s\n",
                             qPrintable(b.host->errorString()));
                return 2;
            }
            b.path = b.host->portPath();
            paths << b.path;
            descriptions << QStringLiteral("simulated QVD board %1").arg(QChar('A' + i));
            watchBoard(i);
        }
        printBoardCommand();
        m_ports.set(paths, descriptions);
        m_window = std::make_unique<TMain>(m_port, m_ports, m_messages, m_clock);
        if (m_options.shown)
            m_window->show();
        m_messages.onMessage = [this](const SoakMessages::Entry &e) { onMessage(e); };
        // What the pulse boxes show before any read is the form's, not a board's.
        m_typed[0].insert(text("EditOdkurzacz"));
        m_typed[1].insert(text("EditDozownik"));
        watchSession();

        m_window->startLink();
        if (!m_window->isConnected()) {
            std::fprintf(stderr, "soak: START did not connect\n");
            return 2;
        }
        m_window->findChild<QCheckBox *>(QStringLiteral("BoxSerwis"))
            ->setChecked(m_options.traceOn);
        // Start with a full trace: from here on the session's ring only drops its
        // oldest lines, so memory growth shows leaks rather than the ring filling
        // up. The session logs every frame it reports as sent.
        const QByteArray filler(19, '\x5A');
        for (int i = 0; i < TMain::kTraceLineLimit; ++i)
            emit m_window->session().frameSent(filler);
        m_window->findChild<QCheckBox *>(QStringLiteral("AutoBox"))->setChecked(true);

        QTimer change;
        connect(&change, &QTimer::timeout, this, &Soak::changeBoards);
        change.start(1000);
        QTimer checks;
        connect(&checks, &QTimer::timeout, this, &Soak::checkState);
        checks.start(100);
        for (Board &b : m_boards)
            b.host->setPortLoss(std::chrono::seconds(m_options.portLossEverySeconds),
                                std::chrono::milliseconds(m_options.portDownMs));
        QTimer user;
        user.setSingleShot(true);
        // Started again before the step: a dialog the step opens runs its own
        // event loop, and the user goes on in it.
        connect(&user, &QTimer::timeout, this, [this, &user] {
            user.start(m_tourStep < static_cast<int>(std::size(kTour)) ? kTourStepMs
                                                                       : pick(300, 3000));
            userStep();
        });
        if (m_options.user)
            user.start(1000);
        QTimer uploads;
        uploads.setSingleShot(true);
        connect(&uploads, &QTimer::timeout, this, [this, &uploads] {
            m_uploadDue = true;
            uploads.start(nextUploadMs());
        });
        if (m_options.user && m_options.uploadEverySeconds > 0)
            uploads.start(nextUploadMs());
        // Memory is judged after the warm-up, once caches have settled.
        QTimer warmUp;
        const auto warmUpEnds = [this, &warmUp] {
            if (m_options.warmUpUntilFull && !historiesFull())
                return;
            warmUp.stop();
            m_warmUpEndedMs = nowMs();
            m_peakAfterWarmUp = peakRssKiB();
            m_rssAfterWarmUp = exactRssKiB();
            m_heapAfterWarmUp = heapKiB();
        };
        connect(&warmUp, &QTimer::timeout, this, warmUpEnds);
        if (m_options.memoryCheck)
            QTimer::singleShot(m_options.warmUpSeconds * 1000, this, [&warmUp, warmUpEnds] {
                warmUp.start(1000);
                warmUpEnds();
            });
        // The end: the user stops, an upload that runs goes on to its end, a
        // dialog left open is closed, then the main loop ends. (quit() asks
        // the windows first, and the main window refuses to close while an
        // upload runs: the run would never end.)
        QTimer ending;
        connect(&ending, &QTimer::timeout, this, [&] {
            user.stop();
            uploads.stop();
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal) {
                // As quit() would: the window closed first, then the loop ends.
                if (m_window->isVisible())
                    m_window->close();
                if (!m_window->isVisible())
                    QCoreApplication::exit(0);
                return;
            }
            if (const auto *fboot = qobject_cast<TFboot *>(modal); fboot && fboot->isRunning())
                return;
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
        });
        QTimer::singleShot(m_options.seconds * 1000, this, [&ending] { ending.start(100); });
        m_rssStart = exactRssKiB();
        m_startedMs = nowMs();
        QElapsedTimer wall;
        wall.start();
        qApp->exec();
        for (Board &b : m_boards)
            b.host->setPortLoss(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        checkState();
        return report(wall.elapsed());
    }

private:
    struct Board {
        std::unique_ptr<SimulatorHost> host;
        QString path;
        QString name;
    };
    // A port the board took away, until it is judged.
    struct Loss {
        QString path;
        std::int64_t restoredMs = -1;
        bool toolSawError = false; // the tool's port failed on it
        int reports = 0;           // messages naming it, open failures aside
        QStringList texts;         // their texts, the first few
    };
    // A request asked, until it ends.
    struct ExpectedWrite {
        std::uint8_t address = 0;
        std::uint16_t reg = 0;
        std::uint16_t value = 0;
        std::int64_t atMs = 0;
    };
    struct Asked {
        QPointer<BoardReply> reply;
        std::int64_t askedMs = 0;
        quint64 messagesAtAsk = 0;
    };

    // --- the user ---------------------------------------------------------------

    // A click as far as the user can make one: a disabled control takes none.
    bool click(const char *name) {
        auto *button = get<QAbstractButton>(name);
        if (!button->isEnabled())
            return false;
        button->click();
        return true;
    }
    // The write a click asks for, to the address the tool asks now.
    void expectWrite(std::uint16_t reg, std::uint16_t value) {
        m_expectedWrites.push_back({m_window->session().address(), reg, value, nowMs()});
    }
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }

    int nextUploadMs() {
        const int mean = m_options.uploadEverySeconds * 1000;
        return pick(mean / 2, mean * 3 / 2);
    }

    void userStep() {
        // While a dialog of the window runs, the user is in that dialog: one
        // that has done its work is closed (a running upload refuses).
        if (QWidget *modal = QApplication::activeModalWidget()) {
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            return;
        }
        if (m_uploadDue && m_window->isConnected()) {
            m_uploadDue = false;
            upload();
            ++m_userSteps["firmware upload"];
            journal(QStringLiteral("user: firmware upload"));
            checkState();
            return;
        }
        // A user mostly works connected, with automatic reading on, and
        // watches more often than clicks. In the first steps, while memory
        // settles, every action is taken once, an upload and a lost port among them.
        int w = pick(0, 159);
        if (m_tourStep < static_cast<int>(std::size(kTour))) {
            if (m_tourStep == 4)
                m_uploadDue = true;
            if (m_tourStep == 8)
                loseAPort();
            w = kTour[m_tourStep++];
        } else if (!m_window->isConnected() && pick(0, 1) == 0)
            w = 0;
        else if (m_window->isConnected() && !get<QCheckBox>("AutoBox")->isChecked() &&
                 pick(0, 1) == 0)
            w = 60;
        const char *what = "idle";
        if (w < 10) {
            what = "START";
            m_opening = true;
            click("Button_polacz");
            m_opening = false;
        } else if (w < 15) {
            what = "STOP";
            click("Button_rozlacz");
        } else if (w < 17) {
            what = "RESET";
            if (get("Button3")->isEnabled())
                expectWrite(Register::Command, Command::Reset);
            click("Button3");
        } else if (w < 23) {
            what = "vacuum read";
            click("Button5");
        } else if (w < 28) {
            what = "dispenser read";
            click("Button10");
        } else if (w < 32) {
            what = "display read";
            click("ButtonCoLed");
        } else if (w < 36) {
            what = "inputs read";
            click("Button9");
        } else if (w < 40) {
            what = "version read";
            click("Button13");
        } else if (w < 47) {
            const bool vacuum = w < 44;
            what = vacuum ? "vacuum write" : "dispenser write";
            auto *box = get<QLineEdit>(vacuum ? "EditOdkurzacz" : "EditDozownik");
            if (box->isEnabled()) {
                box->setText(QString::number(pick(1, 99)));
                m_typed[vacuum ? 0 : 1].insert(box->text());
                const std::uint16_t reg = vacuum ? Register::VacuumPulse : Register::DispenserPulse;
                if (get(vacuum ? "Button6" : "Button11")->isEnabled())
                    expectWrite(reg, pulseRegister(pulseOfBox(box->text()).value()));
                click(vacuum ? "Button6" : "Button11");
            }
        } else if (w < 50) {
            what = "LED write";
            if (get("Button7")->isEnabled()) {
                for (int n = pick(1, 3); n > 0; --n)
                    m_window->devices().cycleLed(pick(1, 8));
                expectWrite(Register::Leds, ledsRegister(m_window->devices().ledsToWrite()));
                click("Button7");
            }
        } else if (w < 53) {
            what = "outputs write";
            if (get("Button8")->isEnabled()) {
                if (pick(0, 1) == 0)
                    m_window->devices().toggleOutput1();
                else
                    m_window->devices().toggleOutput2();
                const std::array<bool, kOutputCount> outputs = m_window->devices().outputsToWrite();
                expectWrite(Register::Outputs, outputsRegister(outputs));
                click("Button8");
            }
        } else if (w < 55) {
            what = "mode write";
            if (get("Button12")->isEnabled()) {
                const int item = pick(0, 2);
                get<QComboBox>("ComboTryb")->setCurrentIndex(item);
                expectWrite(Register::Command, modeCommand(operatingMode(std::uint8_t(item))));
                click("Button12");
            }
        } else if (w < 67) {
            what = "automatic reading";
            click("AutoBox");
        } else if (w < 70) {
            what = "port switch";
            auto *combo = get<QComboBox>("ComCombo");
            if (combo->isEnabled()) {
                const int index = pick(0, combo->count() - 1);
                m_opening = true;
                combo->setCurrentIndex(index);
                emit combo->activated(index);
                m_opening = false;
            }
        } else if (w < 73) {
            what = "address";
            auto *box = get<QLineEdit>("EditAdr");
            if (box->isEnabled()) {
                box->setText(QString::number(pick(1, 2)));
                m_window->devices().useTypedAddress();
            }
        } else if (w < 74) {
            what = "address dialog";
            const int address = pick(1, 2);
            // The dialog runs modally inside the click: it is filled in from there.
            QTimer::singleShot(0, this, [this, address] {
                auto *dialog = qobject_cast<TFAdres *>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                dialog->findChild<QLineEdit *>(QStringLiteral("EditNAdres"))
                    ->setText(QString::number(address));
                expectWrite(Register::Command, addressCommand(std::uint8_t(address)));
                dialog->findChild<QAbstractButton *>(QStringLiteral("Button1"))->click();
            });
            if (!click("Button4"))
                what = "idle";
        } else if (w < 77) {
            what = "link details";
            if (m_window->linkDialog().isVisible() && pick(0, 1) == 0)
                m_window->linkDialog().hide();
            else
                m_window->showLinkDetails();
        }
        ++m_userSteps[what];
        if (std::strcmp(what, "idle") != 0)
            journal(QStringLiteral("user: %1").arg(QLatin1String(what)));
        checkState();
    }

    // The port the tool has open goes, and comes back as a lost port does.
    void loseAPort() {
        for (Board &b : m_boards) {
            if (b.path != m_port.portName() || !b.host->isConnected())
                continue;
            b.host->dropPort();
            QTimer::singleShot(m_options.portDownMs, b.host.get(), [host = b.host.get()] {
                if (!host->isConnected())
                    host->restorePort();
            });
        }
    }

    // "Zmiana Firmware", a file, "Start": the window runs modally inside the
    // click and is driven from there.
    void upload() {
        const auto board = std::find_if(m_boards.begin(), m_boards.end(), [this](const Board &b) {
            return b.path == m_port.portName();
        });
        if (board == m_boards.end() || !get("ButtonFirmware")->isEnabled())
            return;
        ++m_uploadsStarted;
        // Every upload its own firmware: a size of its own, bytes of its own.
        const int size = pick(1000, 8000);
        QByteArray firmware = firmwareBytes(size);
        for (char &c : firmware)
            c = static_cast<char>(c ^ static_cast<char>(m_uploadsStarted));
        const QString path = m_dir.filePath(QStringLiteral("soak.qvx"));
        if (!writeFirmwareFile(path, firmware)) {
            verify("upload_file_written", false, path);
            return;
        }
        const int blocks = (size + kBootBlockSize - 1) / kBootBlockSize;
        const QByteArray expected = firmware.leftJustified(blocks * kBootBlockSize, '\xFF');
        SimulatorHost *host = board->host.get();
        QTimer::singleShot(0, this, [this, path, expected, host] {
            auto *fboot = qobject_cast<TFboot *>(QApplication::activeModalWidget());
            if (!fboot)
                return;
            const int finishedBefore = host->board().bootUploadsFinished();
            // Checked once the window's sequence is over: the finish frame is
            // the upload's last write, and the window waits a second after it.
            connect(
                fboot, &TFboot::uploadEnded, this, [this, fboot, expected, host, finishedBefore] {
                    // A port lost in the second after the end overtakes it.
                    const bool portLost = fboot->reportsPortFailure();
                    const bool success = fboot->upload().result().succeeded() && !portLost;
                    journal(success ? QStringLiteral("upload succeeded")
                                    : QStringLiteral("upload failed"));
                    ++(success ? m_uploadsSucceeded : m_uploadsFailed);
                    if (!success) {
                        ++m_uploadOutcomes[static_cast<int>(portLost ? UploadOutcome::PortLost
                                                                     : fboot->upload().outcome())];
                        return;
                    }
                    // The image from the board's first block on. A board an
                    // earlier upload left in its bootloader may hold that
                    // upload's blocks beyond the end of this one.
                    verify("upload_left_exact_image",
                           host->board().bootImage().first(std::min(
                               expected.size(), host->board().bootImage().size())) == expected &&
                               host->board().bootUploadsFinished() == finishedBefore + 1,
                           QStringLiteral("%1 bytes asked, the board holds %2, uploads "
                                          "finished %3 -> %4")
                               .arg(expected.size())
                               .arg(host->board().bootImage().size())
                               .arg(finishedBefore)
                               .arg(host->board().bootUploadsFinished()));
                });
            fboot->setFileChooser([path] { return path; });
            fboot->findChild<QAbstractButton *>(QStringLiteral("ButtonPlik"))->click();
            auto *start = fboot->findChild<QAbstractButton *>(QStringLiteral("ButtonStart"));
            if (!start->isEnabled()) {
                verify("upload_file_accepted", false, path);
                return;
            }
            // The board is restarted into its bootloader by a write of its own.
            expectWrite(Register::Command, Command::Reset);
            start->click();
        });
        click("ButtonFirmware");
    }

    // A write the board received: one a click asked for, at most once.
    void checkWrite(const QByteArray &frame) {
        if (frame.size() != 11 || std::uint8_t(frame[1]) != Function::WriteMultiple)
            return;
        const auto be16 = [&frame](int i) {
            return static_cast<std::uint16_t>(std::uint8_t(frame[i]) << 8 |
                                              std::uint8_t(frame[i + 1]));
        };
        const std::uint8_t address = std::uint8_t(frame[0]);
        const std::uint16_t reg = be16(2);
        const std::uint16_t value = be16(7);
        const auto it = std::find_if(
            m_expectedWrites.begin(), m_expectedWrites.end(), [&](const ExpectedWrite &e) {
                return e.address == address && e.reg == reg && e.value == value;
            });
        verify("writes_asked_for", it != m_expectedWrites.end(),
               QStringLiteral("the board got a write no click asked for: %1")
                   .arg(QString::fromLatin1(frame.toHex(' '))));
        if (it != m_expectedWrites.end())
            m_expectedWrites.erase(it);
    }

    // --- checks ---------------------------------------------------------------

    void verify(const char *name, bool ok, const QString &detail = {}) {
        CheckCount &c = m_checks[name];
        ++c.runs;
        if (ok)
            return;
        ++c.failures;
        if (c.first.isEmpty()) {
            c.first = QStringLiteral("%1 s: %2").arg(nowMs() / 1000.0, 0, 'f', 1).arg(detail);
            std::fprintf(stderr, "soak: %s failed: %s\n", name, qPrintable(c.first));
            for (const QString &line : m_journal)
                std::fprintf(stderr, "soak:   before it: %s\n", qPrintable(line));
        }
    }

    std::int64_t nowMs() const { return m_clock.nowMs(); }

    // What happened lately, printed when a check fails for the first time.
    void journal(const QString &what) {
        m_journal.push_back(QStringLiteral("%1 s: %2").arg(nowMs() / 1000.0, 0, 'f', 3).arg(what));
        if (m_journal.size() > 40)
            m_journal.pop_front();
    }

    // The trace holds as many lines as it ever will and the answer times
    // reach back their whole span (a minute more, for the minute in progress).
    bool historiesFull() const {
        const auto *trm = m_window->findChild<QListView *>(QStringLiteral("trm"));
        const bool traceFull =
            !m_options.traceOn ||
            (trm && trm->model() && trm->model()->rowCount() >= TMain::kTraceLineLimit);
        return traceFull &&
               nowMs() - m_startedMs >= (AnswerTimes::kSpan + AnswerTimes::kMinute).count();
    }

    template <class T = QWidget> T *get(const char *name) const {
        T *widget = m_window->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }
    QString text(const char *name) const {
        if (auto *label = m_window->findChild<QLabel *>(QLatin1String(name)))
            return label->text();
        return get<QLineEdit>(name)->text();
    }

    // --- the boards -------------------------------------------------------------

    void watchBoard(int i) {
        SimulatorHost *host = m_boards[static_cast<std::size_t>(i)].host.get();
        m_held->note(host->board());
        connect(host, &SimulatorHost::frameReceived, this, [this, host](const QByteArray &frame) {
            m_held->note(host->board());
            checkWrite(frame);
        });
        connect(host, &SimulatorHost::portDropped, this, [this, i] { portDropped(i); });
        connect(host, &SimulatorHost::portRestored, this, [this, i] {
            const QString path = m_boards[static_cast<std::size_t>(i)].path;
            journal(QStringLiteral("board's port back: %1").arg(path));
            for (Loss &loss : m_losses) {
                if (loss.path == path && loss.restoredMs < 0)
                    loss.restoredMs = nowMs();
            }
        });
    }

    // The same boards on a pseudo-terminal, for playing a run by hand.
    void printBoardCommand() const {
        const SimSettings s = faultMix();
        std::printf("soak_board_command: qvd-board-sim --link /tmp/qvd --corrupt-fraction %g "
                    "--damage-fraction %g --silent-fraction %g --chunks --late-fraction %g "
                    "--late-max %d --echo-fraction %g --noise-every %d --noise-bytes %d "
                    "--noise-ack-fraction %g --glitch-before-ack %s --glitch-after-ack %s "
                    "--glitch-fraction %g --lose-port-every %d --port-down %d --seed %u\n",
                    s.corruptCrcFraction, s.damageFraction, s.silentFraction, s.lateFraction,
                    s.lateMaxMs, s.echoFraction, s.noiseMeanGapMs, s.noiseMaxBytes,
                    s.noiseAckFraction, s.glitchBeforeAck.toHex().constData(),
                    s.glitchAfterAck.toHex().constData(), s.glitchAckFraction,
                    m_options.portLossEverySeconds, m_options.portDownMs, m_options.seed * 2);
    }

    void changeBoards() {
        // Only between transactions, so an answer always shows what the board
        // held when it answered.
        if (!m_window->session().link().isIdle())
            return;
        std::uniform_int_distribution<int> any(0, 0xFFFF);
        for (Board &b : m_boards) {
            for (std::uint16_t reg = Register::Display; reg <= Register::BillReader; ++reg)
                b.host->board().setReg(reg, static_cast<std::uint16_t>(any(m_rng)));
            m_held->note(b.host->board());
        }
    }

    void portDropped(int i) {
        const QString path = m_boards[static_cast<std::size_t>(i)].path;
        journal(QStringLiteral("board's port gone: %1").arg(path));
        ++m_portsLost;
        // A loss that was not judged yet is judged now: the port goes again.
        judgeLosses(true, path);
        m_losses.push_back({path, -1, false, 0, {}});
    }

    // A lost port: the tool's port failing on it is reported once, with its
    // name; a port the tool let go of before it noticed is not reported.
    void judgeLosses(bool all, const QString &path = {}) {
        for (auto it = m_losses.begin(); it != m_losses.end();) {
            const bool due = it->restoredMs >= 0 && nowMs() - it->restoredMs >= kLossJudgedAfterMs;
            // Still open on the old line and not yet noticed: judged once noticed.
            const bool waits =
                !it->toolSawError && m_port.isOpen() && m_port.portName() == it->path;
            if ((all && (path.isEmpty() || it->path == path)) || (due && !waits)) {
                verify("lost_port_reported_once", it->reports == (it->toolSawError ? 1 : 0),
                       QStringLiteral("%1 lost: the tool's port %2, %3 messages name it: %4")
                           .arg(it->path, it->toolSawError ? QStringLiteral("failed")
                                                           : QStringLiteral("did not fail"))
                           .arg(it->reports)
                           .arg(it->texts.join(QLatin1String(" | "))));
                it = m_losses.erase(it);
            } else {
                ++it;
            }
        }
    }

    // --- the window's session ---------------------------------------------------

    void watchSession() {
        BoardSession &session = m_window->session();
        ModbusLink &link = session.link();
        // Connected after the window's own handler: the controls already show the answer.
        connect(&link, &ModbusLink::answerReceived, this, &Soak::checkAnswer);
        connect(&link, &ModbusLink::requestTimedOut, this, [this] { ++m_timedOutSignals; });
        // Every reply is the session's child: followed from its birth.
        session.installEventFilter(this);
        connect(&m_port, &SerialLink::errorOccurred, this, [this] {
            journal(QStringLiteral("tool's port failed: %1 (%2)")
                        .arg(m_port.portName(), m_port.errorString()));
            for (Loss &loss : m_losses) {
                if (loss.path == m_port.portName())
                    loss.toolSawError = true;
            }
        });
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::ChildAdded) {
            // Not yet a reply while its constructor runs: looked at once it is.
            m_born.push_back(static_cast<QChildEvent *>(event)->child());
            if (!m_adoptQueued) {
                m_adoptQueued = true;
                QMetaObject::invokeMethod(this, &Soak::adoptReplies, Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }

    void adoptReplies() {
        m_adoptQueued = false;
        for (const QPointer<QObject> &child : std::exchange(m_born, {})) {
            auto *reply = qobject_cast<BoardReply *>(child.data());
            if (!reply)
                continue;
            ++m_asked;
            if (reply->isFinished()) {
                replyEnded(reply, nowMs(), m_messages.seq());
                continue;
            }
            const std::uint64_t key = ++m_askedKey;
            m_open[key] = {reply, nowMs(), m_messages.seq()};
            connect(reply, &BoardReply::finished, &m_replyWatch, [this, key] {
                const auto it = m_open.find(key);
                if (it == m_open.end())
                    return;
                replyEnded(it->second.reply, it->second.askedMs, it->second.messagesAtAsk);
                m_open.erase(it);
            });
        }
    }

    // A request has ended: by its answer, its time-out, or without going out
    // (the window then says so).
    void replyEnded(BoardReply *reply, std::int64_t askedMs, quint64 messagesAtAsk) {
        const BoardReply::Error error = reply->error();
        ++m_ended[static_cast<int>(error)];
        // Answered after its time-out, in the late window: the link counts a
        // time-out (and a late answer).
        if (reply->answeredLate())
            ++m_endedLate;
        const bool sent = reply->record().sent();
        verify("request_ended",
               (error != BoardReply::Error::NotSent || !sent) &&
                   nowMs() - askedMs <= kEndedWithinMs,
               QStringLiteral("request %1 ended as %2 after %3 ms, %4")
                   .arg(reply->request().id)
                   .arg(static_cast<int>(error))
                   .arg(nowMs() - askedMs)
                   .arg(sent ? QStringLiteral("sent") : QStringLiteral("not sent")));
        if (error == BoardReply::Error::NotSent) {
            if (m_notSentSinceMs < 0)
                m_notSentSinceMs = nowMs();
        } else if (!sent && (error == BoardReply::Error::Port)) {
            // Refused by a port that was not open: the window says why, or has said so.
            m_unsentPortSinceMs = m_unsentPortSinceMs < 0 ? nowMs() : m_unsentPortSinceMs;
            m_unsentPortMessagesAt = std::min(m_unsentPortMessagesAt, messagesAtAsk);
        }
    }

    void onMessage(const SoakMessages::Entry &e) {
        journal(
            QStringLiteral("message%1: %2")
                .arg(m_opening ? QStringLiteral(" while opening") : QString(), e.text.left(160)));
        if (e.kind == MessageSink::Kind::Error)
            ++m_errorMessages;
        if (e.text.contains(QLatin1String("Polecenie nie zostało wysłane")))
            m_notSentSinceMs = -1;
        if (m_unsentPortSinceMs >= 0 && e.seq > m_unsentPortMessagesAt)
            m_unsentPortSinceMs = -1;
        for (Loss &loss : m_losses) {
            if (e.kind == MessageSink::Kind::Error && e.text.contains(loss.path) && !m_opening) {
                ++loss.reports;
                if (loss.texts.size() < 3)
                    loss.texts << e.text;
            }
        }
    }

    // The answer the window has just shown: every value in it one the board
    // held, and on the controls as the answer says.
    void checkAnswer(const Request &request, const Answer &answer) {
        ++m_answerSignals;
        if (answer.isException() || request.function != Function::ReadHolding)
            return;
        const QByteArray &d = answer.data;
        bool held = d.size() == 1 + 2 * request.quantity();
        QStringList never;
        for (int i = 0; held && i < request.quantity(); ++i) {
            const auto value = static_cast<std::uint16_t>(std::uint8_t(d[1 + 2 * i]) << 8 |
                                                          std::uint8_t(d[2 + 2 * i]));
            if (!m_held->held(static_cast<std::uint16_t>(request.reg + i), value))
                never << QStringLiteral("register %1 = %2")
                             .arg(request.reg + i)
                             .arg(value, 4, 16, QLatin1Char('0'));
        }
        held = held && never.isEmpty();
        if (!held) {
            // What the line brought for this request, for the one who looks into it.
            const ExchangeRecord &r = m_window->session().link().record();
            QStringList events;
            for (const ExchangeEvent &e : r.events)
                events << QStringLiteral("%1:%2")
                              .arg(int(e.kind))
                              .arg(QString::fromLatin1(e.bytes.toHex()));
            never << QStringLiteral("request %1, answer %2, received %3, events %4")
                         .arg(request.id)
                         .arg(QString::fromLatin1(d.toHex(' ')),
                              QString::fromLatin1(r.received.toHex(' ')),
                              events.join(QLatin1Char(' ')));
        }
        verify("answer_held_by_board", held, never.join(QLatin1String("; ")));
        // An answer from the address before the last change is another board's:
        // the window's model of the board at the new address does not take it.
        if (request.address != m_window->session().address())
            return;
        const DecodedAnswer decoded = decodeAnswer(request, answer);
        QStringList wrong;
        const auto expect = [&wrong](const QString &what, const QString &shown,
                                     const QString &should) {
            if (shown != should)
                wrong << QStringLiteral("%1 shows %2, not %3").arg(what, shown, should);
        };
        const auto expectColour = [&wrong, this](const char *name, std::uint32_t should) {
            const std::uint32_t shown = panelColour(get(name));
            if (shown != should)
                wrong << QStringLiteral("%1 is %2, not %3")
                             .arg(QLatin1String(name))
                             .arg(shown, 6, 16, QLatin1Char('0'))
                             .arg(should, 6, 16, QLatin1Char('0'));
        };
        const auto expectInputs = [&](const InputsValue &inputs) {
            static const char *const names[] = {"IN1", "IN2", "IN3", "IN4",
                                                "IN5", "IN6", "IN7", "IN8"};
            for (std::size_t k = 0; k < kInputCount; ++k)
                expectColour(names[k], activeColour(inputs.inputs[k]));
            expectColour("PanelFAB", activeColour(inputs.fab));
        };
        if (const auto *block = std::get_if<StatusBlock>(&decoded)) {
            ++m_statusBlocks;
            expect(QStringLiteral("EditCyfra"), text("EditCyfra"), block->display.digits());
            expect(QStringLiteral("ACP"), text("ACP"), QString::number(block->acceptor));
            expect(QStringLiteral("TKR"), text("TKR"), QString::number(block->keyPayment));
            expect(QStringLiteral("BIL"), text("BIL"), QString::number(block->billReader));
            static const char *const leds[] = {"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8"};
            for (std::size_t k = 0; k < kLedCount; ++k) {
                if (block->leds[k] != LedLight::Unchanged)
                    expectColour(leds[k], ledColour(block->leds[k], 0));
            }
            expectColour("PanelPK1", activeColour(block->outputs[0]));
            expectColour("PanelPK2", activeColour(block->outputs[1]));
            expectInputs(block->inputs);
        } else if (const auto *display = std::get_if<DisplayValue>(&decoded)) {
            expect(QStringLiteral("EditCyfra"), text("EditCyfra"), display->digits());
        } else if (const auto *inputs = std::get_if<InputsValue>(&decoded)) {
            expectInputs(*inputs);
        } else if (const auto *pulse = std::get_if<PulseLength>(&decoded)) {
            expect(pulse->reg == Register::VacuumPulse ? QStringLiteral("EditOdkurzacz")
                                                       : QStringLiteral("EditDozownik"),
                   text(pulse->reg == Register::VacuumPulse ? "EditOdkurzacz" : "EditDozownik"),
                   QString::number(pulse->seconds));
        } else if (const auto *firmware = std::get_if<FirmwareInfo>(&decoded)) {
            expect(QStringLiteral("Labelfirmware"), text("Labelfirmware"), firmware->version());
        }
        verify("answer_shown", wrong.isEmpty(), wrong.join(QLatin1String("; ")));
    }

    // What the controls show now: only values the board held for their fields.
    void checkShown() {
        QStringList wrong;
        for (const auto &[name, reg] :
             {std::pair{"ACP", Register::Acceptor}, std::pair{"TKR", Register::KeyPayment},
              std::pair{"BIL", Register::BillReader}}) {
            const QString shown = text(name);
            bool ok = false;
            const int value = shown.toInt(&ok);
            if (!shown.isEmpty() &&
                !(ok && value >= 0 && value < 256 && m_held->heldLow(reg, std::uint8_t(value))))
                wrong << QStringLiteral("%1 shows %2").arg(QLatin1String(name), shown);
        }
        for (const auto &[name, reg] : {std::pair{"EditOdkurzacz", Register::VacuumPulse},
                                        std::pair{"EditDozownik", Register::DispenserPulse}}) {
            const QString shown = text(name);
            bool ok = false;
            const int value = shown.toInt(&ok);
            if (!(ok && value >= 0 && value < 256 && m_held->heldLow(reg, std::uint8_t(value))) &&
                !m_typed[reg == Register::VacuumPulse ? 0 : 1].contains(shown))
                wrong << QStringLiteral("%1 shows %2").arg(QLatin1String(name), shown);
        }
        const QString version = text("Labelfirmware");
        // "x:xx" before any read; empty after a port switch while connected,
        // until the other port's board has answered.
        if (version != QLatin1String("x:xx") && !version.isEmpty()) {
            bool known = false;
            for (unsigned v = 0; v < 256 && !known; ++v)
                known = FirmwareInfo{std::uint8_t(v), 0}.version() == version &&
                        m_held->heldHigh(Register::Command, std::uint8_t(v));
            if (!known)
                wrong << QStringLiteral("Labelfirmware shows %1").arg(version);
        }
        verify("shown_values_held", wrong.isEmpty(), wrong.join(QLatin1String("; ")));
    }

    // The link's counters add up, with each other and with how the replies ended.
    void checkCounters() {
        const ModbusLink &link = m_window->session().link();
        const LinkCounters &c = link.counters();
        const quint64 onLine = link.inFlight() ? 1 : 0;
        const quint64 answered = m_ended[int(BoardReply::Error::None)] +
                                 m_ended[int(BoardReply::Error::Exception)] - m_endedLate;
        const quint64 timedOut = m_ended[int(BoardReply::Error::Timeout)] + m_endedLate;
        // A write that timed out waits through the late window for its answer
        // before its reply ends.
        const quint64 waiting = m_open.size();
        verify("counters_add_up",
               c.answers + c.timeouts + onLine <= c.requests &&
                   c.requests <= c.answers + c.timeouts + c.dropped + onLine &&
                   c.late <= c.timeouts && m_answerSignals == c.answers &&
                   m_timedOutSignals == c.timeouts && answered == c.answers &&
                   timedOut <= c.timeouts && c.timeouts <= timedOut + waiting,
               QStringLiteral("requests %1, answers %2 (signals %3, replies %4), time-outs %5 "
                              "(signals %6, replies %7), late %8, dropped %9, on the line %10")
                   .arg(c.requests)
                   .arg(c.answers)
                   .arg(m_answerSignals)
                   .arg(answered)
                   .arg(c.timeouts)
                   .arg(m_timedOutSignals)
                   .arg(timedOut)
                   .arg(c.late)
                   .arg(c.dropped)
                   .arg(onLine));
    }

    // Every request asked ends, and one that never went out is explained.
    void checkRequests() {
        adoptReplies();
        std::int64_t oldest = -1;
        for (const auto &[key, asked] : m_open) {
            if (oldest < 0 || asked.askedMs < oldest)
                oldest = asked.askedMs;
        }
        verify("requests_end", oldest < 0 || nowMs() - oldest <= kEndedWithinMs,
               QStringLiteral("a request asked %1 ms ago has not ended").arg(nowMs() - oldest));
        verify("not_sent_explained",
               (m_notSentSinceMs < 0 || nowMs() - m_notSentSinceMs < 2000) &&
                   (m_unsentPortSinceMs < 0 || nowMs() - m_unsentPortSinceMs < 2000),
               QStringLiteral("a request ended without going out and the window said nothing"));
    }

    void checkState() {
        ++m_stateChecks;
        m_connectedChecks += m_window->isConnected() ? 1 : 0;
        m_autoChecks += get<QCheckBox>("AutoBox")->isChecked() ? 1 : 0;
        // A write asked for that never came (not sent, lost with its port) is forgotten.
        while (!m_expectedWrites.empty() && nowMs() - m_expectedWrites.front().atMs > 60'000)
            m_expectedWrites.pop_front();
        checkCounters();
        checkRequests();
        checkShown();
        judgeLosses(false);
    }

    // --- the closing lines ---------------------------------------------------------

    int report(qint64 wallMs) {
        const ModbusLink &link = m_window->session().link();
        const LinkCounters &c = link.counters();
        const long rssEnd = exactRssKiB();
        const long peakEnd = peakRssKiB();
        const HeapKiB heapEnd = heapKiB();
        const auto *trm = m_window->findChild<QListView *>(QStringLiteral("trm"));
        const int traceRows = trm ? trm->model()->rowCount() : -1;
        std::printf("soak_seconds: %.1f s\n", wallMs / 1000.0);
        std::printf("soak_requests: %llu count\n", c.requests);
        std::printf("soak_answers: %llu count\n", c.answers);
        std::printf("soak_timeouts: %llu count\n", c.timeouts);
        std::printf("soak_crc_errors: %llu count\n", c.crcErrors);
        std::printf("soak_unmatched_answers: %llu count\n", c.unmatched);
        std::printf("soak_late_answers: %llu count\n", c.late);
        std::printf("soak_dropped_requests: %llu count\n", c.dropped);
        std::printf("soak_echoes: %llu count\n", c.echoes);
        std::printf("soak_requests_asked: %llu count\n", m_asked);
        std::printf("soak_error_messages: %llu count\n", m_errorMessages);
        std::printf("soak_status_blocks_checked: %d count\n", m_statusBlocks);
        std::printf("soak_uploads_started: %d count\n", m_uploadsStarted);
        std::printf("soak_uploads_succeeded: %d count\n", m_uploadsSucceeded);
        std::printf("soak_uploads_failed: %d count\n", m_uploadsFailed);
        for (const auto &[outcome, count] : m_uploadOutcomes)
            std::printf("soak_uploads_failed_with_outcome_%d: %d count\n", outcome, count);
        std::printf("soak_time_connected: %.0f %%\n",
                    m_stateChecks ? 100.0 * double(m_connectedChecks) / double(m_stateChecks)
                                  : 0.0);
        std::printf("soak_time_reading_automatically: %.0f %%\n",
                    m_stateChecks ? 100.0 * double(m_autoChecks) / double(m_stateChecks) : 0.0);

        // Each fault, summed over the boards.
        std::map<QString, long long> faults;
        for (const Board &b : m_boards) {
            const BoardSimulator &s = b.host->board();
            faults[QStringLiteral("corrupted_answers")] += s.answersCorrupted();
            faults[QStringLiteral("damaged_answers")] += s.answersDamaged();
            faults[QStringLiteral("withheld_answers")] += s.answersDropped();
            faults[QStringLiteral("late_answers")] += s.answersLate();
            faults[QStringLiteral("split_answers")] += s.answersSplit();
            faults[QStringLiteral("echoed_frames")] += s.framesEchoed();
            faults[QStringLiteral("noise_bursts_with_ack")] += s.noiseBurstsWithAck();
            faults[QStringLiteral("noise_bursts_without_ack")] +=
                s.noiseBursts() - s.noiseBurstsWithAck();
            faults[QStringLiteral("acks_with_glitches")] += s.acksWithGlitches();
            faults[QStringLiteral("ports_lost")] += b.host->portsDropped();
        }
        for (const auto &[name, count] : faults)
            std::printf("soak_fault_%s: %lld count\n", qPrintable(name), count);
        for (const auto &[name, count] : m_userSteps) {
            QString key = QString::fromStdString(name);
            key.replace(QLatin1Char(' '), QLatin1Char('_'));
            std::printf("soak_user_%s: %llu count\n", qPrintable(key.toLower()), count);
        }
        for (const auto &[name, count] : m_checks)
            std::printf("soak_check_%s: %llu count, %llu failed\n", name.c_str(), count.runs,
                        count.failures);

        std::printf("soak_largest_rx_buffer: %lld bytes\n",
                    static_cast<long long>(link.largestRxBuffer()));
        std::printf("soak_trace_lines_kept: %d lines\n", traceRows);
        std::printf("soak_trace_ring_lines: %lld lines\n",
                    static_cast<long long>(m_window->session().trace().size()));
        std::printf("soak_rss_start: %ld KiB\n", m_rssStart);
        if (m_rssAfterWarmUp > 0) {
            std::printf("soak_warm_up_ended: %.0f s\n", (m_warmUpEndedMs - m_startedMs) / 1000.0);
            std::printf("soak_rss_after_warm_up: %ld KiB\n", m_rssAfterWarmUp);
        }
        std::printf("soak_rss_end: %ld KiB\n", rssEnd);
        if (m_rssAfterWarmUp > 0)
            std::printf("soak_rss_growth_after_warm_up: %ld KiB\n", rssEnd - m_rssAfterWarmUp);
        if (m_peakAfterWarmUp > 0)
            std::printf("soak_peak_rss_after_warm_up: %ld KiB\n", m_peakAfterWarmUp);
        std::printf("soak_peak_rss_end: %ld KiB\n", peakEnd);
        if (m_heapAfterWarmUp.inUse >= 0) {
            std::printf("soak_heap_in_use_after_warm_up: %ld KiB\n", m_heapAfterWarmUp.inUse);
            std::printf("soak_heap_taken_after_warm_up: %ld KiB\n", m_heapAfterWarmUp.taken);
        }
        if (heapEnd.inUse >= 0) {
            std::printf("soak_heap_in_use_end: %ld KiB\n", heapEnd.inUse);
            std::printf("soak_heap_taken_end: %ld KiB\n", heapEnd.taken);
        }
        std::printf("soak_memory_checked: %d count\n",
                    m_options.memoryCheck && m_rssAfterWarmUp > 0 ? 1 : 0);
        std::fflush(stdout);

        QStringList failures;
        for (const auto &[name, count] : m_checks) {
            if (count.failures > 0)
                failures << QStringLiteral("%1 (%2 of %3; first at %4)")
                                .arg(QString::fromStdString(name))
                                .arg(count.failures)
                                .arg(count.runs)
                                .arg(count.first);
        }
        if (m_statusBlocks == 0)
            failures << QStringLiteral("no status block was read");
        if (traceRows > TMain::kTraceLineLimit ||
            m_window->session().trace().size() > TMain::kTraceLineLimit)
            failures << QStringLiteral("the trace keeps more lines than its limit");
        if (m_options.memoryCheck) {
            if (m_rssAfterWarmUp <= 0)
                failures << QStringLiteral("the memory after the warm-up was never read");
            else if (rssEnd - m_rssAfterWarmUp > m_options.maxGrowthKiB)
                failures << QStringLiteral("memory grew by more than %1 KiB after the warm-up")
                                .arg(m_options.maxGrowthKiB);
        }
        for (const QString &f : failures)
            std::fprintf(stderr, "soak: FAILED: %s\n", qPrintable(f));
        return failures.isEmpty() ? 0 : 1;
    }

    SoakOptions m_options;
    std::mt19937 m_rng;
    QTemporaryDir m_dir;
    std::vector<Board> m_boards;
    std::unique_ptr<HeldValues> m_held;
    QtSerialLink m_port;
    FakePortSource m_ports;
    SoakMessages m_messages;
    SteadyClock m_clock;
    std::unique_ptr<TMain> m_window;

    std::map<std::string, CheckCount> m_checks;
    std::map<std::string, quint64> m_userSteps;
    std::deque<QString> m_journal;
    bool m_uploadDue = false;
    int m_tourStep = 0;
    int m_uploadsStarted = 0;
    int m_uploadsSucceeded = 0;
    int m_uploadsFailed = 0;
    std::map<int, int> m_uploadOutcomes; // of the failed ones
    std::deque<ExpectedWrite> m_expectedWrites;
    std::vector<Loss> m_losses;
    std::vector<QPointer<QObject>> m_born;
    bool m_adoptQueued = false;
    std::map<std::uint64_t, Asked> m_open;
    std::uint64_t m_askedKey = 0;
    std::map<int, quint64> m_ended;
    std::int64_t m_notSentSinceMs = -1;
    std::int64_t m_unsentPortSinceMs = -1;
    quint64 m_unsentPortMessagesAt = ~quint64{0};
    bool m_opening = false; // the user's START or port switch: its messages are no loss report
    std::array<QSet<QString>, 2> m_typed; // what the user typed into the pulse boxes
    quint64 m_asked = 0;
    quint64 m_errorMessages = 0;
    quint64 m_answerSignals = 0;
    quint64 m_timedOutSignals = 0;
    quint64 m_endedLate = 0; // replies answered in the late window after their time-out
    int m_statusBlocks = 0;
    int m_portsLost = 0;
    quint64 m_stateChecks = 0;
    quint64 m_connectedChecks = 0;
    quint64 m_autoChecks = 0;
    long m_rssStart = -1;
    std::int64_t m_startedMs = 0;
    std::int64_t m_warmUpEndedMs = 0;
    long m_rssAfterWarmUp = -1;
    long m_peakAfterWarmUp = -1;
    HeapKiB m_heapAfterWarmUp;
    // The context of the replies' slots. Declared last, so gone first: the
    // window's session, closing as it goes, ends the replies still open after
    // the maps those slots use are gone.
    QObject m_replyWatch;
};

} // namespace

int main(int argc, char **argv) {
    // Off screen, every window the user opens says what the platform cannot do.
    static const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (!message.startsWith(QLatin1String("This plugin does not support")))
                previous(type, context, message);
        });
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The style the program uses (see src/app): the drawing caches differ per style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    // No pixmaps in Qt's application-wide cache: see kProgramPixmapCacheKiB.
    QPixmapCache::setCacheLimit(qvd::kProgramPixmapCacheKiB);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The main window against simulated boards playing every fault."));
    parser.addHelpOption();
    const SoakOptions defaults;
    QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Duration (default 600)."),
                               QStringLiteral("s"), QString::number(defaults.seconds));
    QCommandLineOption noMemory(QStringLiteral("no-memory-check"),
                                QStringLiteral("Do not judge memory (sanitizer builds)."));
    QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Random seed (default 1)."),
                            QStringLiteral("n"), QStringLiteral("1"));
    QCommandLineOption noTrace(QStringLiteral("no-trace"),
                               QStringLiteral("Leave the traffic trace off."));
    QCommandLineOption warmUp(QStringLiteral("warm-up"),
                              QStringLiteral("Seconds before memory is judged (default 60)."),
                              QStringLiteral("s"), QString::number(defaults.warmUpSeconds));
    QCommandLineOption maxGrowth(
        QStringLiteral("max-growth"),
        QStringLiteral("Peak memory may grow this much after the warm-up (default 256 KiB)."),
        QStringLiteral("KiB"), QString::number(defaults.maxGrowthKiB));
    QCommandLineOption shownOption(QStringLiteral("shown"),
                                   QStringLiteral("Show the window, so that it is painted too."));
    QCommandLineOption portLoss(
        QStringLiteral("port-loss-every"),
        QStringLiteral("A board's port goes on average this often (default 150 s)."),
        QStringLiteral("s"), QString::number(defaults.portLossEverySeconds));
    QCommandLineOption portDown(
        QStringLiteral("port-down"),
        QStringLiteral("A lost port comes back after this (default 5000 ms)."),
        QStringLiteral("ms"), QString::number(defaults.portDownMs));
    QCommandLineOption uploadEvery(
        QStringLiteral("upload-every"),
        QStringLiteral("The user uploads firmware about this often (default 180 s; 0: never)."),
        QStringLiteral("s"), QString::number(defaults.uploadEverySeconds));
    QCommandLineOption noUser(QStringLiteral("no-user"),
                              QStringLiteral("No scripted user: automatic reading only."));
    QCommandLineOption warmUpUntilFull(
        QStringLiteral("warm-up-until-full"),
        QStringLiteral("The warm-up lasts until the trace holds its line limit and the answer "
                       "times cover their ten minutes (for runs of an hour)."));
    parser.addOptions({seconds, noMemory, seed, noTrace, warmUp, warmUpUntilFull, maxGrowth,
                       shownOption, portLoss, portDown, noUser, uploadEvery});
    parser.process(app);
    SoakOptions options;
    options.seconds = std::max(1, parser.value(seconds).toInt());
    options.memoryCheck = !parser.isSet(noMemory);
    options.seed = parser.value(seed).toUInt();
    options.traceOn = !parser.isSet(noTrace);
    options.shown = parser.isSet(shownOption);
    options.warmUpSeconds = std::max(1, parser.value(warmUp).toInt());
    options.warmUpUntilFull = parser.isSet(warmUpUntilFull);
    options.maxGrowthKiB = parser.value(maxGrowth).toLong();
    options.portLossEverySeconds = std::max(0, parser.value(portLoss).toInt());
    options.portDownMs = std::max(0, parser.value(portDown).toInt());
    options.user = !parser.isSet(noUser);
    options.uploadEverySeconds = std::max(0, parser.value(uploadEvery).toInt());
    Soak soak(options);
    return soak.run();
}
