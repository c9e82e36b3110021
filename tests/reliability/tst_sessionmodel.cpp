// The main window against random simulated boards, in simulated time: random
// sequences of what a user does (START, STOP, the device groups' reads and
// writes, RESET, another port, another address, automatic reading, closing
// the window) while the board answers late, not at all, damaged, or its port
// goes away. After every step:
// - every request asked went out on the line, or ended "not sent" only when
//   the close had waited its whole limit, and the window said so;
// - a pulse box shows the look of success only while its latest read has not
//   failed;
// - no port stays open past the close's limit while the window shows
//   "ROZŁĄCZONY";
// - the link's counters add up, and agree with how the replies ended;
// - every field the window shows (counters, pulse boxes, display number and
//   digit modes, LEDs, outputs, inputs, firmware label, operating mode) shows
//   what it showed before any read, or a value the board held for that field
//   at some time (a pulse box also what the user typed);
// - a lost port is reported once, with its name, and the verdict says so.
// A failing sequence prints its seed and its steps; QVD_MODEL_SEED=n runs that
// one alone, QVD_MODEL_RUNS=n sets how many run.
#include "fakeclock.h"
#include "fakeportsource.h"
#include "fakeseriallink.h"
#include "recordingmessagesink.h"
#include "simulatedline.h"

#include "link/modbuslink.h"
#include "board/boardsession.h"
#include "windows/numericfield.h"
#include "board/registers.h"
#include "windows/devicegroups.h"
#include "windows/panelcolour.h"
#include "windows/tmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

using namespace qvd;

namespace {

constexpr int kDefaultRuns = 1500;
constexpr int kStepsPerRun = 30;
constexpr std::int64_t kTimeout = 200; // the window's response time-out
const QString kDisconnected = QStringLiteral("ROZŁĄCZONY");
const QString kPortA = QStringLiteral("COM1");
const QString kPortB = QStringLiteral("COM2");
const QString kNotSentMessage =
    QStringLiteral("E:Polecenie nie zostało wysłane: port zamknięto, zanim nadeszła jego kolej.");

struct Tracked {
    QPointer<BoardReply> reply;
    std::uint64_t id = 0;
    std::uint16_t reg = 0;
    bool read = false;
    qsizetype eventsAtAsk = 0;
    bool finished = false;
    BoardReply::Error error = BoardReply::Error::None;
    bool answeredLate = false; // answered in the late window, after its time-out
    std::int64_t finishedMs = -1;
    std::int64_t closeAskedAtFinish = -1;
    bool atSwitch = false; // ended by a port switch (while connected, or by START after STOP)
};

// What the window shows of the board, field by field (pulse boxes and counters aside).
struct Look {
    QString display; // the big number box
    std::array<int, kDigitCount> digitModes{};
    std::array<std::uint32_t, kLedCount> leds{};
    std::array<std::uint32_t, kOutputCount> outputs{};
    std::array<std::uint32_t, kInputCount> inputs{};
    std::uint32_t fab = 0;
    QString firmware;
    int mode = -1;
};

// The version as the board's label shows it: 123 -> "1.23".
QString versionText(int versionByte) {
    return QStringLiteral("%1.%2%3")
        .arg(versionByte / 100)
        .arg(versionByte % 100 / 10)
        .arg(versionByte % 10);
}

class Model {
public:
    explicit Model(quint32 seed) : m_rng(seed) {
        std::uniform_real_distribution<double> unit(0, 1);
        SimSettings settings;
        settings.seed = seed;
        settings.silent = unit(m_rng) < 0.15;
        settings.silentFraction = unit(m_rng) < 0.5 ? 0 : unit(m_rng) * 0.5;
        settings.corruptCrcFraction = unit(m_rng) < 0.5 ? 0 : unit(m_rng) * 0.2;
        settings.randomChunks = unit(m_rng) < 0.3;
        m_maxLatencyMs = static_cast<int>(unit(m_rng) * 2.5 * kTimeout);
        m_board = std::make_unique<BoardSimulator>(settings);
        // Every field the window shows starts at a value of its own, so that a
        // value shown in the wrong field stands out.
        std::uniform_int_distribution<int> value(0, 250);
        for (std::uint16_t r : {Register::Acceptor, Register::KeyPayment, Register::BillReader,
                                Register::VacuumPulse, Register::DispenserPulse})
            m_board->setReg(r, static_cast<std::uint16_t>(value(m_rng)));
        // Drawn apart, so that each seed's steps stay as they were.
        std::mt19937 fields(seed ^ 0x9e3779b9U);
        std::uniform_int_distribution<int> word(0, 0xFFFF);
        for (std::uint16_t r :
             {Register::Display, Register::Leds, Register::Outputs, Register::Inputs})
            m_board->setReg(r, static_cast<std::uint16_t>(word(fields)));
        // A firmware version 1-255 and a mode the board knows.
        m_board->setReg(Register::Command,
                        static_cast<std::uint16_t>(
                            std::uniform_int_distribution<int>(1, 255)(fields) << 8 |
                            std::uniform_int_distribution<int>(0, kModeCount - 1)(fields)));
        noteHeld();
        m_line = std::make_unique<SimulatedLine>(m_port, m_clock, *m_board);
        m_ports.set({kPortA, kPortB},
                    {QStringLiteral("\\Device\\Serial0"), QStringLiteral("\\Device\\Serial1")});
        m_window = std::make_unique<TMain>(m_port, m_ports, m_messages, m_clock);
        QObject::connect(m_window.get(), &TMain::terminateRequested, [this] { m_ended = true; });
        BoardSession &session = m_window->session();
        QObject::connect(&session.link(), &ModbusLink::requestSent,
                         [this](const Request &request, const QByteArray &) {
                             m_sent.insert(request.id);
                             // Each request its own latency, set as it goes on the line.
                             SimSettings s = m_board->settings();
                             s.answerDelayMs =
                                 std::uniform_int_distribution<int>(0, m_maxLatencyMs)(m_rng);
                             m_board->setSettings(s);
                         });
        m_boxTexts[Register::VacuumPulse].insert(text("EditOdkurzacz"));
        m_boxTexts[Register::DispenserPulse].insert(text("EditDozownik"));
        // A box left empty takes its default.
        m_boxTexts[Register::VacuumPulse].insert(kFieldDefault);
        m_boxTexts[Register::DispenserPulse].insert(kFieldDefault);
        // What the window shows before any read.
        m_initial = look();
    }

    // One random step; an empty text when every rule still holds.
    QString step() {
        const int w = std::uniform_int_distribution<int>(0, 99)(m_rng);
        if (m_closed) {
            timePasses(500);
        } else if (w < 12) {
            act("START", [this] {
                // START on another port than the one still closing since STOP
                // lets that one go at once, as a switch while connected does.
                if (m_port.isOpen() && m_window->session().closePending() &&
                    m_port.portName() != m_window->ComPortName()) {
                    m_switchedMs = m_clock.nowMs();
                    m_line->cut();
                }
                click("Button_polacz");
            });
        } else if (w < 18) {
            act("STOP", [this] { click("Button_rozlacz"); });
        } else if (w < 22) {
            act("RESET", [this] { click("Button3"); });
        } else if (w < 30) {
            act("vacuum read", [this] { click("Button5"); });
        } else if (w < 36) {
            act("dispenser read", [this] { click("Button10"); });
        } else if (w < 40) {
            const int v = std::uniform_int_distribution<int>(1, 99)(m_rng);
            act(QStringLiteral("vacuum write %1").arg(v), [this, v] {
                type("EditOdkurzacz", Register::VacuumPulse, v);
                click("Button6");
            });
        } else if (w < 43) {
            const int v = std::uniform_int_distribution<int>(1, 99)(m_rng);
            act(QStringLiteral("dispenser write %1").arg(v), [this, v] {
                type("EditDozownik", Register::DispenserPulse, v);
                click("Button11");
            });
        } else if (w < 46) {
            act("display read", [this] { click("ButtonCoLed"); });
        } else if (w < 48) {
            act("LED write", [this] { click("Button7"); });
        } else if (w < 50) {
            act("outputs write", [this] { click("Button8"); });
        } else if (w < 53) {
            act("inputs read", [this] { click("Button9"); });
        } else if (w < 56) {
            act("version read", [this] { click("Button13"); });
        } else if (w < 62) {
            act("automatic reading", [this] { click("AutoBox"); });
        } else if (w < 65) {
            const int index = std::uniform_int_distribution<int>(0, 1)(m_rng);
            act(QStringLiteral("port box: %1").arg(index == 0 ? kPortA : kPortB), [this, index] {
                auto *combo = get<QComboBox>("ComCombo");
                if (!combo->isEnabled())
                    return;
                // Another port while connected lets the open one go at once.
                if (m_port.isOpen() && !m_window->session().closePending() &&
                    combo->itemText(index) != m_window->ComPortName()) {
                    m_switchedMs = m_clock.nowMs();
                    // One board on both ports: what was on its way belongs to the other wire.
                    m_line->cut();
                }
                combo->setCurrentIndex(index);
                emit combo->activated(index);
            });
        } else if (w < 67) {
            const int address = std::uniform_int_distribution<int>(1, 2)(m_rng);
            act(QStringLiteral("address %1").arg(address), [this, address] {
                auto *box = get<QLineEdit>("EditAdr");
                if (!box->isEnabled())
                    return;
                box->setText(QString::number(address));
                m_window->devices().useTypedAddress();
            });
        } else if (w < 69) {
            act("port lost", [this] {
                if (!m_port.isOpen())
                    return;
                m_lostPort = m_port.portName();
                m_eventsAtLoss = m_messages.events.size();
                m_line->cut();
                m_port.vanish(QStringLiteral("Input/output error"));
            });
        } else if (w < 70) {
            act("window closed", [this] {
                m_closed = true;
                m_window->close();
            });
        } else {
            const std::int64_t ms = w < 90 ? std::uniform_int_distribution<int>(0, 250)(m_rng)
                                           : std::uniform_int_distribution<int>(250, 3000)(m_rng);
            m_log.append(QStringLiteral("%1 ms pass").arg(ms));
            timePasses(ms);
        }
        return check();
    }

    // Lets the window end what it has begun.
    QString finish() {
        timePasses(m_window->session().closeLimit().count() + 1000);
        return check();
    }

    const QStringList &log() const { return m_log; }
    bool ended() const { return m_ended; }

private:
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
    // A click as far as the user can make one: a disabled control takes none.
    void click(const char *name) const { get<QAbstractButton>(name)->click(); }
    // The box shows what was typed; the board holds it once the write reaches it.
    void type(const char *name, std::uint16_t reg, int value) {
        auto *box = get<QLineEdit>(name);
        if (!box->isEnabled())
            return;
        box->setText(QString::number(value));
        m_boxTexts[reg].insert(box->text());
    }

    template <class F> void act(const QString &what, F &&action) {
        m_log.append(what);
        const bool wasPending = m_window->session().closePending();
        action();
        track();
        const bool pending = m_window->session().closePending();
        // STOP, RESET, a lost port and closing the window each ask for the close afresh.
        if (pending && (!wasPending || what == QLatin1String("STOP") ||
                        what == QLatin1String("RESET") || what == QLatin1String("window closed")))
            m_closeAskedMs = m_clock.nowMs();
        settle();
    }

    // What the board holds now (a reset, or a write, changes it).
    void noteHeld() {
        for (std::uint16_t r = 1; r <= 9; ++r)
            m_held[r].insert(m_board->reg(r));
        m_held[Register::Command].insert(m_board->reg(Register::Command));
    }

    QString heldText(std::uint16_t reg) const {
        QStringList values;
        for (const std::uint16_t v : m_held.at(reg))
            values.append(QString::number(v));
        return values.join(QLatin1Char(' '));
    }

    // The replies asked for since the last look, followed to their end.
    void track() {
        const auto replies =
            m_window->session().findChildren<BoardReply *>(Qt::FindDirectChildrenOnly);
        for (BoardReply *reply : replies) {
            if (m_seen.contains(reply->request().id) || reply->request().id == 0)
                continue;
            m_seen.insert(reply->request().id);
            auto t = std::make_shared<Tracked>();
            t->reply = reply;
            t->id = reply->request().id;
            t->reg = reply->request().reg;
            t->read = reply->request().function == 3 && !reply->request().statusBlock;
            t->eventsAtAsk = m_messages.events.size();
            m_tracked.push_back(t);
            auto done = [this, t] {
                if (t->finished || !t->reply)
                    return;
                t->finished = true;
                t->error = t->reply->error();
                t->answeredLate = t->reply->answeredLate();
                t->finishedMs = m_clock.nowMs();
                t->closeAskedAtFinish = m_closeAskedMs;
                t->atSwitch = m_switchedMs == t->finishedMs;
            };
            if (reply->isFinished())
                done();
            else
                QObject::connect(reply, &BoardReply::finished, done);
        }
    }

    void settle() {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
            track();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        const bool active = get<QTimer>("Timer")->isActive();
        if (active && m_nextTickMs < 0)
            m_nextTickMs = m_clock.nowMs() + TMain::kTickInterval.count();
        if (!active)
            m_nextTickMs = -1;
    }

    void timePasses(std::int64_t ms) {
        const std::int64_t until = m_clock.nowMs() + ms;
        BoardSession &session = m_window->session();
        for (;;) {
            m_line->exchange();
            noteHeld();
            session.poll();
            track();
            if (m_nextTickMs >= 0 && m_clock.nowMs() >= m_nextTickMs) {
                m_nextTickMs += TMain::kTickInterval.count();
                QTimer *timer = get<QTimer>("Timer");
                QTimerEvent event(timer->timerId());
                QCoreApplication::sendEvent(timer, &event);
                track();
            }
            settle();
            if (m_clock.nowMs() >= until)
                break;
            std::int64_t next =
                earliestWake({m_line->nextEventMs(), session.nextWakeMs(), m_nextTickMs, until});
            next = std::min(until, std::max(next, m_clock.nowMs() + 1));
            m_clock.advance(next - m_clock.nowMs());
        }
    }

    QString check() {
        const std::int64_t now = m_clock.nowMs();
        BoardSession &session = m_window->session();
        const std::int64_t limit = session.closeLimit().count();
        // Every request asked went out, or the window says why not.
        for (const auto &t : m_tracked) {
            if (!t->finished)
                continue;
            const bool onWire = m_sent.contains(t->id);
            if (t->error == BoardReply::Error::NotSent) {
                if (onWire)
                    return QStringLiteral("request %1 went out, yet ended not sent").arg(t->id);
                if (!t->atSwitch &&
                    (t->closeAskedAtFinish < 0 || t->finishedMs - t->closeAskedAtFinish < limit))
                    return QStringLiteral("request %1 dropped unsent %2 ms after the close was "
                                          "asked for, before its limit of %3 ms")
                        .arg(t->id)
                        .arg(t->closeAskedAtFinish < 0 ? -1 : t->finishedMs - t->closeAskedAtFinish)
                        .arg(limit);
            }
            if (!onWire && t->error != BoardReply::Error::NotSent &&
                t->error != BoardReply::Error::Port)
                return QStringLiteral("request %1 never went out, yet ended as if it had")
                    .arg(t->id);
            if (!onWire && m_messages.events.size() <= t->eventsAtAsk)
                return QStringLiteral("request %1 never went out and the window said nothing")
                    .arg(t->id);
            if (t->error == BoardReply::Error::NotSent &&
                !m_messages.events.mid(t->eventsAtAsk).contains(kNotSentMessage))
                return QStringLiteral("request %1 was not sent and the window did not say so")
                    .arg(t->id);
        }
        // A pulse box looks read only while its latest read has not failed.
        for (const auto &[name, reg] : {std::pair{"EditOdkurzacz", Register::VacuumPulse},
                                        std::pair{"EditDozownik", Register::DispenserPulse}}) {
            std::shared_ptr<Tracked> latest;
            for (const auto &t : m_tracked) {
                if (t->read && t->reg == reg)
                    latest = t;
            }
            if (latest && latest->finished && latest->error != BoardReply::Error::None &&
                boxColour(get(name)) == systemWindowColour())
                return QStringLiteral("%1 looks read, yet its latest read failed").arg(name);
        }
        // No port held while the window shows disconnected, past the close's limit.
        if (text("Edit_logon") == kDisconnected && m_port.isOpen()) {
            if (!session.closePending())
                return QStringLiteral("port %1 open while disconnected, and no close waits")
                    .arg(m_port.portName());
            if (now - m_closeAskedMs > limit)
                return QStringLiteral("port %1 still open %2 ms after the close was asked for")
                    .arg(m_port.portName())
                    .arg(now - m_closeAskedMs);
        }
        // The counters add up, and agree with the replies.
        const LinkCounters &c = session.counters();
        const quint64 inFlight = session.link().inFlight() ? 1 : 0;
        quint64 answered = 0;
        quint64 timedOut = 0;
        for (const auto &t : m_tracked) {
            // A command answered in the late window timed out first; one whose
            // late window runs has timed out and waits.
            if (t->finished && !t->answeredLate &&
                (t->error == BoardReply::Error::None || t->error == BoardReply::Error::Exception))
                ++answered;
            if ((t->finished && (t->error == BoardReply::Error::Timeout || t->answeredLate)) ||
                (!t->finished && session.link().awaitsLateAnswer(t->id)))
                ++timedOut;
        }
        if (c.requests != quint64(m_sent.size()) || c.answers != answered ||
            c.timeouts != timedOut || c.late > c.timeouts ||
            c.answers + c.timeouts + inFlight > c.requests ||
            c.requests > c.answers + c.timeouts + c.dropped + inFlight)
            return QStringLiteral("counters do not add up: requests %1 (sent %2) answers %3 (%4) "
                                  "timeouts %5 (%6) late %7 dropped %8 in flight %9")
                .arg(c.requests)
                .arg(m_sent.size())
                .arg(c.answers)
                .arg(answered)
                .arg(c.timeouts)
                .arg(timedOut)
                .arg(c.late)
                .arg(c.dropped)
                .arg(inFlight);
        if (QString held = onlyHeldValues(); !held.isEmpty())
            return held;
        // A lost port: one message, with its name; the verdict follows.
        if (!m_lostPort.isEmpty()) {
            const QStringList since = m_messages.events.mid(m_eventsAtLoss);
            int naming = 0;
            for (const QString &event : since)
                naming += event.startsWith(QLatin1String("E:")) && event.contains(m_lostPort);
            if (naming != 1)
                return QStringLiteral("port %1 lost: %2 messages name it (%3)")
                    .arg(m_lostPort)
                    .arg(naming)
                    .arg(since.join(QLatin1String(" | ")));
            if (!m_port.isOpen() && session.diagnosis().verdict != LinkVerdict::PortMissing)
                return QStringLiteral("port %1 lost, yet the verdict is %2")
                    .arg(m_lostPort, QLatin1String(verdictCode(session.diagnosis().verdict)));
            if (m_port.isOpen())
                m_lostPort.clear();
        }
        if (m_closed && now - m_closeAskedMs > limit && !m_ended)
            return QStringLiteral("the window was closed, the program never ended");
        return {};
    }

    Look look() const {
        Look now;
        now.display = text("EditCyfra");
        for (int d = 0; d < kDigitCount; ++d)
            now.digitModes[d] =
                get<QComboBox>(qPrintable(QStringLiteral("Combo%1cyfra").arg(d + 1)))
                    ->currentIndex();
        for (int i = 0; i < kLedCount; ++i)
            now.leds[i] = panelColour(get(qPrintable(QStringLiteral("P%1").arg(i + 1))));
        now.outputs = {panelColour(get("PanelPK1")), panelColour(get("PanelPK2"))};
        for (int k = 0; k < kInputCount; ++k)
            now.inputs[k] = panelColour(get(qPrintable(QStringLiteral("IN%1").arg(k + 1))));
        now.fab = panelColour(get("PanelFAB"));
        now.firmware = text("Labelfirmware");
        now.mode = get<QComboBox>("ComboTryb")->currentIndex();
        return now;
    }

    // True when some value the board held in `reg` gives `shown` by `view`.
    template <class View, class Shown>
    bool heldGives(std::uint16_t reg, const Shown &shown, View &&view) const {
        const QSet<std::uint16_t> &held = m_held.at(reg);
        return std::any_of(held.cbegin(), held.cend(),
                           [&](std::uint16_t v) { return view(v) == shown; });
    }
    // The same for an indicator panel: grey (not read, or cleared) and the
    // colour it had before any read are no value of the board's.
    template <class View>
    bool heldLights(std::uint16_t reg, std::uint32_t colour, std::uint32_t initial,
                    View &&view) const {
        return colour == kGrey || colour == initial || heldGives(reg, colour, view);
    }

    // Every field shows what it showed before any read, or a value the board
    // held for that field at some time.
    QString onlyHeldValues() const {
        for (const auto &[name, reg] :
             {std::pair{"ACP", Register::Acceptor}, std::pair{"TKR", Register::KeyPayment},
              std::pair{"BIL", Register::BillReader}}) {
            const QString shown = text(name);
            if (!shown.isEmpty() &&
                !heldGives(reg, shown, [](std::uint16_t v) { return QString::number(v & 0xFF); }))
                return QStringLiteral("%1 shows %2, never held by the board: %3")
                    .arg(name, shown, heldText(reg));
        }
        for (const auto &[name, reg] : {std::pair{"EditOdkurzacz", Register::VacuumPulse},
                                        std::pair{"EditDozownik", Register::DispenserPulse}}) {
            const QString shown = text(name);
            if (!m_boxTexts.at(reg).contains(shown) &&
                !heldGives(reg, shown, [](std::uint16_t v) { return QString::number(v & 0xFF); }))
                return QStringLiteral("%1 shows %2, never held by the board nor typed: %3")
                    .arg(name, shown, heldText(reg));
        }
        const Look now = look();
        // The number and the digit modes come from one value of register 1:
        // its three parts, or as the board shows them.
        const auto displayOf = [](std::uint16_t v, bool asShown) {
            DisplayValue value;
            value.number = static_cast<std::uint16_t>(v & 0x3FF);
            std::pair<QString, std::array<int, kDigitCount>> seen;
            for (int d = 0; d < kDigitCount; ++d) {
                seen.second[d] = (v >> (10 + 2 * d)) & 3;
                value.modes[d] = static_cast<DigitMode>(seen.second[d]);
            }
            seen.first = asShown ? value.shown() : value.digits();
            return seen;
        };
        const std::pair displayShown{now.display, now.digitModes};
        if (displayShown != std::pair{m_initial.display, m_initial.digitModes} &&
            !heldGives(Register::Display, displayShown,
                       [&](std::uint16_t v) { return displayOf(v, false); }) &&
            !heldGives(Register::Display, displayShown,
                       [&](std::uint16_t v) { return displayOf(v, true); }))
            return QStringLiteral("the display shows \"%1\" in modes %2 %3 %4, never held by "
                                  "the board: %5")
                .arg(now.display)
                .arg(now.digitModes[0])
                .arg(now.digitModes[1])
                .arg(now.digitModes[2])
                .arg(heldText(Register::Display));
        // LED i: two bits of register 2, P1-P4 in the low byte; "unchanged" shows no value.
        for (int i = 0; i < kLedCount; ++i) {
            if (!heldLights(Register::Leds, now.leds[i], m_initial.leds[i], [i](std::uint16_t v) {
                    const int bits = (i < 4 ? v : v >> 8) >> (2 * (i % 4)) & 3;
                    return ledColour(static_cast<LedLight>(bits), kGrey);
                }))
                return QStringLiteral("LED P%1 shows %2, never held by the board: %3")
                    .arg(i + 1)
                    .arg(now.leds[i], 6, 16, QLatin1Char('0'))
                    .arg(heldText(Register::Leds));
        }
        for (int k = 0; k < kOutputCount; ++k) {
            if (!heldLights(Register::Outputs, now.outputs[k], m_initial.outputs[k],
                            [k](std::uint16_t v) { return activeColour((v >> k & 1) != 0); }))
                return QStringLiteral("output PK%1 shows %2, never held by the board: %3")
                    .arg(k + 1)
                    .arg(now.outputs[k], 6, 16, QLatin1Char('0'))
                    .arg(heldText(Register::Outputs));
        }
        for (int k = 0; k < kInputCount; ++k) {
            if (!heldLights(Register::Inputs, now.inputs[k], m_initial.inputs[k],
                            [k](std::uint16_t v) { return activeColour((v >> k & 1) != 0); }))
                return QStringLiteral("input IN%1 shows %2, never held by the board: %3")
                    .arg(k + 1)
                    .arg(now.inputs[k], 6, 16, QLatin1Char('0'))
                    .arg(heldText(Register::Inputs));
        }
        // FAB: bit 8 in the status block, the whole high byte read alone.
        if (!heldLights(Register::Inputs, now.fab, m_initial.fab,
                        [](std::uint16_t v) { return activeColour((v >> 8 & 1) != 0); }) &&
            !heldLights(Register::Inputs, now.fab, m_initial.fab,
                        [](std::uint16_t v) { return activeColour(v >> 8 == 1); }))
            return QStringLiteral("FAB shows %1, never held by the board: %2")
                .arg(now.fab, 6, 16, QLatin1Char('0'))
                .arg(heldText(Register::Inputs));
        // Empty, and no mode, while another port's board has not answered yet.
        if (now.firmware != m_initial.firmware && !now.firmware.isEmpty() &&
            !heldGives(Register::Command, now.firmware,
                       [](std::uint16_t v) { return versionText(v >> 8); }))
            return QStringLiteral("the firmware label shows %1, never held by the board: %2")
                .arg(now.firmware, heldText(Register::Command));
        if (now.mode != m_initial.mode && now.mode != -1 &&
            !heldGives(Register::Command, now.mode, [](std::uint16_t v) {
                const int mode = v & 0xFF;
                return mode < kModeCount ? mode : -1;
            }))
            return QStringLiteral("the mode box shows item %1, never held by the board: %2")
                .arg(now.mode)
                .arg(heldText(Register::Command));
        return {};
    }

    std::mt19937 m_rng;
    int m_maxLatencyMs = 0;
    FakeClock m_clock;
    FakeSerialLink m_port;
    FakePortSource m_ports;
    RecordingMessageSink m_messages;
    std::unique_ptr<BoardSimulator> m_board;
    std::unique_ptr<SimulatedLine> m_line;
    std::unique_ptr<TMain> m_window;

    QStringList m_log;
    QSet<std::uint64_t> m_sent;
    QSet<std::uint64_t> m_seen;
    std::vector<std::shared_ptr<Tracked>> m_tracked;
    std::map<std::uint16_t, QSet<std::uint16_t>> m_held;
    std::map<std::uint16_t, QSet<QString>> m_boxTexts;
    Look m_initial;
    std::int64_t m_closeAskedMs = -1;
    std::int64_t m_nextTickMs = -1;
    std::int64_t m_switchedMs = -1;
    QString m_lostPort;
    qsizetype m_eventsAtLoss = 0;
    bool m_closed = false;
    bool m_ended = false;
};

} // namespace

class TestSessionModel : public QObject {
    Q_OBJECT
private slots:
    void randomUse();
};

void TestSessionModel::randomUse() {
    int first = 1;
    int runs = qEnvironmentVariableIsSet("QVD_MODEL_RUNS")
                   ? qEnvironmentVariableIntValue("QVD_MODEL_RUNS")
                   : kDefaultRuns;
    if (qEnvironmentVariableIsSet("QVD_MODEL_SEED")) {
        first = qEnvironmentVariableIntValue("QVD_MODEL_SEED");
        runs = 1;
    }
    for (int seed = first; seed < first + runs; ++seed) {
        Model model(static_cast<quint32>(seed));
        QString failure;
        for (int i = 0; i < kStepsPerRun && failure.isEmpty(); ++i)
            failure = model.step();
        if (failure.isEmpty())
            failure = model.finish();
        if (!failure.isEmpty()) {
            QFAIL(qPrintable(QStringLiteral("seed %1: %2\nsteps: %3")
                                 .arg(seed)
                                 .arg(failure, model.log().join(QLatin1String("; ")))));
        }
    }
}

QTEST_MAIN(TestSessionModel)
#include "tst_sessionmodel.moc"
