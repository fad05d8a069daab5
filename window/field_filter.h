#pragma once

#include "key_filter.h"

#include <QObject>

class QInputMethodEvent;
class QKeyEvent;
class QPoint;
class QLineEdit;

namespace qv {

// Intercepts the characters typed into one entry field, by key or committed by an
// input method, and swallows those its filter refuses before the field inserts them.
// Ctrl with a letter types a control character, which every filter refuses, so shortcuts
// such as Ctrl+C, Ctrl+V and Ctrl+Z do nothing here. Only typing is filtered: text pasted
// through the context menu or with Shift+Insert, dropped, or set by the program reaches
// the field unchecked. The field's context menu names no shortcut that the filter keeps
// from acting (Ctrl+Z, Ctrl+C and the like): its entries still act when chosen.
class TypingFilter : public QObject
{
    Q_OBJECT
public:
    // Installs itself on the field and is owned by it.
    TypingFilter(FieldFilter filter, QLineEdit* field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool refuses(const QKeyEvent& event) const;
    void showContextMenu(const QPoint& globalPosition);
    bool filterCommit(const QInputMethodEvent& event);
    // The characters of `text` the filter lets through when typed one after another.
    QString acceptedAsTyped(const QString& text) const;

    FieldFilter m_filter;
    QLineEdit* m_field;
};

} // namespace qv
