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
    case LinkVerdict::AnswersLost:
        return QStringLiteral("The board at address %1 answers only %2 % of the requests (%3 of "
                              "%4); the others get no answer. Check the termination at both ends "
                              "of the line, the wiring (A, B and ground), that no other master "
                              "(another PC or a controller) is on the bus, and that the board "
                              "runs at 115200 baud.")
            .arg(address)
            .arg(qRound(f.answeredShare() * 100))
            .arg(f.answered)
            .arg(f.answered + f.timedOut);
    case LinkVerdict::PortBusy:
        return QStringLiteral("Port %1 is held by another program%2: close that program (a "
                              "terminal program, another qvdctl or the service window), then try "
                              "again.")
            .arg(port,
                 f.holderPid > 0 ? QStringLiteral(" (process %1)").arg(f.holderPid) : QString());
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

ExitCode verdictExitCode(LinkVerdict verdict) {
    switch (verdict) {
    case LinkVerdict::Ok: return ExitCode::Done;
    case LinkVerdict::Permission:
    case LinkVerdict::PortBusy:
    case LinkVerdict::PortMissing: return ExitCode::PortError;
    default: return ExitCode::NoAnswer;
    }
}

void LineCheck::start(Session &s, Done done) {
    m_done = std::move(done);
    m_address = s.board().address();
    // The window's time-out unless --timeout names another.
    m_userTimeoutMs = s.options().timeoutGiven
                          ? s.timeoutMs()
                          : static_cast<int>(ModbusLink::kResponseTimeout.count());
    probe(s);
}

LineCheckResult LineCheck::openFailed(Session &s) {
    m_address = s.board().address();
    m_openFailed = true;
    return result(s);
}

namespace {
constexpr std::array<int, 3> kGrowingTimeoutsMs{200, 600, 2000};
constexpr int kFigureReads = 10;
constexpr int kScanTimeoutMs = 100;
constexpr int kScanReach = 5; // addresses on each side, and 1 to this
} // namespace

void LineCheck::askVersion(Session &s, std::function<void(const BoardReply &)> next) {
    s.ask(&BoardSession::readVersion, [this, &s, next = std::move(next)](const BoardReply &reply) {
        if (reply.error() == BoardReply::Error::Port) {
            s.endOnFailure(reply);
            m_portLost = true;
            end(s);
            return;
        }
        if (reply.ok() && reply.request().address == m_address) {
            if (const auto *view = std::get_if<VersionView>(&reply.decoded())) {
                m_version = *view;
                m_versionValue = reply.registerValue();
            }
        }
        next(reply);
    });
    // The port was closed before the request could go out: the run has ended.
    if (s.finished() && !m_portLost) {
        m_portLost = true;
        end(s);
    }
}

void LineCheck::probe(Session &s) {
    if (m_step >= kGrowingTimeoutsMs.size()) {
        scanNearby(s);
        return;
    }
    s.setTimeoutMs(std::max(m_userTimeoutMs, kGrowingTimeoutsMs[m_step++]));
    askVersion(s, [this, &s](const BoardReply &reply) {
        if (reply.error() == BoardReply::Error::Timeout) {
            probe(s);
            return;
        }
        // Something answered: more reads with the time-out the user works with.
        s.setTimeoutMs(m_userTimeoutMs);
        readMore(s);
    });
}

void LineCheck::readMore(Session &s) {
    if (m_reads++ >= kFigureReads) {
        end(s);
        return;
    }
    askVersion(s, [this, &s](const BoardReply &) { readMore(s); });
}

void LineCheck::scanNearby(Session &s) {
    if (m_candidates.isEmpty()) {
        m_figuresBeforeScan = s.board().diagnosis();
        for (int a = 1; a <= kScanReach; ++a)
            m_candidates.append(a);
        for (int a = m_address - kScanReach; a <= m_address + kScanReach; ++a) {
            if (a >= 1 && a <= 247 && !m_candidates.contains(a))
                m_candidates.append(a);
        }
        m_candidates.removeAll(m_address);
        m_countersBeforeScan = s.board().counters();
        s.setTimeoutMs(std::max(m_userTimeoutMs, kScanTimeoutMs));
    }
    if (m_next >= m_candidates.size()) {
        // Bytes that fit none of the scan's requests: a board answers slower than
        // the scan waits, while the next address is asked. Once more, waiting longer.
        const LinkCounters &now = s.board().counters();
        const bool bytesCame = now.late > m_countersBeforeScan.late ||
                               now.unmatched > m_countersBeforeScan.unmatched ||
                               now.crcErrors > m_countersBeforeScan.crcErrors;
        if (bytesCame && !m_slowScan) {
            m_slowScan = true;
            m_next = 0;
            s.setTimeoutMs(std::max(m_userTimeoutMs, kGrowingTimeoutsMs.back()));
            scanNearby(s);
            return;
        }
        s.board().setAddress(static_cast<std::uint8_t>(m_address));
        end(s);
        return;
    }
    const int address = m_candidates[m_next++];
    s.board().setAddress(static_cast<std::uint8_t>(address));
    askVersion(s, [this, &s, address](const BoardReply &reply) {
        if (reply.error() != BoardReply::Error::Timeout) {
            m_otherAddress = address;
            s.board().setAddress(static_cast<std::uint8_t>(m_address));
            end(s);
            return;
        }
        scanNearby(s);
    });
}

void LineCheck::end(Session &s) {
    // The address asked, whatever the scan left set.
    s.board().setAddress(static_cast<std::uint8_t>(m_address));
    s.setTimeoutMs(m_userTimeoutMs);
    if (m_done)
        m_done(result(s));
}

LineCheckResult LineCheck::result(Session &s) const {
    LineCheckResult r;
    r.address = m_address;
    r.portLost = m_portLost;
    r.version = m_version;
    r.versionValue = m_versionValue;
    LinkFigures &f = r.figures;
    f = m_candidates.isEmpty() ? s.board().diagnosis() : m_figuresBeforeScan;
    if (m_otherAddress >= 0) {
        f.otherAddress = m_otherAddress;
        f.verdict = LinkVerdict::OtherAddress;
    }
    // Refused before the port was tried (no such file, not a serial device), or
    // gone while in use.
    if ((m_openFailed && f.verdict != LinkVerdict::Permission) || m_portLost)
        f.verdict = LinkVerdict::PortMissing;
    r.sentence = diagnosisSentence(f, s.portName(), m_address);
    return r;
}

namespace {

class DiagnoseJob : public Job {
public:
    void run(Session &s) override {
        if (s.openPort()) {
            start(s);
            return;
        }
        // The port's own message is out; the verdict follows it.
        report(s, m_check.openFailed(s));
    }

protected:
    void start(Session &s) override {
        m_check.start(s, [this, &s](const LineCheckResult &r) {
            // A port lost in use has been said in its own words.
            if (!r.portLost)
                report(s, r);
        });
    }

private:
    void report(Session &s, const LineCheckResult &r) {
        const LinkFigures &f = r.figures;
        QJsonObject json{{"verdict", QLatin1String(verdictCode(f.verdict))},
                         {"sentence", r.sentence},
                         {"address", r.address}};
        if (f.medianAnswerMs >= 0)
            json.insert(QStringLiteral("answer_ms"), f.medianAnswerMs);
        if (f.suggestedTimeoutMs >= 0)
            json.insert(QStringLiteral("suggested_timeout_ms"), f.suggestedTimeoutMs);
        if (f.verdict == LinkVerdict::OtherAddress && f.otherAddress >= 0)
            json.insert(QStringLiteral("other_address"), f.otherAddress);
        json.insert(QStringLiteral("counters"), countersJson(s.board().counters()));
        s.console().result(
            QStringLiteral("%1: %2").arg(QLatin1String(verdictCode(f.verdict)), r.sentence), json);
        s.finish(verdictExitCode(f.verdict));
    }

    LineCheck m_check;
};

} // namespace

std::unique_ptr<Job> makeDiagnoseJob() { return std::make_unique<DiagnoseJob>(); }

} // namespace qvd::ctl
