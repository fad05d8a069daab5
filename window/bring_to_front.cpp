/*
 * Restores the window if it is minimized, then shows, raises and activates it.
 */
#include "bring_to_front.h"

#include <QWidget>

namespace qv {

void bringToFront(QWidget& window)
{
    if (window.isMinimized())
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace qv
