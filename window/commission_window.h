#pragma once

#include "bench_station.h"
#include "change_recorder.h"
#include "done_rows.h"
#include "plan_check.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QJsonObject;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace qv {

class LinkExchange;
class PlanLock;
class SerialLink;

// Commission: a plan's units on a bench, one after another, on a port of the window's
// own (never the form's fields, never the form's port). The operator opens a plan, names
// the bench port, then types or scans a unit's tag (Enter ends it) or presses "Next
// Row"; the window waits for the unit to answer, shows what it found, writes what
// differs, reads back, and shows PASS or FAIL in large letters with the reason (with a
// beep on FAIL). It then waits until the unit stops answering (or "Next") before the
// next. Each unit's change is recorded in the register (ChangeRecorder, as the command
// line does: as-found, as-left, tag, plan, operator, reason) before its first frame; a
// register that cannot take the entry means nothing is sent to the unit, and the window
// says why. With "Take a reading" ticked, a unit that holds what was meant is asked one
// Real-Time Data reading, kept in its result entry. Rows done are read from the register
// (DoneRows) and stay done across restarts; one process per plan. Where the MODBUS side is
// built, a unit written and verified is then checked on its RS-485 bus through the row's
// modbus_port (or the window's "MODBUS port" field): a unit that does not answer there
// fails, its row stays to do, and the check's words stand in its register entry. The rest
// of the window's work: its plan in commission_plan.cpp, its results and register entries
// in commission_results.cpp.
class CommissionWindow : public QWidget
{
    Q_OBJECT
public:
    explicit CommissionWindow(QWidget* parent = nullptr);
    ~CommissionWindow() override;

    // Opens the plan: checks every row, takes the plan's lock, reads the rows done. The
    // reason when it cannot be used (shown in the window too), else empty.
    QString openPlan(const QString& path);
    void setPort(const QString& port);
    // The RS-485 adapter each unit is checked through once written and verified, for
    // rows whose plan names none (a row's modbus_port comes first); empty: no check.
    // Without the MODBUS side in the build there is no such field and this does nothing.
    void setModbusPort(const QString& port);
    // The register the units' changes go into (a file or a postgresql:// address); by
    // default $QV418K_REGISTER or the user's own. Takes effect at the next openPlan().
    void setRegisterLocation(const QString& location);
    void setOperatorName(const QString& name);
    void setReason(const QString& reason);
    // Starts the row with this tag (as the tag box's Enter does).
    void startTag(const QString& tag);
    // The next row not done.
    void startNextRow();
    void stop();
    void next();

    // For tests and screen readers: what the window shows.
    QString verdict() const;
    QString progress() const;
    QString rowState(const QString& tag) const;

protected:
    // Closing the window stops waiting and gives the bench port back; a unit under way is
    // finished first.
    void closeEvent(QCloseEvent* event) override;

private:
    // The plan's table: a row per unit.
    enum Column { TagColumn, StateColumn };

    void choosePlan();
    void start(qsizetype index);
    void openPortThen(const std::function<void()>& then);
    // The adapter the unit of row `index` is checked through; empty: no check.
    QString modbusPortOf(qsizetype index) const;
    void onFinished(const QString& tag, const CommissionResult& result, qint64 elapsedMs);
    // The register entry before the unit's first frame: empty when kept, else why not.
    QString beginRecord(const QString& tag, const CommissionResult& sofar,
                        const ProfileSettings& meant);
    // The unit's result entry (or its entry "unchanged"): empty when kept, else why not.
    QString finishRecord(const QString& tag, const CommissionResult& result,
                         const QJsonObject& readings);
    void onStateChanged(BenchStation::State state);
    void setRowState(qsizetype index, const QString& state);
    void showVerdict(const QString& verdict, const QString& reason, bool pass);
    void updateProgress();
    void say(const QString& text);

    QLabel* m_planLabel;
    QLineEdit* m_port;
    QLineEdit* m_modbusPort = nullptr; // none without the MODBUS side
    QLineEdit* m_tag;
    QLineEdit* m_operator;
    QLineEdit* m_reasonEntry;
    QCheckBox* m_takeReadings = nullptr;
    QPushButton* m_nextRow;
    QPushButton* m_next;
    QPushButton* m_stop;
    QTableWidget* m_rows;
    QLabel* m_verdict;
    QLabel* m_reason;
    QLabel* m_status;
    QLabel* m_progress;

    QString m_planPath;
    QList<PlannedUnit> m_units;
    std::unique_ptr<PlanLock> m_lock;
    std::unique_ptr<DoneRows> m_done;
    QString m_registerLocation;
    PlanIdentity m_plan;
    // The register, opened with the plan: the rows done are read from it and each
    // unit's entries go into it, with who and why as the boxes say at the unit's start.
    std::unique_ptr<ChangeRecorder> m_recorder;
    UnitChange m_change; // its started entry, once kept
    bool m_begun = false;
    SerialLink* m_link;
    LinkExchange* m_exchange;
    BenchStation* m_station;
    qsizetype m_current = -1;
    std::function<void()> m_onOpened;
};

} // namespace qv
