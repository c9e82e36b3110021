// qvdctl diagnose: what is wrong with the line, in one verdict and one sentence.
// Its checks serve report as well.
#pragma once

#include "jobs.h"

#include "board/linkdiagnosis.h"
#include "board/decoding.h"
#include "link/modbuslink.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qvd::ctl {

std::unique_ptr<Job> makeDiagnoseJob();

// The sentence qvdctl prints for a verdict: what it means and what to do next.
QString diagnosisSentence(const LinkFigures &figures, const QString &port, int address);

// The exit status that goes with a verdict: 0 for ok, 3 for permission and
// port-missing, 1 otherwise.
ExitCode verdictExitCode(LinkVerdict verdict);

// What the checks found.
struct LineCheckResult {
    LinkFigures figures; // the verdict and the figures behind it
    QString sentence;    // diagnosisSentence() of them
    int address = 1;     // the address asked (--address)
    // The port failed during the checks: the run has ended with its message (exit 3).
    bool portLost = false;
    // Register 100 as the board at `address` last answered it.
    std::optional<VersionView> version;
    std::uint16_t versionValue = 0;
};

// The checks of diagnose on one session: register 100 with growing time-outs;
// then, with the one that worked (or the shortest), a few more reads for the
// figures; when nothing answered, the nearby addresses, and once more with the
// longest time-out when bytes came back that fit none of them.
class LineCheck {
public:
    using Done = std::function<void(const LineCheckResult &)>;

    // Runs the checks on the open port; `done` gets their result from the event loop.
    void start(Session &s, Done done);
    // The result for a port that could not be opened (the session has said why).
    LineCheckResult openFailed(Session &s);

private:
    void probe(Session &s);
    void readMore(Session &s);
    void scanNearby(Session &s);
    // Register 100 at the address now set; `next` gets the reply unless the port failed.
    void askVersion(Session &s, std::function<void(const BoardReply &)> next);
    void end(Session &s);
    LineCheckResult result(Session &s) const;

    Done m_done;
    int m_address = 1;
    int m_userTimeoutMs = 200;
    std::size_t m_step = 0;
    int m_reads = 0;
    QList<int> m_candidates;
    qsizetype m_next = 0;
    int m_otherAddress = -1;
    bool m_openFailed = false;
    bool m_portLost = false;
    LinkFigures m_figuresBeforeScan;
    LinkCounters m_countersBeforeScan;
    bool m_slowScan = false; // the nearby addresses asked again with the longest time-out
    std::optional<VersionView> m_version;
    std::uint16_t m_versionValue = 0;
};

} // namespace qvd::ctl
