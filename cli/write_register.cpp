/*
 * Records each change of the commands that change units, through one ChangeRecorder opened from
 * the register choice. Two maps keyed by any pointer naming one unit track progress: m_changes
 * holds a unit's change once its started entry is kept, and m_results holds the sequence of its
 * result or unchanged entry. For a WriteJob, attach() installs a hook that calls begin() just
 * before the first frame, and finish(job) later copies the job's reading in and writes the result
 * entry. With no recorder (--no-register), each call returns the status it was given and records
 * nothing.
 */
#include "write_register.h"

#include "console.h"
#include "entry_readings.h"
#include "register_verbs.h"
#include "write_job.h"

#include <QCoreApplication>

namespace qv::cli {

// With no reading, `readings` is emptied so no earlier reading can reach the entry; otherwise it
// takes the entry's form and is printed as progress.
void noteReading(const QString& port, const std::optional<Reading>& reading, const QString& why,
                 QJsonObject& readings)
{
    if (!reading) {
        readings = {};
        printError(port +
                   QStringLiteral(": no reading for the register entry (the write's "
                                  "result stands): ") +
                   why);
        return;
    }
    readings = entryReadings(*reading);
    printProgress(port + QStringLiteral(": readings ") + readingsText(readings));
}

QString WriteRegister::open(const Invocation& invocation)
{
    return open(invocation.changes);
}

QString WriteRegister::open(const RegisterChoice& choice)
{
    // --no-register leaves m_recorder null, so isOff() is true and every later call passes the
    // status through.
    if (choice.off) {
        return {};
    }
    m_tag = choice.tag;
    m_readings = choice.readings;
    // Opening the recorder can throw RegisterError; its message becomes the reason, and the caller
    // then sends nothing to any port.
    try {
        m_recorder = std::make_unique<ChangeRecorder>(
            registerLocation(choice.location),
            RecordContext{choice.operatorName, choice.reason, QStringLiteral("qv418k-cli"),
                          QCoreApplication::applicationVersion()});
        return {};
    } catch (const RegisterError& error) {
        return QString::fromUtf8(error.what());
    }
}

QString WriteRegister::begin(const void* unit, UnitChange change)
{
    if (!m_recorder) {
        return {};
    }
    // The reason returned here goes back through the job's hook and ends that job before its first
    // frame.
    if (QString why = m_recorder->begin(change); !why.isEmpty()) {
        m_changes.erase(unit); // an earlier attempt's entry is not this one's
        return why;
    }
    // A second begin for the same key replaces the change and drops any earlier result sequence,
    // so resultEntry() reports only this attempt.
    m_changes[unit] = change;
    m_results.erase(unit);
    return {};
}

ExitStatus WriteRegister::finish(const void* unit, const QString& port, const WriteResult& result,
                                 ExitStatus status, QString& note)
{
    note.clear();
    const auto found = m_changes.find(unit);
    // Only a key whose begin() succeeded has a started entry to finish.
    if (!m_recorder || found == m_changes.end()) {
        // Nothing was sent to this unit: no change to record.
        return status;
    }
    const UnitChange& change = found->second;
    if (const QString why = m_recorder->finish(change, result); !why.isEmpty()) {
        printError(port + QStringLiteral(": the result is NOT RECORDED: ") + why);
        note = QStringLiteral("; NOT RECORDED: register entry %1 says it was started, its "
                              "result is missing")
                   .arg(change.startedAs);
        // std::max keeps the worse of the two, so a status already worse than RegisterError
        // stands.
        return std::max(status, ExitStatus::RegisterError);
    }
    // lastSequence() read right after a successful finish is the number of the result entry just
    // kept.
    m_results[unit] = m_recorder->lastSequence();
    printProgress(port + QStringLiteral(": register entry %1").arg(m_recorder->lastSequence()));
    return status;
}

ExitStatus WriteRegister::unchanged(const void* unit, const UnitChange& change, ExitStatus status,
                                    QString& note)
{
    note.clear();
    if (!m_recorder) {
        return status;
    }
    // Both maps are cleared first, so a failure below leaves startedEntry() and resultEntry()
    // empty for this unit.
    m_changes.erase(unit);
    m_results.erase(unit);
    if (const QString why = m_recorder->unchanged(change); !why.isEmpty()) {
        printError(change.port + QStringLiteral(": the result is NOT RECORDED: ") + why);
        note = QStringLiteral("; NOT RECORDED: the register holds no entry of it");
        return std::max(status, ExitStatus::RegisterError);
    }
    m_results[unit] = m_recorder->lastSequence();
    printProgress(change.port +
                  QStringLiteral(": register entry %1").arg(m_recorder->lastSequence()));
    return status;
}

void WriteRegister::setReadings(const void* unit, const QJsonObject& readings)
{
    // Only a unit already begun takes the reading; for any other key nothing happens.
    if (const auto found = m_changes.find(unit); found != m_changes.end()) {
        found->second.readings = readings;
    }
}

std::optional<qint64> WriteRegister::startedEntry(const void* unit) const
{
    const auto found = m_changes.find(unit);
    return found == m_changes.end() ? std::nullopt : std::optional(found->second.startedAs);
}

std::optional<qint64> WriteRegister::resultEntry(const void* unit) const
{
    const auto found = m_results.find(unit);
    return found == m_results.end() ? std::nullopt : std::optional(found->second);
}

void WriteRegister::attach(WriteJob& job)
{
    if (!m_recorder) {
        return;
    }
    // Identifying first gives the hook an identification for the started entry, whatever --record
    // says.
    job.setIdentifyFirst(true);
    job.setReadingAfterVerified(m_readings);
    // The hook captures `this`, so this register must outlive the job's run.
    job.setBeforeFirstFrame([this](WriteJob& unit) {
        UnitChange change;
        change.port = unit.port();
        change.identification = unit.identification();
        change.tag = m_tag;
        change.action = QStringLiteral("write");
        change.asFound = unit.asFound();
        change.intended = unit.expected();
        // The job's own address is the key, the same one finish(const WriteJob&) uses later.
        return begin(&unit, change);
    });
}

ExitStatus WriteRegister::finish(const WriteJob& job, ExitStatus status, QString& note)
{
    note.clear();
    // False when the hook refused or the job ended before its first frame, so no started entry
    // exists.
    if (!job.reachedFirstFrame()) {
        // Nothing was sent to this unit: no change to record.
        return status;
    }
    // The reading is stored into the change before the result entry is written, so the entry
    // carries it.
    setReadings(&job, job.readings());
    return finish(&job, job.port(), job.result(), status, note);
}

} // namespace qv::cli
