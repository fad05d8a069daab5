#pragma once

#include "change_recorder.h"
#include "cli_options.h"
#include "exit_status.h"
#include "reading.h"

#include <QJsonObject>

#include <map>
#include <memory>
#include <optional>

namespace qv::cli {

class WriteJob;

// A reading asked with --readings, as the unit's entry keeps it (entry_readings.h) in
// `readings`, said as progress; or, when none came, why on stderr (the unit's result and
// status stay as they are) and `readings` left empty.
void noteReading(const QString& port, const std::optional<Reading>& reading, const QString& why,
                 QJsonObject& readings);

// The register of the commands that change units (write, apply, commission): opened
// before any port, each unit's "started" entry kept before its first frame (else nothing
// is sent to it), its result entry after the last. A result entry that cannot be kept
// makes the unit's status 7 and its line say NOT RECORDED, naming the started entry that
// stands for it.
class WriteRegister
{
public:
    // Empty when the register is open (or --no-register); otherwise why not, and
    // nothing may be sent.
    QString open(const Invocation& invocation);
    QString open(const RegisterChoice& choice);
    bool isOff() const { return !m_recorder; }
    // The register open; none with --no-register.
    const Register* store() const { return m_recorder ? &m_recorder->store() : nullptr; }
    const QString& tag() const { return m_tag; }
    // --readings: a real-time reading is asked once a unit holds what was meant.
    bool wantsReadings() const { return m_recorder && m_readings; }
    // The reading that goes into the result entry of a unit begun (entry_readings.h).
    void setReadings(const void* unit, const QJsonObject& readings);

    // Keeps the started entry of `change` for `unit` (any key naming one unit of the
    // run). Empty when kept (or --no-register); otherwise why not, and nothing may be
    // sent to the unit.
    QString begin(const void* unit, UnitChange change);
    // The result entry of a unit begun. Returns `status`, made worse when the entry could
    // not be kept, and sets `note` to what the unit's line then adds (empty when kept).
    // A unit not begun (nothing sent, or --no-register) keeps its status.
    ExitStatus finish(const void* unit, const QString& port, const WriteResult& result,
                      ExitStatus status, QString& note);
    // A unit found as meant, nothing sent to it: its entry "unchanged" (a bench's row
    // done is such an entry or a verified one). Returns `status`, made worse when the
    // entry could not be kept, and sets `note` as finish() does.
    ExitStatus unchanged(const void* unit, const UnitChange& change, ExitStatus status,
                         QString& note);
    // The unit's started and result entries; none when not kept.
    std::optional<qint64> startedEntry(const void* unit) const;
    std::optional<qint64> resultEntry(const void* unit) const;

    // Makes `job` read the as-found and keep its started entry before its first frame.
    void attach(WriteJob& job);
    // The result entry of a finished job. Returns the job's status, made worse when the
    // entry could not be kept, and sets `note` to what the unit's line then adds (empty
    // when the entry was kept).
    ExitStatus finish(const WriteJob& job, ExitStatus status, QString& note);

private:
    std::unique_ptr<ChangeRecorder> m_recorder;
    QString m_tag;
    bool m_readings = false;
    std::map<const void*, UnitChange> m_changes; // begun: the started entry kept
    std::map<const void*, qint64> m_results;     // the result entry kept
};

} // namespace qv::cli
