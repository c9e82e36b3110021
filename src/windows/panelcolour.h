// Colours of indicator panels and number boxes, set and read back exactly.
#pragma once

#include <cstdint>

class QWidget;

namespace qvd {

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
