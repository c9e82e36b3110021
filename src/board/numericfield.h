// The rule every number box follows: which keys it takes, what leaving it does,
// and the text-to-number conversion its handlers use.
#pragma once

#include <QChar>
#include <QString>
#include <stdexcept>

namespace qvd {

// A text that is not a whole number. The application's exception handler adds
// the beep and "Port COM niedostępny" for this class.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Optional leading blanks, an optional sign, decimal digits, nothing else, within
// a signed 32-bit range. Throws ConvertError ("'abc' is not a valid integer value").
int toInt32(const QString &text);

// A typed character a number box lets through: carriage return, backspace, 0-9.
bool numericKeyAllowed(QChar c);

inline const QString kFieldDefault = QStringLiteral("1");      // every number box but one
inline const QString kNewAddressDefault = QStringLiteral("2"); // "Nowy adres" of the address dialog
constexpr int kFieldUpperBound = 255;

// The text a box holds after losing the focus: an empty text becomes
// `emptyDefault`; in a bounded box a number above 255 becomes "255" (the
// conversion may throw ConvertError). Any other text is kept as it is.
QString numericFieldExit(const QString &text, const QString &emptyDefault, bool bounded);

} // namespace qvd
