// The window's words for the board's values: the items of the mode boxes,
// why a value is not written, and why a saved file was not.
#pragma once

#include "board/boardvalues.h"
#include "board/requests.h"
#include "board/wholefile.h"
#include "protocol/error.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace qvd {

// Items of the digit mode boxes; the item index is the digit's 2-bit mode.
QStringList digitModeItems(); // "Cyfra", "-----------", "Wygaś", "0-9"
// Items of the operating mode box; the item index is the mode read from register 100.
QStringList modeItems(); // "Mod Bus", "Odkurzacz", "Dozownik"

// The item of a digit mode box that shows `mode`.
constexpr int digitModeItem(DigitMode mode) { return static_cast<int>(mode); }
// The item of the operating mode box that shows `mode`; -1 (no item) for an unknown one.
constexpr int modeItem(OperatingMode mode) {
    return mode == OperatingMode::Unknown ? -1 : static_cast<int>(mode);
}

// The error box's text for a value that must not be written (a display number,
// digit or operating mode error); any other error's own text.
QString encodeErrorText(const Error &error);

// Why a report or trace file was not saved, the system's cause included.
QString writeFailureText(const WriteFailure &failure);

// The board carried out a command, but its answer came `answerMs` after it,
// past the response time-out `timeoutMs`: the time-out it would fit in.
QString lateCommandText(std::int64_t answerMs, std::int64_t timeoutMs, int suggestedMs);

} // namespace qvd
