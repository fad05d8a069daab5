#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace qv {

// A control of the form and the name a screen reader speaks for it.
struct AccessibleName
{
    const char* objectName;
    const char* name;
};

// Every control of the form whose caption alone does not say what it is (six range
// fields under one group title, seven buttons called "Set"), named from what a sighted
// operator reads around it. Buttons with their own caption (Open, Read Parameters, ...)
// are spoken by their caption.
QList<AccessibleName> formAccessibleNames();

// Gives the form's controls those names; nothing else about them changes.
void applyAccessibleNames(QWidget& form);

// Shift+F10 and the Menu key open the context menu of the control that has the focus, as
// a right-click in its middle would: an edit (the form's lists have one) its own menu, a
// button the form's.
void installKeyboardContextMenu(QWidget& form);

} // namespace qv
