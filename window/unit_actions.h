#pragma once

#include "command_builder.h"
#include "line_owner.h"

#include <QList>
#include <QObject>

#include <chrono>
#include <functional>

class QAction;
class QMenu;
class QTimer;
class Tmainform1;

namespace qv {

class CompareWindow;
class FormExtras;
class WriteAllDialog;

// The form's line as the windows beside the form use it for a whole unit: a client of
// the form's line owner. Frames go out through the form (its send and receive views show
// each frame and answer as the buttons do, and no answer fills a field by itself); while
// held, live polling and everybody else wait.
class FormLine : public QObject
{
    Q_OBJECT
public:
    explicit FormLine(Tmainform1& form);
    ~FormLine() override;

    Exchange& exchange() { return m_client; }
    // Waits for the line (an answer to a button's or a poll's frame settles first), then
    // holds it and runs `then`. Only one user at a time; false when busy.
    bool acquire(std::function<void()> then);
    // Gives the line up; a pending acquire and any exchange under way are given up.
    void release();
    bool isAcquired() const { return m_client.holdsOrWaits(); }

private:
    LineClient m_client;
};

// Write All Settings and Compare with Unit / with File: their context-menu actions and
// shortcuts, and their windows, made the first time they are wanted.
class UnitActions : public QObject
{
    Q_OBJECT
public:
    UnitActions(Tmainform1& form, FormExtras& extras);

    QList<QAction*> actions() const;

    void writeAll();
    // Writes the frames of these commands from the form's fields, then reads back (the
    // differing settings of a comparison).
    void write(const QList<Command>& commands);
    void compareWithUnit();
    void compareWithFile();

    // The windows once made; null before.
    WriteAllDialog* writeDialog() const { return m_writeDialog; }
    CompareWindow* compareWindow() const { return m_compareWindow; }

private:
    FormLine& line();
    WriteAllDialog& writeDialogMade();
    CompareWindow& compareWindowMade();

    Tmainform1& m_form;
    FormExtras& m_extras;
    QAction* m_writeAllAction;
    QAction* m_compareUnitAction;
    QAction* m_compareFileAction;
    FormLine* m_line = nullptr;
    WriteAllDialog* m_writeDialog = nullptr;
    CompareWindow* m_compareWindow = nullptr;
};

} // namespace qv
