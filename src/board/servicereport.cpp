#include "board/servicereport.h"

#include <QDateTime>

namespace qvd {

namespace {
QString orDash(const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; }
QString msOrDash(int ms) { return ms < 0 ? QStringLiteral("-") : QStringLiteral("%1 ms").arg(ms); }
} // namespace

QString ServiceReport::text() const {
    QStringList out;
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
        << QStringLiteral("firmware version: %1").arg(orDash(firmwareVersion))
        << QStringLiteral("mode: %1").arg(orDash(mode)) << QString()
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
        << verdictSentence << QString()
        << QStringLiteral("trace (last %1 lines):").arg(traceLines.size());
    out << traceLines;
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace qvd
