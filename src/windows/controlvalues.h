// What the device groups' controls hold, as board values: the big number box
// and the digit mode boxes, the pulse and address boxes, the mode box. A text
// or an item that gives no value is the error the window reports.
#pragma once

#include "board/boardvalues.h"
#include "board/registers.h"
#include "protocol/error.h"

#include <QString>
#include <array>
#include <cstdint>

namespace qvd {

// The item indexes of Combo1cyfra, Combo2cyfra, Combo3cyfra; -1 is no item.
using DigitModeItems = std::array<int, kDigitCount>;

// The display group: the text (leading blanks allowed) must be a number
// 0-1023 and every digit must have a mode (Error::Kind::DisplayNumber,
// DigitMode otherwise). A text that is no number, a trailing blank included,
// is Error::Kind::Conversion.
Result<DisplayValue> displayOfControls(const QString &text, const DigitModeItems &items);

// A pulse box: the low 8 bits of its number, or the conversion's error (a
// negative number included).
Result<std::uint8_t> pulseOfBox(const QString &text);

// An address box: the same rule.
Result<std::uint8_t> addressOfBox(const QString &text);

// The mode box's item: the mode it names; no item is Error::Kind::OperatingMode.
Result<OperatingMode> modeOfItem(int item);

} // namespace qvd
