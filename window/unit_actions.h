#pragma once

#include "command_builder.h"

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
class LinkExchange;
class WriteAllDialog;

// The form's link as the windows beside the form use it for a whole unit: frames go out
// through the form (its send and receive views show each frame and answer as the
// buttons do, and no answer fills a field by itself), and live polling waits meanwhile.
class FormLine : public QObject
{
    Q_OBJECT
public:
    // No complete answer within this is a failure.
    static constexpr std::chrono::milliseconds kAnswerTimeout{3000};

    FormLine(Tmainform1& form, FormExtras& extras);
    ~FormLine() override;

    LinkExchange& exchange() { return *m_exchange; }
    // Holds live polling, then runs `then` once no earlier answer is pending (or after
    // the poller's own answer wait). Only one user at a time; false when busy.
    bool acquire(std::function<void()> then);
    // Polling goes on; a pending acquire is given up.
    void release();
    bool isAcquired() const { return m_acquired; }

private:
    void tryStart();
    bool answerPending() const;

    Tmainform1& m_form;
    FormExtras& m_extras;
    LinkExchange* m_exchange;
    QTimer* m_wait;
    std::function<void()> m_then;
    bool m_acquired = false;
    int m_waited = 0;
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
    // Writes the frames of these commands from the form's fields, then reads back.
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
