#pragma once

#include "change_recorder.h"
#include "plan_check.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace qv {

class Register;

// Which plan a register entry belongs to: its absolute path and the SHA-256 (hex) of its
// bytes. Both go into the entries of the plan's rows, so a row done is found again after
// a restart, and a certificate tells which version of the plan a unit was set up from.
struct PlanIdentity
{
    QString path;
    QString sha256;
};

// The identity of the plan file at `path`; the reason when it cannot be read, else empty.
QString identifyPlan(const QString& path, PlanIdentity& identity);

// A bench row's change as the register keeps it, and as DoneRows finds it again: the
// row's tag in this plan, the unit on `port` by its identification, found as `asFound`.
// The caller adds what was meant.
UnitChange benchChange(const PlanIdentity& plan, const QString& tag, const QString& port,
                       const QString& identification,
                       const std::optional<ProfileSettings>& asFound);

// The rows of a plan that are done, so that a bench stopped (or a PC restarted) goes on
// where it was. This is the one place that says where done rows are kept:
//
// - with a register (the usual way): a row is done when the newest entry of its tag that
//   belongs to this plan (the plan file at the same path) is a passing result
//   ("verified" or "unchanged") for the settings the row gives now. A later failure or a
//   change that never got its result entry makes the row to do again, and so does a row
//   whose settings were edited since. A copy of the plan elsewhere (a template used again
//   for the next batch) starts with nothing done: doing a row again changes nothing on a
//   unit already right, while a row taken for done wrongly leaves a unit unset. Nothing
//   is written here: the unit's own result entry is the record, and markDone() only
//   notes it for this run.
// - without one (--no-register): in a file beside the plan, PLAN.done.json, replaced
//   atomically after each row through the safe-file writer.
class DoneRows
{
public:
    // Kept in PLAN.done.json.
    explicit DoneRows(const QString& planPath);
    // Read from `store`, which outlives this.
    DoneRows(const PlanIdentity& plan, const Register& store);

    // Where the rows done are kept, for messages: the file, or "the register FILE".
    QString where() const;
    // Reads which of `units` are done; the reason when that cannot be known, else empty.
    QString load(const QList<PlannedUnit>& units);
    bool isDone(const QString& tag) const { return m_done.contains(tag); }
    qsizetype count() const { return m_done.size(); }
    // Marks the row done. In the file: replaces it, and gives the reason when it could
    // not be written (the row is then not marked). With the register: the caller has
    // kept the unit's passing entry; noted for this run.
    QString markDone(const QString& tag, const QString& outcome);

private:
    QString loadFile();
    QString loadRegister(const QList<PlannedUnit>& units);
    QByteArray serialized() const;

    QString m_path; // the file, without a register
    PlanIdentity m_plan;
    const Register* m_store = nullptr;
    struct Done
    {
        QDateTime time;
        QString outcome;
    };
    QHash<QString, Done> m_done;
};

} // namespace qv
