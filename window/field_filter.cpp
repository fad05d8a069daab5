#include "field_filter.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

namespace qv {

TypingFilter::TypingFilter(FieldFilter filter, QLineEdit* field)
    : QObject(field), m_filter(filter), m_field(field)
{
    field->installEventFilter(this);
}

namespace {

QString character(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

// The characters a key press types, for the filter to judge; empty when it types none.
// A key types its text, but for these:
// - Tab and Shift+Tab move the focus and Delete deletes: they type nothing, whatever
//   text the platform reports for them (xcb reports "\t" and "\x7f").
// - Backspace types backspace (8), or 127 with Ctrl; Enter types 13 and Escape 27.
// - With exactly Ctrl or Ctrl+Shift held, a letter types its control character, 1 for
//   Ctrl+A to 26 for Ctrl+Z, whatever the platform reports (xcb "\x03" for Ctrl+C, Qt
//   Test "c"). Any other key held so types what the platform reports only when that is
//   a control character or a formatting character (the field inserts the latter
//   whatever the modifiers); arrows, Home, End, Ctrl+Insert and the like type nothing.
// - Keypad keys carry the keypad modifier, so Ctrl with one of them is no such
//   combination: Ctrl+KP_6 types "6", as the field would insert it.
QString typedText(const QKeyEvent& event)
{
    const int key = event.key();
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
        return {};
    case Qt::Key_Backspace:
        return character(modifiers.testFlag(Qt::ControlModifier) ? qv::kCtrlBackspaceCharacter
                                                                 : qv::kBackspace);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return character(qv::kEnterCharacter);
    case Qt::Key_Escape:
        return character(qv::kEscapeCharacter);
    default:
        break;
    }
    const QString text = event.text();
    const bool ctrlHeld =
        modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
    if (!ctrlHeld)
        return text;
    if (const auto control = qv::ctrlLetterCharacter(static_cast<char32_t>(key)))
        return character(*control);
    if (!text.isEmpty() && (text.front().category() == QChar::Other_Control ||
                            text.front().category() == QChar::Other_Format))
        return text;
    return {};
}

} // namespace

bool TypingFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_field)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const auto& key = *static_cast<QKeyEvent*>(event);
        // Ctrl+H types backspace, which every filter lets through; the line edit knows
        // backspace only as the Backspace key, so it gets that key instead.
        if (key.key() != Qt::Key_Backspace && typedText(key) == character(qv::kBackspace)) {
            QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier,
                                character(qv::kBackspace));
            QCoreApplication::sendEvent(m_field, &backspace);
            return true;
        }
        return refuses(key);
    }
    if (event->type() == QEvent::InputMethod)
        return filterCommit(*static_cast<QInputMethodEvent*>(event));
    if (event->type() == QEvent::ContextMenu) {
        showContextMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return false;
}

// The field's own menu, as it would show it, with the shortcut text taken from every
// entry whose shortcut, pressed in the field, the filter would swallow.
void TypingFilter::showContextMenu(const QPoint& globalPosition)
{
    QMenu* menu = m_field->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (QAction* action : menu->actions()) {
        const QString text = action->text();
        const qsizetype tab = text.indexOf(u'\t');
        if (tab < 0)
            continue;
        const QKeySequence shortcut =
            QKeySequence::fromString(text.mid(tab + 1), QKeySequence::NativeText);
        if (shortcut.isEmpty())
            continue;
        const QKeyCombination combination = shortcut[0];
        const QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
        if (refuses(press))
            action->setText(text.left(tab));
    }
    menu->popup(globalPosition);
}

// A key that types characters reaches the field only when the filter lets every one of
// them through, as if typed one after another into the field's whole current text (a
// selection does not count as free room). Keys that type nothing pass untouched.
bool TypingFilter::refuses(const QKeyEvent& event) const
{
    const QString typed = typedText(event);
    if (typed.isEmpty())
        return false;
    return acceptedAsTyped(typed) != typed;
}

// Text an input method commits is judged as if each of its characters were typed in
// turn: the refused ones are left out and the rest reach the field, with the same
// preedit and replacement range.
bool TypingFilter::filterCommit(const QInputMethodEvent& event)
{
    const QString accepted = acceptedAsTyped(event.commitString());
    if (accepted == event.commitString())
        return false;
    QInputMethodEvent filtered(event.preeditString(), event.attributes());
    filtered.setCommitString(accepted, event.replacementStart(), event.replacementLength());
    QCoreApplication::sendEvent(m_field, &filtered);
    return true;
}

QString TypingFilter::acceptedAsTyped(const QString& text) const
{
    std::size_t length = static_cast<std::size_t>(m_field->text().size());
    QString accepted;
    for (const char32_t typed : text.toUcs4()) {
        if (!qv::filterAccepts(m_filter, typed, length))
            continue;
        accepted += QString::fromUcs4(&typed, 1);
        ++length;
    }
    return accepted;
}

} // namespace qv
