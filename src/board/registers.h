// The board's register map, the indicator colours and the item texts of the
// mode boxes.
#pragma once

#include "protocol/codes.h"

#include <QStringList>
#include <cstdint>

namespace qvd {

// Indicator colours as 0xRRGGBB.
constexpr std::uint32_t kGrey = 0x808080;   // off, not yet read, or an awaited pulse length
constexpr std::uint32_t kLime = 0x00FF00;
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kSilver = 0xC0C0C0; // display group while its answer is awaited

// What a decoded bit or LED field does to its panel.
enum class Indicator { Grey, Lime, Red, Unchanged };

// The colour an indicator sets; Unchanged leaves the panel as it is and gives `current`.
constexpr std::uint32_t indicatorColour(Indicator indicator, std::uint32_t current) {
    switch (indicator) {
    case Indicator::Grey: return kGrey;
    case Indicator::Lime: return kLime;
    case Indicator::Red: return kRed;
    case Indicator::Unchanged: break;
    }
    return current;
}

constexpr int kDigitCount = 3;
constexpr int kLedCount = 8;
constexpr int kInputCount = 8;
constexpr int kDisplayMaximum = 1023; // ten number bits

// Items of the digit mode boxes; the item index is the digit's 2-bit mode.
const QStringList &digitModeItems(); // "Cyfra", "-----------", "Wygaś", "0-9"
// Items of the operating mode box; the item index is the mode read from register 100.
const QStringList &modeItems();      // "Mod Bus", "Odkurzacz", "Dozownik"

} // namespace qvd
