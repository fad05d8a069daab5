/*
 * Adds the form's three unit-level actions and makes, when first needed, one shared FormLine, one
 * WriteAllDialog and one CompareWindow, all parented to the form. The compare window's
 * writeRequested goes back into the same write dialog, so differing settings go out by the same
 * path as Write All.
 */
#include "unit_actions.h"

#include "compare_window.h"
#include "form_extras.h"
#include "mainform1.h"
#include "write_all_dialog.h"
#include "write_engine.h"

#include <QAction>

namespace qv {

// Parented to the form, so it lives as long as the form does.
FormLine::FormLine(Tmainform1& form) : QObject(&form), m_client(form.lineOwner()) {}

FormLine::~FormLine() = default;

bool FormLine::acquire(std::function<void()> then)
{
    return m_client.claim(std::move(then));
}

void FormLine::release()
{
    m_client.release();
}

UnitActions::UnitActions(Tmainform1& form, FormExtras& extras)
    : QObject(&form), m_form(form), m_extras(extras)
{
    m_writeAllAction =
        extras.addAction(tr("Write All Settings"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W),
                         "actionWriteAllSettings");
    connect(m_writeAllAction, &QAction::triggered, this, &UnitActions::writeAll);
    m_compareUnitAction = extras.addAction(
        tr("Compare with Unit..."), QKeySequence(Qt::CTRL | Qt::Key_D), "actionCompareWithUnit");
    connect(m_compareUnitAction, &QAction::triggered, this, &UnitActions::compareWithUnit);
    m_compareFileAction =
        extras.addAction(tr("Compare with File..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D),
                         "actionCompareWithFile");
    connect(m_compareFileAction, &QAction::triggered, this, &UnitActions::compareWithFile);
}

QList<QAction*> UnitActions::actions() const
{
    return {m_writeAllAction, m_compareUnitAction, m_compareFileAction};
}

FormLine& UnitActions::line()
{
    // Both windows get this single FormLine, so a write and a comparison compete for the same
    // claim on the line.
    if (m_line == nullptr)
        m_line = new FormLine(m_form);
    return *m_line;
}

WriteAllDialog& UnitActions::writeDialogMade()
{
    if (m_writeDialog == nullptr)
        m_writeDialog = new WriteAllDialog(m_form, line());
    return *m_writeDialog;
}

CompareWindow& UnitActions::compareWindowMade()
{
    if (m_compareWindow == nullptr) {
        m_compareWindow = new CompareWindow(m_form, line());
        // Connected only when the window is first made, so one request never starts the write
        // twice.
        connect(m_compareWindow, &CompareWindow::writeRequested, this, &UnitActions::write);
    }
    return *m_compareWindow;
}

void UnitActions::writeAll()
{
    // The action words go into the register entry that the dialog records for this run.
    writeDialogMade().run(allWriteCommands(), QStringLiteral("write all"));
}

void UnitActions::write(const QList<Command>& commands)
{
    writeDialogMade().run(commands, QStringLiteral("write differing"));
}

void UnitActions::compareWithUnit()
{
    compareWindowMade().compareWithUnit();
}

void UnitActions::compareWithFile()
{
    compareWindowMade().compareWithFile();
}

} // namespace qv
