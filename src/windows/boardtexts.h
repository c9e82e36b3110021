// The window's words for the board's values: the items of the mode boxes and
// why a value is not written.
#pragma once

#include "board/requests.h"
#include "protocol/error.h"

#include <QString>
#include <QStringList>

namespace qvd {

// Items of the digit mode boxes; the item index is the digit's 2-bit mode.
const QStringList &digitModeItems(); // "Cyfra", "-----------", "Wygaś", "0-9"
// Items of the operating mode box; the item index is the mode read from register 100.
const QStringList &modeItems(); // "Mod Bus", "Odkurzacz", "Dozownik"

// The error box's text for a value that must not be written (a display number,
// digit or operating mode error); any other error's own text.
QString encodeErrorText(const Error &error);

} // namespace qvd
