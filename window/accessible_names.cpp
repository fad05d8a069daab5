#include "accessible_names.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QWidget>

#include <utility>

namespace qv {

QList<AccessibleName> formAccessibleNames()
{
    return {
        {"SPREALCOM", "COM Port"},
        {"Station", "MODBUS Address"},
        {"Button4", "Set MODBUS address"},
        {"MR485BT", "Baud Rate"},
        {"MR485JN", "Parity"},
        {"Button188", "Set baud rate and parity"},
        {"ComboBox1", "Variable Selection"},
        {"DAVL", "4mA"},
        {"DAVH", "20mA"},
        {"Button52", "Set current output"},
        {"AD1H", "AD1 URV"},
        {"AD1L", "AD1 LRV"},
        {"AD1LD", "AD1 Starting Point"},
        {"AD1SET", "Set AD1 range"},
        {"AD2H", "AD2 URV"},
        {"AD2L", "AD2 LRV"},
        {"AD2LD", "AD2 Starting Point"},
        {"AD2SET", "Set AD2 range"},
        {"Edit1", "AD1 Fine-Tuning"},
        {"Button1", "Set AD1 fine-tuning"},
        {"Edit2", "AD2 Fine-Tuning"},
        {"Button2", "Set AD2 fine-tuning"},
        {"discomm", "Send Buffer"},
        {"Memo8", "Receive Buffer"},
    };
}

void applyAccessibleNames(QWidget& form)
{
    for (const AccessibleName& entry : formAccessibleNames()) {
        if (auto* widget = form.findChild<QWidget*>(QLatin1String(entry.objectName)))
            widget->setAccessibleName(QString::fromLatin1(entry.name));
    }
    // On Linux a list is spoken by its value and labelled by its buddy label, the one
    // beside it; a buddy changes nothing else (the captions have no mnemonics).
    const std::pair<const char*, const char*> buddies[] = {
        {"Label4", "SPREALCOM"},
        {"Label419", "MR485BT"},
        {"Label422", "MR485JN"},
        {"Label92", "ComboBox1"},
    };
    for (const auto& [labelName, controlName] : buddies) {
        auto* label = form.findChild<QLabel*>(QLatin1String(labelName));
        auto* control = form.findChild<QWidget*>(QLatin1String(controlName));
        if (label != nullptr && control != nullptr)
            label->setBuddy(control);
    }
}

void installKeyboardContextMenu(QWidget& form)
{
    auto* action = new QAction(&form);
    action->setObjectName(QStringLiteral("actionKeyboardContextMenu"));
    action->setShortcuts({QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)});
    action->setShortcutContext(Qt::WindowShortcut);
    form.addAction(action);
    QObject::connect(action, &QAction::triggered, &form, [&form] {
        QWidget* target = QApplication::focusWidget();
        if (target == nullptr || target->window() != &form)
            target = &form;
        // Where a right-click in its middle would land; an edit opens its own menu there,
        // anything else passes the event on to the form.
        const QPoint at = target->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
    });
}

} // namespace qv
