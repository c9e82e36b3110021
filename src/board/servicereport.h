// The service report: one text file with what a technician's support needs to
// see of a run, written whole or not at all.
#pragma once

#include "board/answertimes.h"
#include "board/boardvalues.h"
#include "board/linkdiagnosis.h"
#include "board/tracelog.h"
#include "protocol/exchange.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace qvd {

struct ServiceReport {
    static constexpr qsizetype kTraceLines = 1000;

    QDateTime writtenAt; // now when not set; written in UTC
    QString toolVersion;
    QString port;
    QString portDevice; // the adapter's name, where known
    int address = -1;
    std::optional<FirmwareInfo> firmware; // register 100, when read
    // The caller's name for the firmware's mode, in its own words; a mode
    // without a name is written as "unknown" with its byte.
    QString modeName;
    LinkCounters counters;
    LinkFigures figures;
    QString verdictSentence;       // in the language of the caller
    AnswerTimeFigures answerTimes; // of the last ten minutes
    QStringList traceLines;        // time-stamped, oldest first

    QString text() const;
};

} // namespace qvd
