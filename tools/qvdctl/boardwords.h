// qvdctl's words for the board's values: one table for each kind of value,
// used for what it prints (text, JSON and the shell completion alike) and for
// what it accepts on the command line.
#pragma once

#include "board/boardvalues.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace qvd::ctl {

// The words of one kind of value, by value (the index is the value): the one
// English word qvdctl prints first, then the other words it accepts for the
// same value: the service window's names in Polish and English, Polish words
// and the words earlier versions of qvdctl used.
using ValueWords = QList<QStringList>;

const ValueWords &operatingModeWords(); // modbus, vacuum, dispenser
const ValueWords &digitModeWords();     // figure, dash, blank, raw
const ValueWords &ledWords();           // off, green, red
const ValueWords &switchWords();        // off, on: the outputs and the inputs
const ValueWords &pulseWords();         // vacuum, dispenser (registers 8, 9)

// The printed words: "unknown" for an operating mode byte of 3 or more and
// for an LED field of 3, which qvdctl never writes.
QString modeWord(OperatingMode mode);
QString digitModeWord(DigitMode mode);
QString ledWord(LedLight light);
QString switchWord(bool on);

// The value that `text` names in `words`: one of its words, in any case and
// with or without the Polish letters' marks ("Wygaś", "wygas"), or the value
// itself as a number (decimal or 0x..). Blanks around it do not count.
std::optional<int> valueOfWord(const ValueWords &words, const QString &text);

} // namespace qvd::ctl
