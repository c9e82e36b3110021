/*
 * Turns a display value into lit segments. The number is split into hundreds, tens and units, and
 * each digit's mode picks its figure, a dash or nothing. A hundreds part of 10 also sets the
 * leading one.
 */
#include "windows/sevensegment.h"

namespace qvd {

namespace {

constexpr std::array<std::uint8_t, 10> kFigures{
    SegmentA | SegmentB | SegmentC | SegmentD | SegmentE | SegmentF,            // 0
    SegmentB | SegmentC,                                                        // 1
    SegmentA | SegmentB | SegmentD | SegmentE | SegmentG,                       // 2
    SegmentA | SegmentB | SegmentC | SegmentD | SegmentG,                       // 3
    SegmentB | SegmentC | SegmentF | SegmentG,                                  // 4
    SegmentA | SegmentC | SegmentD | SegmentF | SegmentG,                       // 5
    SegmentA | SegmentC | SegmentD | SegmentE | SegmentF | SegmentG,            // 6
    SegmentA | SegmentB | SegmentC,                                             // 7
    SegmentA | SegmentB | SegmentC | SegmentD | SegmentE | SegmentF | SegmentG, // 8
    SegmentA | SegmentB | SegmentC | SegmentD | SegmentF | SegmentG,            // 9
};

// Dash and blank ignore the figure; figure and raw modes both draw it.
std::uint8_t digitSegments(int figure, DigitMode mode) {
    switch (mode) {
    case DigitMode::Dash: return SegmentG;
    case DigitMode::Blank: return 0;
    case DigitMode::Figure:
    case DigitMode::Raw: break;
    }
    return figureSegments(figure);
}

} // namespace

std::uint8_t figureSegments(int figure) {
    // Values outside 0-9, negatives included, give no segments instead of indexing past the table.
    return figure >= 0 && figure <= 9 ? kFigures[static_cast<std::size_t>(figure)] : 0;
}

DisplaySegments displaySegments(const DisplayValue &display) {
    const int number = display.number;
    // For 1023: hundreds is 10, tens (1023 - 1000) / 10 = 2, and units 3. The hundreds digit gets
    // 10 % 10 = 0, and leadingOne is set because the hundreds mode draws figures.
    const int hundreds = number / 100;
    const int tens = (number - 100 * hundreds) / 10;
    const int units = number - 100 * hundreds - 10 * tens;
    const bool figureOfHundreds =
        display.modes[0] == DigitMode::Figure || display.modes[0] == DigitMode::Raw;
    DisplaySegments out;
    out.leadingOne = figureOfHundreds && hundreds >= 10;
    out.digits = {digitSegments(hundreds % 10, display.modes[0]),
                  digitSegments(tens, display.modes[1]), digitSegments(units, display.modes[2])};
    return out;
}

} // namespace qvd
