/*
 * Writes colours into a widget's own palette and reads them back as 0xRRGGBB, dropping alpha both
 * ways so that a colour that was set compares equal to the colour read back.
 */
#include "windows/panelcolour.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace qvd {

namespace {

// Skips only when the widget already has a palette of its own with this colour; an inherited
// colour that happens to match is still written, which pins it to the widget.
void setRole(QWidget *widget, QPalette::ColorRole role, std::uint32_t rgb) {
    // The same colour again changes nothing, and repaints nothing.
    if ((widget->palette().color(role).rgb() & 0xFFFFFFU) == rgb &&
        widget->testAttribute(Qt::WA_SetPalette))
        return;
    QPalette palette = widget->palette();
    palette.setColor(role, QColor::fromRgb(0xFF000000U | rgb));
    widget->setPalette(palette);
}

std::uint32_t role(const QWidget *widget, QPalette::ColorRole role) {
    return widget->palette().color(role).rgb() & 0xFFFFFFU;
}

} // namespace

void setPanelColour(QWidget *panel, std::uint32_t rgb) {
    // Without auto-fill the Window role is not painted behind the panel, so the colour would not
    // show.
    if (!panel->autoFillBackground())
        panel->setAutoFillBackground(true);
    setRole(panel, QPalette::Window, rgb);
}

std::uint32_t panelColour(const QWidget *panel) { return role(panel, QPalette::Window); }

void setBoxColour(QWidget *box, std::uint32_t rgb) { setRole(box, QPalette::Base, rgb); }

std::uint32_t boxColour(const QWidget *box) { return role(box, QPalette::Base); }

std::uint32_t systemWindowColour() {
    return QApplication::palette().color(QPalette::Base).rgb() & 0xFFFFFFU;
}

std::uint32_t systemButtonFaceColour() {
    return QApplication::palette().color(QPalette::Button).rgb() & 0xFFFFFFU;
}

} // namespace qvd
