/*
 * Builds the report as plain text lines: what was run and where, the link counters, the diagnosis,
 * the answer-time figures with a per-minute table, then the trace. Empty sections are separated by
 * blank lines, and a missing value is written as "-".
 */
#include "board/servicereport.h"

#include <QDateTime>

namespace qvd {

namespace {
QString orDash(const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; }
// No firmware read gives "-"; a firmware without a name from the caller gives "unknown" with its
// raw mode byte.
QString modeLine(const std::optional<FirmwareInfo> &firmware, const QString &name) {
    if (!firmware)
        return QStringLiteral("-");
    if (!name.isEmpty())
        return name;
    return QStringLiteral("unknown (%1)").arg(firmware->modeByte);
}
// A negative time means none was measured.
QString msOrDash(int ms) { return ms < 0 ? QStringLiteral("-") : QStringLiteral("%1 ms").arg(ms); }

QStringList answerTimeLines(const AnswerTimeFigures &f) {
    // The span in whole minutes, by integer division of the two AnswerTimes constants; the same
    // number heads the summary and the slowest-late line.
    const int spanMin = static_cast<int>(AnswerTimes::kSpan / AnswerTimes::kMinute);
    QStringList out;
    out << QStringLiteral("answer times of the last %1 min: %2 answered in time, %3 timed out "
                          "(%4 of them answered late), %5 damaged")
               .arg(spanMin)
               .arg(f.answered)
               .arg(f.timedOut)
               .arg(f.late)
               .arg(f.damaged)
        << QStringLiteral("answer time median: %1").arg(msOrDash(f.medianMs))
        << QStringLiteral("answer time 95th percentile: %1").arg(msOrDash(f.percentile95Ms))
        << QStringLiteral("slowest answer in time: %1").arg(msOrDash(f.slowestMs))
        << QStringLiteral("slowest late answer in %1 min: %2")
               .arg(spanMin)
               .arg(msOrDash(f.slowestLateMs));
    // With no per-minute figures, the table is left out and one line stands in its place.
    if (f.minutes.empty()) {
        out << QStringLiteral("per minute: -");
        return out;
    }
    out << QStringLiteral("per minute (answered in time, median, time-outs, late, damaged):");
    const int count = static_cast<int>(f.minutes.size());
    // The minutes come oldest first: with 10 entries, i 0 is labelled "10-9 min ago" and i 9 "1-0
    // min ago"; the first number is padded to a width of two.
    for (int i = 0; i < count; ++i) {
        const MinuteFigures &m = f.minutes[static_cast<std::size_t>(i)];
        out << QStringLiteral("  %1-%2 min ago: %3, %4, %5, %6, %7")
                   .arg(count - i, 2)
                   .arg(count - i - 1)
                   .arg(m.answered)
                   .arg(msOrDash(m.medianMs))
                   .arg(m.timedOut)
                   .arg(m.late)
                   .arg(m.damaged);
    }
    return out;
}
} // namespace

QString ServiceReport::text() const {
    QStringList out;
    // An unset writtenAt takes the current time; either way the time is written in UTC as ISO text
    // with milliseconds. A negative address or no firmware prints "-", and each empty QString
    // makes a blank line between sections.
    out << QStringLiteral("qvd-service report")
        << QStringLiteral("written: %1")
               .arg((writtenAt.isValid() ? writtenAt : QDateTime::currentDateTimeUtc())
                        .toUTC()
                        .toString(Qt::ISODateWithMs))
        << QStringLiteral("tool version: %1").arg(orDash(toolVersion))
        << QStringLiteral("port: %1").arg(orDash(port))
        << QStringLiteral("port device: %1").arg(orDash(portDevice))
        << QStringLiteral("board address: %1")
               .arg(address < 0 ? QStringLiteral("-") : QString::number(address))
        << QStringLiteral("firmware version: %1")
               .arg(firmware ? firmware->version() : QStringLiteral("-"))
        << QStringLiteral("mode: %1").arg(modeLine(firmware, modeName)) << QString()
        << QStringLiteral("requests: %1").arg(counters.requests)
        << QStringLiteral("answers: %1").arg(counters.answers)
        << QStringLiteral("time-outs: %1").arg(counters.timeouts)
        << QStringLiteral("late answers: %1").arg(counters.late)
        << QStringLiteral("CRC errors: %1").arg(counters.crcErrors)
        << QStringLiteral("unmatched: %1").arg(counters.unmatched)
        << QStringLiteral("dropped: %1").arg(counters.dropped) << QString()
        << QStringLiteral("verdict: %1").arg(QLatin1String(verdictCode(figures.verdict)))
        << QStringLiteral("median answer time: %1").arg(msOrDash(figures.medianAnswerMs))
        << QStringLiteral("slowest late answer: %1").arg(msOrDash(figures.lateAnswerMs))
        << QStringLiteral("suggested time-out: %1").arg(msOrDash(figures.suggestedTimeoutMs))
        << verdictSentence << QString();
    // The trace heading counts the lines actually given, which need not be kTraceLines.
    out << answerTimeLines(answerTimes) << QString()
        << QStringLiteral("trace (last %1 lines):").arg(traceLines.size());
    out << traceLines;
    // Lines are joined with newlines, and one more newline ends the last line.
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace qvd
