#pragma once

class QWidget;

namespace qv {

// Shows a window beside the form as the operator asked for it: restored if it was
// minimized (show() and raise() alone leave a minimized window an icon), on top, and
// active.
void bringToFront(QWidget& window);

} // namespace qv
