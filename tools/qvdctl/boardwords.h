// qvdctl's words for the board's values: one table each, for what it prints
// (text and JSON) and for what it accepts on the command line.
#pragma once

#include "board/boardvalues.h"

#include <QLatin1String>
#include <QStringList>

namespace qvd::ctl {

// "modbus", "vacuum", "dispenser"; "unknown" for a mode byte of 3 or more.
QLatin1String modeWord(OperatingMode mode);
// "figure", "dash", "blank", "raw".
QLatin1String digitModeWord(DigitMode mode);
// "off", "green", "red"; "unknown" for a field of 3.
QLatin1String ledWord(LedLight light);

// The words accepted for each operating mode, digit mode and LED state, by
// value: its word first, then the other names it is known by.
const QList<QStringList> &modeInputWords();
const QList<QStringList> &digitModeInputWords();
const QList<QStringList> &ledInputWords();

} // namespace qvd::ctl
