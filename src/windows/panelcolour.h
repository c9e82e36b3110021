// Colours of indicator panels and number boxes, set and read back exactly.
#pragma once

#include "board/boardvalues.h"

#include <cstdint>

class QWidget;

namespace qvd {

// Indicator colours as 0xRRGGBB.
constexpr std::uint32_t kGrey = 0x808080; // off, not yet read, or an awaited pulse length
constexpr std::uint32_t kLime = 0x00FF00;
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kSilver = 0xC0C0C0; // display group while its answer is awaited

// The colour of an LED's panel: off grey, green lime, red red; Unchanged
// leaves the panel as it is and gives `current`.
constexpr std::uint32_t ledColour(LedLight light, std::uint32_t current) {
    switch (light) {
    case LedLight::Off: return kGrey;
    case LedLight::Green: return kLime;
    case LedLight::Red: return kRed;
    case LedLight::Unchanged: break;
    }
    return current;
}

// The colour of an output's or input's panel: red when active, lime when not.
constexpr std::uint32_t activeColour(bool active) { return active ? kRed : kLime; }

// LED panel click: the LED's value goes on off -> green -> red -> off; a field
// the board left unchanged (3) goes on as off.
constexpr LedLight nextLedLight(LedLight light) {
    switch (light) {
    case LedLight::Off: return LedLight::Green;
    case LedLight::Green: return LedLight::Red;
    case LedLight::Red:
    case LedLight::Unchanged: break;
    }
    return LedLight::Off;
}

// A panel's background (palette Window role, filled automatically) as 0xRRGGBB.
// Setting the colour a widget already has leaves it alone.
void setPanelColour(QWidget *panel, std::uint32_t rgb);
std::uint32_t panelColour(const QWidget *panel);

// An edit or combo box's background (palette Base role) as 0xRRGGBB.
void setBoxColour(QWidget *box, std::uint32_t rgb);
std::uint32_t boxColour(const QWidget *box);

// The system's window colour (resting background of edit and combo boxes) and
// its button-face colour (resting background of EditCyfra).
std::uint32_t systemWindowColour();
std::uint32_t systemButtonFaceColour();

} // namespace qvd
