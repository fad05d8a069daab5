#pragma once

#include <QPoint>
#include <QRect>

namespace qv {

// Where a window whose frame is `outer` goes so that it lies within `available` (a
// screen's area without its taskbar): where it is if it fits there, otherwise moved just
// enough to fit; when it is larger than `available`, its top left corner (the title bar
// and the first controls) stays on the screen.
QPoint placeWithin(const QRect& outer, const QRect& available);

} // namespace qv
