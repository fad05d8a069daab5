// qv418k-cli write: a profile's settings sent to one unit or many, each change kept in
// the register first, then each unit's result line, its record (--record) and a summary.
#include "commands.h"

#include "console.h"
#include "interrupt_notifier.h"
#include "outcome_words.h"
#include "unit_record.h"
#include "verb_support.h"
#include "write_checks.h"
#include "write_job.h"
#include "write_register.h"

#include <QDateTime>
#include <QJsonObject>

namespace qv::cli {

namespace {

// The settings read from a unit as a profile: read_at, read_from, identification.
Profile readBackProfile(const QDateTime& time, const QString& port, const QString& identification,
                        const ProfileSettings& settings)
{
    Profile profile;
    // The milliseconds are dropped: a time of 12:00:05.734 gives 12:00:05.000.
    profile.readAt = time.addMSecs(-time.time().msec());
    profile.readFrom = port;
    profile.identification = identification;
    profile.settings = settings;
    return profile;
}

// One unit's record for --record: port, identification, verdict, the read-back as a profile, and
// per-state key lists, answers and differences.
UnitRecord writeRecord(const WriteJob& job)
{
    using Outcome = WriteResult::Outcome;
    const WriteResult& result = job.result();
    UnitRecord record;
    record.time = QDateTime::currentDateTimeUtc();
    record.port = job.port();
    record.identification = job.identification();
    record.detail = job.verdict();
    // True when any frame was confirmed, refused or sent unanswered, or the outcome is other than
    // WriteFailed; a result with no such keys and outcome WriteFailed counts as the engine never
    // having run.
    const bool engineRan = !result.keys(StepState::Confirmed).isEmpty() ||
                           !result.keys(StepState::Refused).isEmpty() ||
                           !result.keys(StepState::SentUnanswered).isEmpty() ||
                           result.outcome != Outcome::WriteFailed;
    record.result = outcomeWord(result.outcome);
    if (job.status() != ExitStatus::Done && !engineRan) {
        // Only then is the word taken from the job's status instead: Interrupted gives Cancelled,
        // any other non-Done status gives WriteFailed.
        record.result = outcomeWord(job.status() == ExitStatus::Interrupted ? Outcome::Cancelled
                                                                            : Outcome::WriteFailed);
    }
    if (result.readBack) {
        record.readBack =
            readBackProfile(record.time, job.port(), job.identification(), *result.readBack);
    }
    QJsonObject answers;
    for (const StepOutcome& step : result.steps) {
        // Answers are kept only for steps that got one, keyed by the step's keys joined with
        // spaces, as trimmed Latin-1 text.
        if (step.state == StepState::Confirmed || step.state == StepState::Refused) {
            answers.insert(step.step.keys.join(u' '), QString::fromLatin1(step.answer).trimmed());
        }
    }
    record.resultDetails = QJsonObject{{"exit_status", exitCode(job.status())}};
    // One array per state under its fateKey name, so every record has all four, empty or not.
    for (const StepState state : {StepState::Confirmed, StepState::Refused,
                                  StepState::SentUnanswered, StepState::NotSent}) {
        record.resultDetails.insert(fateKey(state), QJsonArray::fromStringList(result.keys(state)));
    }
    record.resultDetails.insert(QStringLiteral("answers"), answers);
    record.resultDetails.insert(QStringLiteral("differences"), differencesJson(result.differences));
    return record;
}

} // namespace

int runWrite(const Invocation& invocation)
{
    // Each check before the register refuses with UsageError and sends nothing.
    const std::optional<Profile> profile = loadChecked(invocation.profile);
    if (!profile) {
        return exitCode(ExitStatus::UsageError);
    }
    if (!checkBeforeWrite(profile->settings, invocation.profile, invocation.ports,
                          invocation.allowBroadcast)) {
        return exitCode(ExitStatus::UsageError);
    }
    QList<WriteStep> steps;
    try {
        // writeSteps() throws when the settings cannot be turned into frames; the message is
        // printed as the reason.
        steps = writeSteps(profile->settings, invocation.profile);
    } catch (const std::exception& error) {
        printError(QString::fromStdString(error.what()));
        return exitCode(ExitStatus::UsageError);
    }
    if (!recordFolderUsable(invocation.record)) {
        return exitCode(ExitStatus::UsageError);
    }
    Trace trace;
    if (!trace.open(invocation.trace)) {
        return exitCode(ExitStatus::UsageError);
    }
    // No change without its record: the register is opened before any port.
    WriteRegister changes;
    if (const QString problem = changes.open(invocation); !problem.isEmpty()) {
        printError(problem);
        printError(QStringLiteral("nothing was sent (--no-register writes without a register)"));
        return exitCode(ExitStatus::RegisterError);
    }

    InterruptNotifier interrupt;
    // One job per port, all sharing the same frames, expected settings and interrupt notifier.
    std::vector<std::unique_ptr<WriteJob>> jobs;
    for (const QString& port : invocation.ports) {
        jobs.push_back(std::make_unique<WriteJob>(port, invocation.timeout, steps,
                                                  profile->settings, invocation.verify, interrupt));
        jobs.back()->setIdentifyFirst(!invocation.record.isEmpty());
        // attach() comes after setIdentifyFirst, so with a register open the job asks for
        // identification even without --record.
        changes.attach(*jobs.back());
        trace.attach(jobs.back()->session());
    }
    runJobs(jobs);

    ExitStatus worst = ExitStatus::Done;
    QList<const WriteJob*> finished;
    for (const auto& job : jobs) {
        QString note;
        // The register may raise the job's status and add a NOT RECORDED note to its line; worst
        // keeps the highest status across all units.
        const ExitStatus status = changes.finish(*job, job->status(), note);
        printResult(job->resultLine() + note);
        worst = std::max(worst, status);
        finished << job.get();
        if (!invocation.record.isEmpty()) {
            // Keeping the record may raise worst further when the record cannot be written.
            worst = keep(invocation.record, writeRecord(*job), worst);
        }
    }
    printResult(
        writeSummary(finished, invocation.verify) +
        (changes.isOff() ? QStringLiteral("; no register kept (--no-register)") : QString()));
    // The trace is closed last and can still change the final exit status.
    return exitCode(trace.finish(worst));
}

} // namespace qv::cli
