// The firmware window's progress gauge: a navy bar on white with the
// percentage in the middle, white where the bar lies under it and dark where
// the background does, so it reads at every value.
#pragma once

#include <QColor>
#include <QProgressBar>

namespace qvd {

class Gauge : public QProgressBar {
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;

    static constexpr QRgb kBarColour = 0xFF000080;        // navy
    static constexpr QRgb kBackgroundColour = 0xFFFFFFFF; // white
    static constexpr QRgb kFrameColour = 0xFF808080;      // grey
    static constexpr QRgb kTextOverBar = 0xFFFFFFFF;
    static constexpr QRgb kTextOverBackground = 0xFF000000;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace qvd
