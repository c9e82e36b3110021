// qvdctl diagnose: what is wrong with the line, in one verdict and one sentence.
// Its check (qvd::LineCheck) serves report as well.
#pragma once

#include "jobs.h"

#include "board/linecheck.h"
#include "board/linkdiagnosis.h"

#include <QString>
#include <functional>
#include <memory>

namespace qvd::ctl {

std::unique_ptr<Job> makeDiagnoseJob();

// The sentence qvdctl prints for a verdict: what it means and what to do next.
QString diagnosisSentence(const LinkFigures &figures, const QString &port, int address);

// The kind of line for --json ("pseudo-terminal", "uart", "usb-adapter",
// "network", "unknown").
QString lineKindCode(const LineTiming &line);
// For a USB adapter that holds bytes back longer than 1 ms: how to set its
// latency timer to 1 ms; empty otherwise.
QString adapterLatencyAdvice(const LineTiming &line);
// On a network bridge: `unaskedAnswers` answers came that no request of this
// run asked for, so another client uses the bridge.
QString secondClientSentence(quint64 unaskedAnswers);

// Over a network the answer times spread more than on a serial line: for a
// network port that answered, a time-out the slowest round trip measured fits
// in with half of it again to spare, rounded up to 100 ms and never below
// `userTimeoutMs` (the time-out the run works with); -1 when no answer was
// measured.
constexpr int kRoundTripMarginPercent = 50;
int roundTripTimeoutMs(const LinkFigures &figures, int userTimeoutMs);

// The figures diagnose reports for `port`, judged by `userTimeoutMs`: a
// network port that answered in time, with no late answer to go by, gets
// roundTripTimeoutMs() as its suggested time-out; no suggestion is shorter
// than `userTimeoutMs`.
LinkFigures diagnoseFigures(const LinkFigures &figures, const QString &port, int userTimeoutMs);

// The exit status that goes with a verdict: 0 for ok, 3 for permission, port-busy and
// port-missing, 1 otherwise.
ExitCode verdictExitCode(LinkVerdict verdict);

// The line check's result for a port that could not be opened: the board
// session's verdict, or port-busy when another qvdctl holds the port's lock;
// port-busy names the holder where a lock file tells it.
LineCheckResult openFailedCheck(Session &s);

// Starts the line check (qvd::LineCheck) on the open port of `s`, judged by
// --timeout or else qvdctl's default time-out, as every other command; `done` gets its result unless the
// run has ended meanwhile. A port lost during the check ends the run with the
// port's message (exit 3) before `done` sees it. Owned by `s`.
LineCheck *startLineCheck(Session &s, std::function<void(const LineCheckResult &)> done);

} // namespace qvd::ctl
