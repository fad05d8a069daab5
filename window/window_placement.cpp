/*
 * Clamps a window's top left so that its frame fits inside the available area.
 */
#include "window_placement.h"

#include <algorithm>

namespace qv {

QPoint placeWithin(const QRect& outer, const QRect& available)
{
    QPoint place = outer.topLeft();
    // right() is left + width - 1, hence the +1. The left and top clamps run last, so they win
    // when the window is too big.
    place.setX(std::min(place.x(), available.right() + 1 - outer.width()));
    place.setY(std::min(place.y(), available.bottom() + 1 - outer.height()));
    place.setX(std::max(place.x(), available.left()));
    place.setY(std::max(place.y(), available.top()));
    return place;
}

} // namespace qv
