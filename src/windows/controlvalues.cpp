/*
 * Turns what the device groups' controls hold into board values: the display number with each
 * digit's mode item, the low byte of a pulse or address box, and the mode box's item. Each
 * function returns the Error the window reports in place of a value.
 */
#include "windows/controlvalues.h"

#include "windows/numericfield.h"

namespace qvd {

Result<DisplayValue> displayOfControls(const QString &text, const DigitModeItems &items) {
    // Leading blanks only: "12 " (a blanked units digit) is no number.
    const Result<int> converted = toInt32(text);
    if (!converted)
        return converted.error();
    const int number = converted.value();
    // The range is checked before the narrowing cast, so the 16-bit number is never cut.
    if (number < 0 || number > kDisplayMaximum)
        return Error{Error::Kind::DisplayNumber,
                     QStringLiteral("display number %1 is not 0-1023").arg(number)};
    DisplayValue display;
    display.number = static_cast<std::uint16_t>(number);
    for (std::size_t digit = 0; digit < kDigitCount; ++digit) {
        const int item = items[digit];
        // An item -1 (typed text that is no item) or past the last mode stops at the first such
        // digit, numbered from 1 in the message.
        if (item < 0 || item >= kDigitModeCount)
            return Error{Error::Kind::DigitMode,
                         QStringLiteral("digit %1 has no mode").arg(digit + 1)};
        display.modes[digit] = digitMode(static_cast<unsigned>(item));
    }
    return display;
}

Result<std::uint8_t> pulseOfBox(const QString &text) {
    const Result<int> number = boxNumber(text);
    if (!number)
        return number.error();
    // Only the low 8 bits are kept: 300 becomes 44 (300 & 0xFF).
    return static_cast<std::uint8_t>(number.value() & 0xFF);
}

Result<std::uint8_t> addressOfBox(const QString &text) { return pulseOfBox(text); }

Result<OperatingMode> modeOfItem(int item) {
    // -1 (no item) or an index past the known modes is the error.
    if (item < 0 || item >= kModeCount)
        return Error{Error::Kind::OperatingMode, QStringLiteral("no operating mode chosen")};
    return operatingMode(static_cast<std::uint8_t>(item));
}

} // namespace qvd
