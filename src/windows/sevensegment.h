// Which segments of the board's three seven-segment digits are lit for a value
// of register 1: the figures of the number's parts, each digit's mode applied.
//
// The board's rule, as the tool knows it:
// - The number (bits 0-9, 0-1023) is cut into hundreds = N div 100, tens and
//   units, as the board's decoding does; the hundreds digit shows the
//   hundreds, the tens digit the tens, the units digit the units.
// - Numbers above 999 keep that cut: the hundreds part is 10, which the tool
//   shows as "10" before the tens and units ("1023"). One digit cannot draw
//   it, so the figure 0 is drawn in the hundreds digit and a "1" (segments b
//   and c) stands before it, outside the three digits. A dash or a blank mode
//   of the hundreds digit covers both, as it covers the text.
// - Mode 0 (figure) draws the figure; mode 1 (dash) lights the middle segment
//   g only; mode 2 (blank) lights nothing.
// - Mode 3 ("0-9", raw) is passed to the board as it is; what the board makes
//   of it beyond the figure is not in the register map, so the digit draws
//   its figure, as the tool's text of the display (DisplayValue::shown) does.
#pragma once

#include "board/boardvalues.h"
#include "board/registers.h"

#include <array>
#include <cstdint>

namespace qvd {

// One bit per segment: a (top), b (top right), c (bottom right), d (bottom),
// e (bottom left), f (top left), g (middle).
enum Segment : std::uint8_t {
    SegmentA = 1U << 0,
    SegmentB = 1U << 1,
    SegmentC = 1U << 2,
    SegmentD = 1U << 3,
    SegmentE = 1U << 4,
    SegmentF = 1U << 5,
    SegmentG = 1U << 6,
};

// The segments of a figure 0-9; of any other value, none.
std::uint8_t figureSegments(int figure);

struct DisplaySegments {
    std::array<std::uint8_t, kDigitCount> digits{}; // hundreds, tens, units
    bool leadingOne = false; // the "1" of a hundreds part of 10, before the hundreds digit

    bool operator==(const DisplaySegments &) const = default;
};

DisplaySegments displaySegments(const DisplayValue &display);

} // namespace qvd
