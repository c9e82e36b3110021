#include "board/requests.h"

#include "board/numericfield.h"

namespace qvd {

Result<std::uint16_t> displayValue(const QString &text, const DigitModes &modes) {
    // Leading blanks only: "12 " (a blanked units digit) is no number.
    const Result<int> converted = toInt32(text);
    if (!converted)
        return converted.error();
    const int number = converted.value();
    if (number < 0 || number > kDisplayMaximum)
        return Error{Error::Kind::DisplayNumber,
                     QStringLiteral("display number %1 is not 0-1023").arg(number)};
    unsigned value = static_cast<unsigned>(number);
    for (int digit = 0; digit < kDigitCount; ++digit) {
        const int mode = modes[static_cast<std::size_t>(digit)];
        if (mode < 0 || mode >= kDigitModeCount)
            return Error{Error::Kind::DigitMode,
                         QStringLiteral("digit %1 has no mode").arg(digit + 1)};
        value |= static_cast<unsigned>(mode) << (10 + 2 * digit);
    }
    return static_cast<std::uint16_t>(value);
}

std::uint16_t ledValue(const LedState &leds) {
    unsigned value = 0;
    for (int led = 0; led < kLedCount; ++led)
        value |= (leds[static_cast<std::size_t>(led)] & 3U) << (2 * led);
    return static_cast<std::uint16_t>(value);
}

std::uint16_t outputsValue(std::uint8_t outputPK1, std::uint8_t outputPK2) {
    return static_cast<std::uint16_t>((outputPK1 == 1 ? 1 : 0) | (outputPK2 == 1 ? 2 : 0));
}

Result<std::uint16_t> pulseValue(const QString &text) {
    const Result<int> number = boxNumber(text);
    if (!number)
        return number.error();
    return static_cast<std::uint16_t>(number.value() & 0xFF);
}

Result<std::uint16_t> modeCommand(int itemIndex) {
    if (itemIndex < 0 || itemIndex >= kModeCount)
        return Error{Error::Kind::OperatingMode, QStringLiteral("no operating mode chosen")};
    return static_cast<std::uint16_t>(itemIndex * 4);
}

Result<std::uint8_t> addressFromText(const QString &text) {
    const Result<int> number = boxNumber(text);
    if (!number)
        return number.error();
    return static_cast<std::uint8_t>(number.value() & 0xFF);
}

std::uint8_t nextLedCount(std::uint8_t count) {
    const int next = count + 1;
    return static_cast<std::uint8_t>(next >= 3 ? 0 : next);
}

} // namespace qvd
