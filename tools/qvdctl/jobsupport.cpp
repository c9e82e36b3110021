/*
 * Shared helpers for the commands. They turn a choice word or a register number into a value, or
 * into a usage error that lists what is accepted. They also end a run in two shared ways: a
 * warning about a late answer, which is also recorded in the JSON result, and a NoAnswer finish
 * for an answer that cannot be read.
 */
#include "jobsupport.h"

#include "boardwords.h"

#include "board/linkdiagnosis.h"
#include "board/registers.h"
#include "board/requests.h"

namespace qvd::ctl {

// --- argument parsing ----------------------------------------------------

Result<int> parseChoice(const QString &text, const ValueWords &choices, const QString &what) {
    if (const std::optional<int> value = valueOfWord(choices, text))
        return *value;
    // The error lists each choice by its index and its first word, in the order of `choices`.
    QStringList names;
    for (qsizetype i = 0; i < choices.size(); ++i)
        names << QStringLiteral("%1 (%2)").arg(i).arg(choices[i].first());
    return usageError(QStringLiteral("%1 must be one of %2, not '%3'")
                          .arg(what, names.join(QLatin1String(", ")), text));
}

namespace {

bool isMapRegister(int reg) {
    // Accepts the contiguous run of registers from Display to DispenserPulse, plus Command.
    return (reg >= Register::Display && reg <= Register::DispenserPulse) ||
           reg == Register::Command;
}

} // namespace

Result<int> parseRegister(const QString &text) {
    const std::optional<qlonglong> reg = wholeNumber(text);
    if (!reg)
        return usageError(QStringLiteral("register '%1' is not valid: a register is a number of "
                                         "the board's register map, 1-9 or 100, in decimal or "
                                         "0x..; see qvdctl read --help")
                              .arg(text));
    // The upper bound is checked before narrowing to int, so a very large number cannot wrap into
    // the accepted range.
    if (*reg > 65535 || !isMapRegister(static_cast<int>(*reg)))
        return usageError(QStringLiteral("register %1 is not valid: it is not in the board's "
                                         "register map (1-9 and 100; see qvdctl read --help)")
                              .arg(*reg));
    return static_cast<int>(*reg);
}

// --- shared endings -----------------------------------------------------

void warnAnsweredLate(Session &s, std::uint8_t address, const QString &what, std::int64_t answerMs,
                      QJsonObject &json) {
    const int suggested = suggestedTimeoutMs(answerMs);
    s.console().error(QStringLiteral("warning: the board at address %1 carried out %2, but its "
                                     "answer came after %3 ms, later than the time-out of %4 ms; "
                                     "use --timeout %5")
                          .arg(address)
                          .arg(what)
                          .arg(answerMs)
                          .arg(s.timeoutMs())
                          .arg(suggested));
    // The late answer and the suggested time-out are also added to the caller's JSON object, so
    // --json output carries the same warning.
    json.insert(QStringLiteral("late_answer_ms"), qint64(answerMs));
    json.insert(QStringLiteral("suggested_timeout_ms"), suggested);
}

void cannotRead(Session &s, const Request &request) {
    s.finish(ExitCode::NoAnswer,
             QStringLiteral("the board's answer to the %1 cannot be read; is it a QVD board?")
                 .arg(describeRequest(request)));
}

} // namespace qvd::ctl
