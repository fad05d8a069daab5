#include "accessible_names.h"

#include "settings_table.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QWidget>

#include <span>
#include <utility>

namespace qv {

namespace {

// The button that sends each write frame, and what it is called aloud: the form has seven
// buttons captioned "Set".
struct SetButton
{
    Command command;
    AccessibleName button;
};
constexpr SetButton kSetButtons[] = {
    {Command::WriteAddress, {"Button4", "Set MODBUS address"}},
    {Command::WriteRs485, {"Button188", "Set baud rate and parity"}},
    {Command::WriteOutput, {"Button52", "Set current output"}},
    {Command::WriteAd1Range, {"AD1SET", "Set AD1 range"}},
    {Command::WriteAd2Range, {"AD2SET", "Set AD2 range"}},
    {Command::WriteFineTuning1, {"Button1", "Set AD1 fine-tuning"}},
    {Command::WriteFineTuning2, {"Button2", "Set AD2 fine-tuning"}},
};

} // namespace

QList<AccessibleName> formAccessibleNames()
{
    // Each setting's field is spoken by its label in the table of settings; the Set button
    // of a frame follows the last field that frame carries, in the form's order.
    QList<AccessibleName> names = {{"SPREALCOM", "COM Port"}};
    const std::span<const Setting> settings = settingsTable();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        names.append(AccessibleName{settings[i].field, settings[i].label});
        const bool lastOfFrame =
            i + 1 == settings.size() || settings[i + 1].command != settings[i].command;
        if (!lastOfFrame)
            continue;
        for (const SetButton& set : kSetButtons) {
            if (set.command == settings[i].command)
                names.append(set.button);
        }
    }
    names.append(AccessibleName{"discomm", "Send Buffer"});
    names.append(AccessibleName{"Memo8", "Receive Buffer"});
    return names;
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
