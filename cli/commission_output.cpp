/*
 * Turns finished jobs' results into text lines and a JSON document. resultLine builds a unit's
 * line from its outcome, its differences before or after writing, the frame fates, refused answers
 * and the bus check, and unitLine appends the register note. summaryLine counts jobs by outcome
 * for the closing line. unitJson gives one object per unit, with settings, differences, frames,
 * fate key lists and register entries. resultsJson wraps these with an overall changed flag, the
 * exit status and counts per outcome key.
 */
#include "commission_output.h"

#include "commission_job.h"
#include "link_exchange.h"
#include "outcome_words.h"
#include "write_register.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <map>

namespace qv::cli {

namespace {

// The JSON spellings of outcomes, used for each unit's outcome and as summary keys; Cancelled
// reads interrupted.
QString outcomeKey(CommissionResult::Outcome outcome)
{
    using Outcome = CommissionResult::Outcome;
    switch (outcome) {
    case Outcome::Unchanged:
        return QStringLiteral("unchanged");
    case Outcome::WouldChange:
        return QStringLiteral("would_change");
    case Outcome::Changed:
        return QStringLiteral("changed");
    case Outcome::Differs:
        return QStringLiteral("differs");
    case Outcome::MayHaveBeenApplied:
        return QStringLiteral("may_have_been_applied");
    case Outcome::Unverified:
        return QStringLiteral("unverified");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::Cancelled:
        return QStringLiteral("interrupted");
    }
    return {};
}

QJsonValue settingsJson(const std::optional<ProfileSettings>& settings)
{
    // Settings that were never read or left give null, not an empty object.
    if (!settings) {
        return QJsonValue::Null;
    }
    QJsonObject object;
    // One key per settingsTable row, read through its member pointer, so the object follows the
    // table.
    for (const Setting& field : settingsTable()) {
        object.insert(QLatin1String(field.key), (*settings).*field.member);
    }
    return object;
}

// other names the unit's side: found for the differences before writing, left for those after.
QJsonArray differencesJson(const QList<SettingDifference>& differences, const char* other)
{
    QJsonArray list;
    for (const SettingDifference& difference : differences) {
        list.append(QJsonObject{{"key", settingKey(difference.key)},
                                {"meant", difference.profile},
                                {QLatin1String(other), difference.instrument}});
    }
    return list;
}

// Whether the unit may hold anything other than what was found: a frame confirmed,
// refused (a unit may apply part of a frame it refuses) or unanswered.
bool mayHaveChanged(const CommissionResult& result)
{
    // Any frame with a fate other than NotSent counts; a result with no frames gives false.
    return std::any_of(result.frames.begin(), result.frames.end(),
                       [](const FrameResult& frame) { return frame.fate != FrameFate::NotSent; });
}

// The refused frames' answers: "ad1_urv ad1_lrv ad1_start answered ERR".
QString refusals(const CommissionResult& result)
{
    QStringList parts;
    for (const FrameResult& frame : result.frames) {
        if (frame.fate == FrameFate::Refused) {
            parts << frame.step.keys.join(u' ') + QStringLiteral(" answered ") +
                         shownAnswer(frame.answer);
        }
    }
    return parts.join(QStringLiteral(", "));
}

// "; MODBUS check passed: address 7 answered at 19200 8E1: ..." or "; MODBUS check
// FAILED: no answer from ...; try: ..."; empty when no check was made.
QString busCheckText(const CommissionResult& result)
{
    // No check made: no text at all, so the line ends where it was.
    if (!result.busCheck) {
        return {};
    }
    const BusCheck& check = *result.busCheck;
    return check.passed ? QStringLiteral("; MODBUS check passed: ") + check.words
                        : QStringLiteral("; MODBUS check FAILED: ") + check.words +
                              QStringLiteral("; try: ") + check.advice;
}

} // namespace

QString changesText(const QList<SettingDifference>& differences)
{
    // Each difference reads key found -> meant, e.g. found 1 and meant 7 give key 1 -> 7.
    QStringList parts;
    for (const SettingDifference& difference : differences) {
        parts << QStringLiteral("%1 %2 -> %3")
                     .arg(settingKey(difference.key), difference.instrument, difference.profile);
    }
    return parts.join(QStringLiteral(", "));
}

QString unitLine(const CommissionJob& job)
{
    // The register note goes after the whole line, bus check text included.
    return resultLine(job.tag(), job.port(), job.result()) + job.registerNote();
}

QString resultLine(const QString& tag, const QString& port, const CommissionResult& result)
{
    using Outcome = CommissionResult::Outcome;
    // Plan rows read TAG on PORT; apply jobs have no tag and show the port alone.
    QString line = tag.isEmpty() ? port + QStringLiteral(": ")
                                 : tag + QStringLiteral(" on ") + port + QStringLiteral(": ");
    line += outcomeWords(result.outcome);
    switch (result.outcome) {
    // Unchanged and WouldChange return at once, without frame or refusal text; only Unchanged adds
    // the bus check text.
    case Outcome::Unchanged:
        return line + QStringLiteral(" (all %1 settings as meant)").arg(settingsTable().size()) +
               busCheckText(result);
    case Outcome::WouldChange:
        return line + QStringLiteral(": ") + changesText(result.before);
    case Outcome::Changed:
        line += QStringLiteral(": ") + changesText(result.before);
        break;
    // Lists what is still wrong after writing, from result.after, as key is found, not meant.
    case Outcome::Differs: {
        QStringList still;
        for (const SettingDifference& difference : result.after) {
            still << QStringLiteral("%1 is %2, not %3")
                         .arg(settingKey(difference.key), difference.instrument,
                              difference.profile);
        }
        line += QStringLiteral(" after writing: ") + still.join(QStringLiteral(", "));
        break;
    }
    // Every other outcome shows result.failure after the colon.
    default:
        line += QStringLiteral(": ") + result.failure;
        break;
    }
    // The fates and refusals share one parenthesis, added only when the result lists frames.
    if (!result.frames.isEmpty()) {
        line += QStringLiteral(" (") + describeFates(result);
        if (const QString refused = refusals(result); !refused.isEmpty()) {
            line += QStringLiteral("; ") + refused;
        }
        line += u')';
    }
    return line + busCheckText(result);
}

QString summaryLine(const QList<const CommissionJob*>& jobs)
{
    // Counted by outcome, in the order of the outcomes; the per-unit lines say which.
    std::map<int, qsizetype> counts;
    // Stays true only while no job has a register note.
    bool allRecorded = true;
    qsizetype busFailures = 0;
    for (const CommissionJob* job : jobs) {
        // Keyed by the outcome's int value, so std::map orders the parts as the enum does.
        ++counts[int(job->result().outcome)];
        allRecorded = allRecorded && job->registerNote().isEmpty();
        const std::optional<BusCheck>& check = job->result().busCheck;
        // Counted apart from the outcomes, since a unit can fail the check whatever its outcome.
        busFailures += check && !check->passed ? 1 : 0;
    }
    QStringList parts;
    for (const auto& [outcome, count] : counts) {
        parts << QStringLiteral("%1 %2").arg(count).arg(
            outcomeWords(CommissionResult::Outcome(outcome)));
    }
    if (busFailures > 0) {
        parts << QStringLiteral("%1 failed the MODBUS check").arg(busFailures);
    }
    // All well needs a single outcome, Unchanged or Changed, with every entry kept and no bus
    // failure. Two Changed and one Differs therefore add the pointer to each line.
    const bool allWell = allRecorded && busFailures == 0 && counts.size() == 1 &&
                         (counts.begin()->first == int(CommissionResult::Outcome::Unchanged) ||
                          counts.begin()->first == int(CommissionResult::Outcome::Changed));
    // With no jobs the line reads 0 units: with no parts and no pointer.
    return QStringLiteral("%1 unit%2: %3%4")
        .arg(jobs.size())
        .arg(jobs.size() == 1 ? QString() : QStringLiteral("s"))
        .arg(parts.join(QStringLiteral(", ")))
        .arg(allWell || jobs.isEmpty() ? QString() : QStringLiteral(" (see each unit's line)"));
}

QJsonObject unitJson(const CommissionJob& job)
{
    const CommissionResult& result = job.result();
    QJsonObject sets;
    QJsonArray frames;
    // Each fate's keys become a top-level array named by fateKey, even when empty.
    for (const FrameFate fate : {FrameFate::Confirmed, FrameFate::Refused,
                                 FrameFate::MayHaveBeenApplied, FrameFate::NotSent}) {
        sets.insert(fateKey(fate), QJsonArray::fromStringList(result.keys(fate)));
    }
    // A frame's answer is kept only when it got one, Confirmed or Refused, and is trimmed;
    // otherwise null.
    for (const FrameResult& frame : result.frames) {
        frames.append(QJsonObject{
            {"frame", QString::fromStdString(frame.step.frame.bytes)},
            {"keys", QJsonArray::fromStringList(frame.step.keys)},
            {"fate", fateKey(frame.fate)},
            {"answer", frame.fate == FrameFate::Confirmed || frame.fate == FrameFate::Refused
                           ? QJsonValue(QString::fromLatin1(frame.answer.trimmed()))
                           : QJsonValue(QJsonValue::Null)},
        });
    }
    QJsonObject object{
        {"port", job.port()},
        {"outcome", outcomeKey(result.outcome)},
        {"changed", mayHaveChanged(result)},
        {"exit_status", exitCode(job.status())},
        {"as_found", settingsJson(result.asFound)},
        {"as_left", settingsJson(result.asLeft)},
        {"to_change", differencesJson(result.before, "found")},
        {"still_different", differencesJson(result.after, "left")},
        {"frames", frames},
        {"error",
         result.failure.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(result.failure)},
        {"modbus_check", result.busCheck
                             ? QJsonValue(QJsonObject{{"passed", result.busCheck->passed},
                                                      {"words", result.busCheck->words},
                                                      {"advice", result.busCheck->advice}})
                             : QJsonValue(QJsonValue::Null)},
    };
    // The fate arrays join the fixed keys afterwards, at the object's top level.
    for (auto it = sets.begin(); it != sets.end(); ++it) {
        object.insert(it.key(), it.value());
    }
    // The unit's register entries: null with --no-register; each null when not kept.
    if (const WriteRegister* changes = job.changes(); changes != nullptr) {
        // Turns an entry that was not kept into null, and a kept one into its number.
        const auto number = [](std::optional<qint64> entry) {
            return entry ? QJsonValue(*entry) : QJsonValue(QJsonValue::Null);
        };
        object.insert(QStringLiteral("register"),
                      QJsonObject{{"started", number(changes->startedEntry(&job))},
                                  {"result", number(changes->resultEntry(&job))}});
    } else {
        object.insert(QStringLiteral("register"), QJsonValue::Null);
    }
    // Only plan units carry tag and row; apply jobs have an empty tag.
    if (!job.tag().isEmpty()) {
        object.insert(QStringLiteral("tag"), job.tag());
        object.insert(QStringLiteral("row"), job.row());
    }
    return object;
}

QByteArray resultsJson(const QList<const CommissionJob*>& jobs, ExitStatus status)
{
    QJsonArray units;
    QJsonObject summary;
    bool changed = false;
    for (const CommissionJob* job : jobs) {
        units.append(unitJson(*job));
        // True if any unit may hold something other than what was found.
        changed = changed || mayHaveChanged(job->result());
        const QString key = outcomeKey(job->result().outcome);
        // Counts per outcome key; outcomes no unit had get no key, and a missing key reads as 0
        // before the first count.
        summary.insert(key, summary.value(key).toInt() + 1);
    }
    // exit_status is the worst status the caller passed, not recomputed here.
    return QJsonDocument(QJsonObject{{"changed", changed},
                                     {"exit_status", exitCode(status)},
                                     {"summary", summary},
                                     {"units", units}})
        .toJson(QJsonDocument::Indented);
}

} // namespace qv::cli
