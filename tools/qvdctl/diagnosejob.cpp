/*
 * Turns a line check's figures into the diagnose command's verdict: a sentence, a JSON result and
 * an exit code. DiagnoseJob::run switches failure objects off and opens the port. If that fails,
 * openFailedCheck() gives the verdict at once; otherwise startLineCheck() runs a LineCheck and
 * calls back when it finishes. report() then adjusts the figures with diagnoseFigures(), words
 * them with diagnosisSentence(), adds the network, second-client and adapter advice, and ends the
 * session with verdictExitCode(). An address-change note steers which address the check tries
 * first and how silence is worded.
 */
#include "diagnosejob.h"

#include "addresschangenote.h"
#include "networkwords.h"
#include "session.h"

#include "board/port.h"
#include "words/linksentences.h"

#include <QDateTime>
#include <QJsonObject>
#include <algorithm>

namespace qvd::ctl {

using words::LinkSentence;

// The changed addresses are filled in only when startLineCheck() found a note for the asked
// address and the board gave no firmware answer, so the set-address wordings appear only then.
QString diagnosisSentence(const LinkFigures &f, const QString &port, int address) {
    // The sentences the window says too come from the shared words; the
    // advice that names qvdctl's commands and options is qvdctl's own.
    const auto shared = [&](LinkSentence which) {
        return words::linkSentence(which, f, port, address);
    };
    switch (f.verdict) {
    case LinkVerdict::Ok: {
        QString sentence = shared(LinkSentence::BoardAnswers);
        if (isNetworkPortName(port) && f.suggestedTimeoutMs >= 0)
            sentence += QStringLiteral(" Over the network the slowest answer took %1 ms: use "
                                       "--timeout %2 (in the window, set the time-out to %2 ms) "
                                       "to leave room for slower moments.")
                            .arg(f.slowestAnswerMs)
                            .arg(f.suggestedTimeoutMs);
        return sentence;
    }
    case LinkVerdict::NoAnswer:
    case LinkVerdict::Unknown:
        // Example: a note says 5 was changed to 7, address 5 is asked and neither address answers.
        // The sentence names both 5 and 7 and says neither answers.
        if (f.changedToAddress >= 0 && address == f.changedFromAddress)
            return QStringLiteral(
                       "Nothing comes back from address %1 on %2. The board there was recently "
                       "given address %3 (qvdctl set-address), but nothing comes back from "
                       "address %3 either: check that this is the adapter's port (qvdctl ports), "
                       "the wiring (A and B may be swapped) and that the board is powered.")
                .arg(address)
                .arg(port)
                .arg(f.changedToAddress);
        if (f.changedToAddress >= 0 && address == f.changedToAddress)
            return QStringLiteral(
                       "Nothing comes back from address %1 on %2, which the board at address %3 "
                       "was recently given (qvdctl set-address), nor from address %3: check that "
                       "this is the adapter's port (qvdctl ports), the wiring (A and B may be "
                       "swapped) and that the board is powered.")
                .arg(address)
                .arg(port)
                .arg(f.changedFromAddress);
        return shared(LinkSentence::NothingComesBack) +
               QStringLiteral(" Check that this is the adapter's port (qvdctl ports), the wiring "
                              "(A and B may be swapped), that the board is powered, and its "
                              "address (qvdctl scan).");
    case LinkVerdict::OtherAddress:
        // Example: a note for 5 to 7, address 5 asked, and the board answers at 7: the advice is
        // "Use --address 7."
        if (f.changedToAddress >= 0 && address == f.changedFromAddress &&
            f.otherAddress == f.changedToAddress)
            return QStringLiteral("No board answers at address %1: it was recently given address "
                                  "%2 (qvdctl set-address) and answers there. Use --address %2.")
                .arg(address)
                .arg(f.otherAddress);
        // The reverse case: address 7 is asked but the board still answers at 5. The change did
        // not take, so both the old address and repeating set-address are offered.
        if (f.changedToAddress >= 0 && address == f.changedToAddress &&
            f.otherAddress == f.changedFromAddress)
            return QStringLiteral("No board answers at address %1, which the board was recently "
                                  "given (qvdctl set-address), but it answers at its old address "
                                  "%2: it did not take the change. Use --address %2, or give it "
                                  "the address again (qvdctl --address %2 set-address %1).")
                .arg(address)
                .arg(f.otherAddress);
        return shared(LinkSentence::OtherAddressAnswers) +
               QStringLiteral(" Use --address %1 (or change the board's address).")
                   .arg(f.otherAddress);
    case LinkVerdict::LateAnswers:
        return shared(LinkSentence::AnswersLate) +
               QStringLiteral(" Use --timeout %1 (in the window, set the time-out to %1 ms).")
                   .arg(f.suggestedTimeoutMs);
    case LinkVerdict::DamagedAnswers:
        return shared(LinkSentence::AnswersDamaged) + QLatin1Char(' ') +
               shared(LinkSentence::CheckAgainstNoise);
    case LinkVerdict::AnswersLost:
        return shared(LinkSentence::AnswersLost) + QLatin1Char(' ') +
               shared(LinkSentence::CheckForLostAnswers);
    case LinkVerdict::PortBusy:
        return shared(LinkSentence::PortHeld) +
               QStringLiteral(" Close that program (a terminal program, another qvdctl or the "
                              "service window), then try again.");
    case LinkVerdict::Echo:
        return shared(LinkSentence::FramesEchoed) + QLatin1Char(' ') +
               shared(LinkSentence::SwitchEchoOff);
    case LinkVerdict::Permission:
        return shared(LinkSentence::PortNotPermitted) +
               QStringLiteral(" Join its group (sudo usermod -aG dialout $USER), then log out and "
                              "in again.");
    case LinkVerdict::PortMissing:
        return QStringLiteral("Port %1 cannot be had: it is not there (unplugged, or another "
                              "name; qvdctl ports lists them) or another program holds it.")
            .arg(port);
    }
    // Reached only for a verdict outside the cases above: an empty sentence.
    return {};
}

// The plural follows the count: 1 gives "1 answer came", and 3 gives "3 answers came".
QString secondClientSentence(quint64 unaskedAnswers) {
    return QStringLiteral("%1 answer%2 came that this tool did not ask for: another client "
                          "seems to use the same bridge, and its answers can be taken for this "
                          "tool's. Give a bridge one client only: close the other program, or "
                          "give it a bridge of its own.")
        .arg(unaskedAnswers)
        .arg(unaskedAnswers == 1 ? QString() : QStringLiteral("s"));
}

// Takes the slower of the slowest and the late answer and adds kRoundTripMarginPercent of it,
// rounded up to a whole ms. The total is then rounded up to a multiple of 100 ms and never falls
// below the user's time-out. Example: a padded 345 ms becomes 400, and with --timeout 1000 the
// result is 1000.
int roundTripTimeoutMs(const LinkFigures &f, int userTimeoutMs) {
    const int slowest = std::max(f.slowestAnswerMs, f.lateAnswerMs);
    // Neither figure is known (both negative): no suggestion.
    if (slowest < 0)
        return -1;
    const int withMargin = slowest + (slowest * kRoundTripMarginPercent + 99) / 100;
    return std::max(userTimeoutMs, (withMargin + 99) / 100 * 100);
}

LinkFigures diagnoseFigures(const LinkFigures &figures, const QString &port, int userTimeoutMs) {
    LinkFigures f = figures;
    // Only an Ok verdict on a network port without a suggestion from the check gets one computed
    // here; other verdicts keep the check's.
    if (isNetworkPortName(port) && f.verdict == LinkVerdict::Ok && f.suggestedTimeoutMs < 0)
        f.suggestedTimeoutMs = roundTripTimeoutMs(f, userTimeoutMs);
    // Less than the time-out the user already has would be no advice.
    if (f.suggestedTimeoutMs >= 0)
        f.suggestedTimeoutMs = std::max(f.suggestedTimeoutMs, userTimeoutMs);
    return f;
}

// Ok maps to Done and the three port verdicts to PortError. Every other verdict, OtherAddress and
// LateAnswers included, maps to NoAnswer.
ExitCode verdictExitCode(LinkVerdict verdict) {
    switch (verdict) {
    case LinkVerdict::Ok: return ExitCode::Done;
    case LinkVerdict::Permission:
    case LinkVerdict::PortBusy:
    case LinkVerdict::PortMissing: return ExitCode::PortError;
    default: return ExitCode::NoAnswer;
    }
}

LineCheckResult openFailedCheck(Session &s) {
    LineCheckResult r = LineCheck::openFailed(s.board());
    // The session's own busy flag overrides whatever openFailed() concluded.
    if (s.portBusy())
        r.figures.verdict = LinkVerdict::PortBusy;
    // The holder's pid is added for any busy verdict, whether openFailed() or the session set it.
    if (r.figures.verdict == LinkVerdict::PortBusy)
        r.figures.holderPid = s.portHolderPid();
    return r;
}

// The LineCheck is parented to the session and started at once, and the running check is returned.
// When the check finishes, `done` is skipped if the session has already finished, except for a
// port lost in use.
LineCheck *startLineCheck(Session &s, std::function<void(const LineCheckResult &)> done) {
    // The time-out every other command of the run would wait (--timeout or its default).
    auto *check = new LineCheck(s.board(), s.options().timeoutMs, &s);
    // A board just given another address is looked for there first.
    const std::optional<AddressChangeNote> note =
        addressChangeNote(s.portName(), QDateTime::currentDateTime());
    const int asked = s.board().address();
    // Example: a note for 5 to 7 with address 5 asked makes the check try 7 first when 5 is
    // silent; asking 7 makes it try 5 first.
    if (note && note->from == asked)
        check->askFirstWhenSilent(note->to);
    else if (note && note->to == asked)
        check->askFirstWhenSilent(note->from);
    QObject::connect(check, &LineCheck::finished, &s, [&s, check, note, done = std::move(done)] {
        LineCheckResult r = check->result();
        // A note counts only when the address the check settled on is one of its two addresses.
        if (note && (note->from == r.address || note->to == r.address)) {
            if (r.firmware) {
                // The board answers where it was asked: the change is done with.
                dropAddressChangeNote(s.portName());
            } else {
                // With no firmware answer the change goes into the figures, so diagnosisSentence()
                // can word it.
                r.figures.changedFromAddress = note->from;
                r.figures.changedToAddress = note->to;
            }
        }
        // A network port never reached is as good as missing: a verdict, with
        // the network's cause in its sentence.
        if (r.portLost && isConnectFailure(s.board().networkFailure())) {
            LineCheckResult missing = r;
            missing.portLost = false;
            // The result becomes PortMissing with portLost cleared, so the job reports a verdict
            // instead of a lost port.
            missing.figures.verdict = LinkVerdict::PortMissing;
            if (!s.finished())
                done(missing);
            return;
        }
        // A port lost in use is said in its own words (exit 3).
        if (r.portLost) {
            // The session fails with the port's error. done still gets the result, which
            // DiagnoseJob's callback skips because portLost is set.
            if (!s.finished())
                s.failPort(r.portError);
            done(r);
            return;
        }
        if (!s.finished())
            done(r);
    });
    check->start();
    return check;
}

namespace {

class DiagnoseJob : public Job {
public:
    void run(Session &s) override {
        // Off, so that a failure object from openPort() waits and the verdict result below
        // replaces it.
        s.console().setFailureObjects(false);
        if (s.openPort()) {
            start(s);
            return;
        }
        // The port's own message is out; the verdict follows it.
        report(s, openFailedCheck(s));
    }

protected:
    void start(Session &s) override {
        startLineCheck(s, [this, &s](const LineCheckResult &r) {
            // A lost port has already failed the session in startLineCheck(), so no verdict
            // follows.
            if (!r.portLost)
                report(s, r);
        });
    }

private:
    void report(Session &s, const LineCheckResult &r) {
        const LinkFigures f = diagnoseFigures(r.figures, s.portName(), s.options().timeoutMs);
        const NetworkFailure network = s.board().networkFailure();
        QString sentence = diagnosisSentence(f, s.portName(), r.address);
        // A network port that could not be connected gets the network's own cause instead of the
        // shared missing-port sentence, with a capital first letter and a full stop added.
        if (f.verdict == LinkVerdict::PortMissing && isConnectFailure(network)) {
            sentence = networkFailureText(network, s.portName(), s.board().portError());
            sentence[0] = sentence[0].toUpper();
            sentence += QLatin1Char('.');
        }
        // On a bridge, answers nobody here asked for are another client's.
        const quint64 unasked = isNetworkPortName(s.portName()) ? s.board().unaskedAnswers() : 0;
        if (unasked > 0)
            sentence = secondClientSentence(unasked) + QLatin1Char(' ') + sentence;
        QJsonObject json{{"verdict", QLatin1String(verdictCode(f.verdict))},
                         {"sentence", sentence},
                         {"address", r.address}};
        // Figures below zero are unknown and are left out of the object.
        if (f.medianAnswerMs >= 0)
            json.insert(QStringLiteral("answer_ms"), f.medianAnswerMs);
        if (f.slowestAnswerMs >= 0)
            json.insert(QStringLiteral("slowest_answer_ms"), f.slowestAnswerMs);
        if (f.suggestedTimeoutMs >= 0)
            json.insert(QStringLiteral("suggested_timeout_ms"), f.suggestedTimeoutMs);
        if (f.verdict == LinkVerdict::OtherAddress && f.otherAddress >= 0)
            json.insert(QStringLiteral("other_address"), f.otherAddress);
        if (f.verdict == LinkVerdict::AnswersLost)
            json.insert(QStringLiteral("answered_share"), f.answeredShare());
        if (f.verdict == LinkVerdict::PortBusy && f.holderPid > 0)
            json.insert(QStringLiteral("holder_pid"), f.holderPid);
        const LineTiming line = s.board().lineTiming();
        json.insert(QStringLiteral("line"), lineKindCode(line));
        if (line.latencyTimerMs >= 0)
            json.insert(QStringLiteral("latency_timer_ms"), line.latencyTimerMs);
        // The adapter advice is appended to the text, and "sentence" is written again so that the
        // JSON carries it too.
        if (const QString advice = adapterLatencyAdvice(line); !advice.isEmpty()) {
            sentence += QLatin1Char(' ') + advice;
            json.insert(QStringLiteral("sentence"), sentence);
        }
        if (unasked > 0)
            json.insert(QStringLiteral("unasked_answers"), qint64(unasked));
        json.insert(QStringLiteral("counters"), countersJson(s.board().counters()));
        // Text mode prints "code: sentence"; JSON mode prints the object on one line.
        s.console().result(
            QStringLiteral("%1: %2").arg(QLatin1String(verdictCode(f.verdict)), sentence), json);
        // The exit code follows the verdict, so an Ok check ends the run as Done.
        s.finish(verdictExitCode(f.verdict));
    }
};

} // namespace

std::unique_ptr<Job> makeDiagnoseJob() { return std::make_unique<DiagnoseJob>(); }

// Unknown, and any value outside the listed kinds, gives "unknown".
QString lineKindCode(const LineTiming &line) {
    switch (line.kind) {
    case LineTiming::Kind::PseudoTerminal: return QStringLiteral("pseudo-terminal");
    case LineTiming::Kind::BuiltInUart: return QStringLiteral("uart");
    case LineTiming::Kind::UsbAdapter: return QStringLiteral("usb-adapter");
    case LineTiming::Kind::Network: return QStringLiteral("network");
    case LineTiming::Kind::Unknown: break;
    }
    return QStringLiteral("unknown");
}

QString adapterLatencyAdvice(const LineTiming &line) {
    // Only a USB adapter whose latency timer is above 1 ms gets advice. For example, 16 ms gives
    // the sentence, while 1 ms or an unknown -1 gives an empty string.
    if (line.kind != LineTiming::Kind::UsbAdapter || line.latencyTimerMs <= 1)
        return {};
    return QStringLiteral("The adapter holds bytes back for up to %1 ms, which makes a firmware "
                          "update several times slower: set it to 1 ms with "
                          "'echo 1 | sudo tee %2' (for good: the udev rule in the README).")
        .arg(line.latencyTimerMs)
        .arg(line.latencyTimerPath);
}

} // namespace qvd::ctl
