// A drawn view of the board's three seven-segment digits, as the board's model
// holds register 1: the figures with each digit's mode applied (the rule is
// beside displaySegments); grey while the value is not known (every segment
// alike), and grey while it is stale, the board no longer answering (the last
// segments it told, lit ones light on the grey).
#pragma once

#include "board/boardstate.h"
#include "windows/sevensegment.h"

#include <QColor>
#include <QWidget>

namespace qvd {

class DisplayPreview : public QWidget {
    Q_OBJECT
public:
    explicit DisplayPreview(QWidget *parent = nullptr);

    static constexpr QRgb kBackground = 0xFF101010;
    static constexpr QRgb kLit = 0xFFFF2020;  // a lit segment
    static constexpr QRgb kDark = 0xFF3A1010; // an unlit segment of a known value
    static constexpr QRgb kGreyBackground = 0xFF808080;
    static constexpr QRgb kGreySegment = 0xFFA0A0A0; // every segment, the value not known
    static constexpr QRgb kGreyLit = 0xFFE4E4E4;     // a lit segment of a stale value
    static constexpr QRgb kGreyDark = 0xFF8E8E8E;    // an unlit segment of a stale value

    // Shows the model's display field, `stale` when the board has stopped
    // answering since (BoardState::stale()); repaints only when what is drawn
    // changes.
    void showDisplay(const Held<DisplayValue> &display, bool stale = false);

    // What is drawn: the lit segments (none while unknown, the last known
    // while stale), and whether it is grey: unknown or stale.
    const DisplaySegments &segments() const { return m_segments; }
    bool isGrey() const { return m_grey; }
    bool isStale() const { return m_stale; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    DisplaySegments m_segments;
    bool m_grey = true;
    bool m_stale = false;
};

} // namespace qvd
