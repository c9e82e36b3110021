// Where the main window goes on a screen of any size and scale.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace qvd {

// The main window's usual place, top left of its frame.
inline constexpr QPoint kMainWindowPosition{268, 250};

// The top left of a window frame of `frame` size: `preferred` when the whole
// frame lies inside `available` there; otherwise moved, the least on each axis,
// until it does. A frame larger than `available` keeps its top left corner on
// it, so the title bar stays reachable. All in device-independent pixels.
QPoint fittedWindowPosition(QSize frame, const QRect &available,
                            QPoint preferred = kMainWindowPosition);

} // namespace qvd
