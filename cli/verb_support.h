#pragma once

// What the unit verbs (identify, read, diff, write, monitor) share: the error line of a
// unit, --trace, --record, a profile checked before any port opens, and running one job
// per port.

#include "descriptor_budget.h"
#include "exit_status.h"
#include "job_queue.h"
#include "profile.h"
#include "setting_compare.h"
#include "trace_file.h"

#include <QJsonArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace qv::cli {

class UnitSession;
struct UnitRecord;

// One unit's error line: the port once, then what went wrong.
void printUnitError(const QString& port, const QString& message);

// --trace FILE for one command: made before any port is opened (a file that cannot be
// written is a usage error), written when the command ends.
class Trace
{
public:
    // False (the reason printed) when the file cannot be written.
    bool open(const QString& path);
    void attach(UnitSession& session);
    // The command's status, made worse when the trace could not be written.
    ExitStatus finish(ExitStatus status);

private:
    std::unique_ptr<TraceFile> m_file;
};

// A profile from the command line, checked before any port is opened.
std::optional<Profile> loadChecked(const QString& file);

// --record DIR: checked before any unit is asked.
bool recordFolderUsable(const QString& folder);

// A difference list in a record: {"key", "profile", "instrument"} each.
QJsonArray differencesJson(const QList<SettingDifference>& differences);

// Keeps the record; a record that could not be kept makes the status at least 2.
ExitStatus keep(const QString& folder, const UnitRecord& record, ExitStatus status);

// Runs one job per port side by side in one event loop until every one has finished, as
// many at once as the open-file limit allows (the rest wait their turn).
template <typename Job> void runJobs(const std::vector<std::unique_ptr<Job>>& jobs)
{
    runQueued(jobs, unitsAtOnce());
}

} // namespace qv::cli
