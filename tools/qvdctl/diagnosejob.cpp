#include "diagnosejob.h"

#include "session.h"

#include <QJsonObject>
#include <array>

namespace qvd::ctl {

QString diagnosisSentence(const LinkFigures &f, const QString &port, int address) {
    switch (f.verdict) {
    case LinkVerdict::Ok:
        return QStringLiteral("The board at address %1 answers; its median answer time is %2 ms.")
            .arg(address)
            .arg(f.medianAnswerMs);
    case LinkVerdict::NoAnswer:
    case LinkVerdict::Unknown:
        return QStringLiteral(
                   "Nothing comes back from address %1 on %2. Check that this is the adapter's "
                   "port (qvdctl ports), the wiring (A and B may be swapped), that the board is "
                   "powered, and its address (qvdctl scan).")
            .arg(address)
            .arg(port);
    case LinkVerdict::OtherAddress:
        return QStringLiteral("No board answers at address %1, but one answers at address %2: "
                              "use --address %2 (or change the board's address).")
            .arg(address)
            .arg(f.otherAddress);
    case LinkVerdict::LateAnswers:
        return QStringLiteral("The board answers, but after the time-out: an answer took %1 ms. "
                              "Use --timeout %2 (in the window, set the time-out to %2 ms).")
            .arg(f.lateAnswerMs)
            .arg(f.suggestedTimeoutMs);
    case LinkVerdict::DamagedAnswers:
        return QStringLiteral("Bytes come back, but %1 % of the exchanges fail their CRC or shape. "
                              "Check the termination at both ends of the line, the ground, the "
                              "cable's route past noise sources, and that the board runs at "
                              "115200 baud.")
            .arg(qRound(f.damagedShare() * 100));
    case LinkVerdict::Echo:
        return QStringLiteral("The tool's own frames come back: the adapter echoes what it sends. "
                              "Switch its local echo off (a jumper or switch on many RS-485 "
                              "adapters) or use another adapter.");
    case LinkVerdict::Permission:
        return QStringLiteral("Port %1 exists but this user may not open it: join its group "
                              "(sudo usermod -aG dialout $USER), then log out and in again.")
            .arg(port);
    case LinkVerdict::PortMissing:
        return QStringLiteral("Port %1 cannot be had: it is not there (unplugged, or another "
                              "name; qvdctl ports lists them) or another program holds it.")
            .arg(port);
    }
    return {};
}

namespace {

// Reads register 100 with growing time-outs; then, with the one that worked
// (or the shortest), a few more reads for the figures; when nothing answered,
// the nearby addresses.
class DiagnoseJob : public Job {
public:
    void run(Session &s) override {
        m_address = s.board().address();
        if (s.openPort()) {
            start(s);
            return;
        }
        // The port's own message is out; the verdict follows it.
        m_openFailed = true;
        report(s);
    }

protected:
    void start(Session &s) override {
        // The window's time-out unless --timeout names another.
        m_userTimeoutMs = s.options().timeoutGiven
                              ? s.timeoutMs()
                              : static_cast<int>(ModbusLink::kResponseTimeout.count());
        probe(s);
    }

private:
    static constexpr std::array<int, 3> kGrowingTimeoutsMs{200, 600, 2000};
    static constexpr int kFigureReads = 10;
    static constexpr int kScanTimeoutMs = 100;
    static constexpr int kScanReach = 5; // addresses on each side, and 1 to this

    void probe(Session &s) {
        if (m_step >= kGrowingTimeoutsMs.size()) {
            scanNearby(s);
            return;
        }
        s.setTimeoutMs(std::max(m_userTimeoutMs, kGrowingTimeoutsMs[m_step++]));
        s.ask(&BoardSession::readVersion, [this, &s](const BoardReply &reply) {
            if (reply.error() == BoardReply::Error::Port) {
                s.endOnFailure(reply);
                return;
            }
            if (reply.error() == BoardReply::Error::Timeout) {
                probe(s);
                return;
            }
            // Something answered: more reads with the time-out the user works with.
            s.setTimeoutMs(m_userTimeoutMs);
            readMore(s);
        });
    }

    void readMore(Session &s) {
        if (m_reads++ >= kFigureReads) {
            report(s);
            return;
        }
        s.ask(&BoardSession::readVersion, [this, &s](const BoardReply &reply) {
            if (reply.error() == BoardReply::Error::Port) {
                s.endOnFailure(reply);
                return;
            }
            readMore(s);
        });
    }

    void scanNearby(Session &s) {
        if (m_candidates.isEmpty()) {
            m_figuresBeforeScan = s.board().diagnosis();
            for (int a = 1; a <= kScanReach; ++a)
                m_candidates.append(a);
            for (int a = m_address - kScanReach; a <= m_address + kScanReach; ++a) {
                if (a >= 1 && a <= 247 && !m_candidates.contains(a))
                    m_candidates.append(a);
            }
            m_candidates.removeAll(m_address);
            s.setTimeoutMs(std::max(m_userTimeoutMs, kScanTimeoutMs));
        }
        if (m_next >= m_candidates.size()) {
            s.board().setAddress(static_cast<std::uint8_t>(m_address));
            report(s);
            return;
        }
        const int address = m_candidates[m_next++];
        s.board().setAddress(static_cast<std::uint8_t>(address));
        s.ask(&BoardSession::readVersion, [this, &s, address](const BoardReply &reply) {
            if (reply.error() == BoardReply::Error::Port) {
                s.endOnFailure(reply);
                return;
            }
            if (reply.error() != BoardReply::Error::Timeout) {
                m_otherAddress = address;
                s.board().setAddress(static_cast<std::uint8_t>(m_address));
                report(s);
                return;
            }
            scanNearby(s);
        });
    }

    void report(Session &s) {
        LinkFigures f = m_candidates.isEmpty() ? s.board().diagnosis() : m_figuresBeforeScan;
        if (m_otherAddress >= 0) {
            f.otherAddress = m_otherAddress;
            f.verdict = LinkVerdict::OtherAddress;
        }
        // Refused before the port was tried (no such file, not a serial device).
        if (m_openFailed && f.verdict != LinkVerdict::Permission)
            f.verdict = LinkVerdict::PortMissing;
        const QString sentence = diagnosisSentence(f, s.portName(), m_address);
        QJsonObject json{{"verdict", QLatin1String(verdictCode(f.verdict))},
                         {"sentence", sentence},
                         {"address", m_address}};
        if (f.medianAnswerMs >= 0)
            json.insert(QStringLiteral("answer_ms"), f.medianAnswerMs);
        if (f.suggestedTimeoutMs >= 0)
            json.insert(QStringLiteral("suggested_timeout_ms"), f.suggestedTimeoutMs);
        if (m_otherAddress >= 0)
            json.insert(QStringLiteral("other_address"), m_otherAddress);
        json.insert(QStringLiteral("counters"), countersJson(s.board().counters()));
        s.console().result(QStringLiteral("%1: %2").arg(QLatin1String(verdictCode(f.verdict)), sentence), json);
        switch (f.verdict) {
        case LinkVerdict::Ok:
            s.finish(ExitCode::Done);
            break;
        case LinkVerdict::Permission:
        case LinkVerdict::PortMissing:
            s.finish(ExitCode::PortError);
            break;
        default:
            s.finish(ExitCode::NoAnswer);
            break;
        }
    }

    int m_address = 1;
    int m_userTimeoutMs = 200;
    std::size_t m_step = 0;
    int m_reads = 0;
    QList<int> m_candidates;
    qsizetype m_next = 0;
    int m_otherAddress = -1;
    bool m_openFailed = false;
    LinkFigures m_figuresBeforeScan;
};

} // namespace

std::unique_ptr<Job> makeDiagnoseJob() { return std::make_unique<DiagnoseJob>(); }

} // namespace qvd::ctl
