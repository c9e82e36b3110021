// The rule every number box follows: which keys it takes, what leaving it does,
// and the text-to-number conversion its handlers use.
#pragma once

#include "protocol/error.h"

#include <QChar>
#include <QString>

namespace qvd {

// Optional leading blanks, an optional sign, decimal digits, nothing else, within
// a signed 32-bit range. Anything else is Error::Kind::Conversion ("'abc' is not
// a valid integer value"), after which the window adds its beep and its box
// that the port is not available.
Result<int> toInt32(const QString &text);

// The number of a box that holds a count, a time or an address: as toInt32, and
// a negative number (which only a paste can bring) is the same conversion error.
Result<int> boxNumber(const QString &text);

// A typed character a number box lets through: carriage return, backspace, 0-9.
bool numericKeyAllowed(QChar c);

inline const QString kFieldDefault = QStringLiteral("1");      // every number box but one
inline const QString kNewAddressDefault = QStringLiteral("2"); // "Nowy adres" of the address dialog
constexpr int kFieldUpperBound = 255;

// The text a box holds after losing the focus: an empty text becomes
// `emptyDefault`; in a bounded box a number above 255 becomes "255" (a text that
// is no number there, a negative one included, is the conversion's error). Any other text is kept as it is.
Result<QString> numericFieldExit(const QString &text, const QString &emptyDefault, bool bounded);

} // namespace qvd
