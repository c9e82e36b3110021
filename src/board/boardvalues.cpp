/*
 * Turns register values into text: a display number is split into hundreds, tens and units, then
 * either printed as plain figures or rendered digit by digit from each digit's mode, and the
 * firmware version byte is printed as a dotted version.
 */
#include "board/boardvalues.h"

namespace qvd {

namespace {

struct Parts {
    int hundreds;
    int tens;
    int units;
};

// Hundreds take everything above 99, so 1023 splits into 10, 2 and 3 and digits() gives "1023"; 5
// splits into 0, 0 and 5.
Parts partsOf(int number) {
    const int hundreds = number / 100;
    const int tens = (number - 100 * hundreds) / 10;
    return {hundreds, tens, number - 100 * hundreds - 10 * tens};
}

// Figure and Raw both fall through to the figure itself.
QString shownDigit(int value, DigitMode mode) {
    switch (mode) {
    case DigitMode::Dash: return QStringLiteral("-");
    case DigitMode::Blank: return QStringLiteral(" ");
    case DigitMode::Figure:
    case DigitMode::Raw: break;
    }
    return QString::number(value);
}

} // namespace

QString DisplayValue::digits() const {
    const Parts p = partsOf(number);
    return QString::number(p.hundreds) + QString::number(p.tens) + QString::number(p.units);
}

QString DisplayValue::shown() const {
    const Parts p = partsOf(number);
    return shownDigit(p.hundreds, modes[0]) + shownDigit(p.tens, modes[1]) +
           shownDigit(p.units, modes[2]);
}

OperatingMode FirmwareInfo::mode() const { return operatingMode(modeByte); }

QString FirmwareInfo::version() const {
    return QString::number(versionByte / 100) + u'.' + QString::number((versionByte % 100) / 10) +
           QString::number(versionByte % 10);
}

} // namespace qvd
