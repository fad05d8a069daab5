// The Commission window's plan: chosen, checked row by row, locked to this process, its
// register opened and the rows done read from it.

#include "commission_window.h"

#include "plan_lock.h"
#include "register_store.h"

#include <QFileDialog>
#include <QLabel>
#include <QTableWidget>

namespace qv {

void CommissionWindow::choosePlan()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open Plan"), {},
                                                      tr("Plans (*.csv *.json);;All files (*)"));
    if (!path.isEmpty()) {
        openPlan(path);
    }
}

QString CommissionWindow::openPlan(const QString& path)
{
    // No plan is swapped while a unit is under way; this refusal is returned without being shown
    // in the status line.
    if (m_station->state() != BenchStation::State::Idle) {
        return tr("a unit is under way: stop first");
    }
    CheckedPlan checked;
    // loadPlan and checkPlan report through PlanError; its message is shown, and the status
    // label's text is returned.
    try {
        checked = checkPlan(loadPlan(path));
    } catch (const PlanError& error) {
        say(QString::fromStdString(error.what()));
        return m_status->text();
    }
    if (!checked.problems.isEmpty()) {
        QStringList lines;
        // At most the first 20 problems are listed, plus a total when there are more: 35 problems
        // give 20 lines and "... 35 problems in all".
        for (const PlanProblem& problem : checked.problems.mid(0, 20)) {
            lines << problem.line();
        }
        if (checked.problems.size() > 20) {
            lines << tr("... %1 problems in all").arg(checked.problems.size());
        }
        say(tr("The plan cannot be used:\n") + lines.join(u'\n'));
        return m_status->text();
    }
    // Releasing first lets take() below succeed on a path this window already holds.
    if (path == m_planPath) {
        m_lock.reset(); // opened again: this window's own lock is no other process's
    }
    // Each step from here builds into locals and returns on failure. Apart from the lock released
    // above, a failed open therefore leaves the current plan, register and rows as they were. Only
    // when every step succeeds are the members replaced together.
    auto lock = std::make_unique<PlanLock>(path);
    if (const QString problem = lock->take(); !problem.isEmpty()) {
        say(problem);
        return problem;
    }
    // Rows done are those the register holds a passing entry of for this plan.
    PlanIdentity plan;
    if (const QString problem = identifyPlan(path, plan); !problem.isEmpty()) {
        say(problem);
        return problem;
    }
    // The register has to open before any row is shown, because the rows that are done are read
    // from it.
    std::unique_ptr<ChangeRecorder> recorder;
    try {
        recorder = std::make_unique<ChangeRecorder>(Register::open(m_registerLocation));
    } catch (const RegisterError& error) {
        const QString problem = QString::fromUtf8(error.what()) +
                                tr("; no unit can be commissioned without its record");
        say(problem);
        return problem;
    }
    auto done = std::make_unique<DoneRows>(plan, recorder->store());
    if (const QString problem = done->load(checked.units); !problem.isEmpty()) {
        say(problem);
        return problem;
    }
    m_lock = std::move(lock);
    m_done = std::move(done);
    m_recorder = std::move(recorder);
    m_plan = plan;
    m_planPath = path;
    m_units = checked.units;
    m_planLabel->setText(path);
    // Rows keep the plan's order. Each State cell is created empty here because setRowState writes
    // only to an item that exists.
    m_rows->setRowCount(int(m_units.size()));
    for (qsizetype i = 0; i < m_units.size(); ++i) {
        m_rows->setItem(int(i), TagColumn, new QTableWidgetItem(m_units[i].tag));
        m_rows->setItem(int(i), StateColumn, new QTableWidgetItem);
        setRowState(i, m_done->isDone(m_units[i].tag) ? tr("done") : tr("to do"));
    }
    updateProgress();
    say(tr("Type or scan a unit's tag, or press Next Row"));
    return {};
}

} // namespace qv
