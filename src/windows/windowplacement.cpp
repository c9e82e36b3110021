/*
 * Clamps a preferred window position, one axis at a time, so the frame fits the available area.
 */
#include "windows/windowplacement.h"

#include <algorithm>

namespace qvd {

namespace {

int fitted(int preferred, int size, int low, int room) {
    const int high = low + room; // one past the last pixel
    // Example: preferred 268 and size 800 in 0 to 1024 give min(268, 224) = 224; a frame larger
    // than the room falls back to low.
    int start = std::min(preferred, high - size);
    return std::max(start, low);
}

} // namespace

QPoint fittedWindowPosition(QSize frame, const QRect &available, QPoint preferred) {
    return {fitted(preferred.x(), frame.width(), available.left(), available.width()),
            fitted(preferred.y(), frame.height(), available.top(), available.height())};
}

} // namespace qvd
