#include "commands.h"

#include "answer_values.h"
#include "cli_output.h"
#include "command_builder.h"
#include "console.h"
#include "descriptor_budget.h"
#include "exit_status.h"
#include "file_name.h"
#include "interrupt_notifier.h"
#include "job_queue.h"
#include "port_listing.h"
#include "profile.h"
#include "read_job.h"
#include "safe_file.h"
#include "trace_file.h"
#include "unit_record.h"
#include "unit_session.h"
#include "write_checks.h"
#include "write_job.h"
#include "write_register.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qv::cli {

namespace {

// Runs `start` inside an event loop until `finish` is called; returns its status.
// `start` runs once the loop is up, so a failure reported at once still ends it.
class CommandLoop
{
public:
    ExitStatus run(const std::function<void()>& start)
    {
        QTimer::singleShot(0, &m_loop, start);
        m_loop.exec();
        return m_status;
    }

    void finish(ExitStatus status)
    {
        m_status = status;
        m_loop.quit();
    }

private:
    QEventLoop m_loop;
    ExitStatus m_status = ExitStatus::Done;
};

// One unit's error line: the port once, then what went wrong.
void printUnitError(const QString& port, const QString& message)
{
    printError(port + QStringLiteral(": ") + message);
}

// --trace FILE for one command: made before any port is opened (a file that cannot be
// written is a usage error), written when the command ends.
class Trace
{
public:
    // False (the reason printed) when the file cannot be written.
    bool open(const QString& path)
    {
        if (path.isEmpty()) {
            return true;
        }
        try {
            m_file = std::make_unique<TraceFile>(path);
            return true;
        } catch (const FileError& error) {
            printError(QString::fromStdString(error.what()));
            return false;
        }
    }

    void attach(UnitSession& session)
    {
        if (m_file) {
            m_file->attach(session.link());
        }
    }

    // The command's status, made worse when the trace could not be written.
    ExitStatus finish(ExitStatus status)
    {
        if (!m_file) {
            return status;
        }
        const QString failure = m_file->finish();
        if (failure.isEmpty()) {
            return status;
        }
        printError(QStringLiteral("trace not written: ") + failure);
        return std::max(status, ExitStatus::UsageError);
    }

private:
    std::unique_ptr<TraceFile> m_file;
};

// The profile of a read, on stdout ("" or "-") or into the file. A value the instrument
// gave that a profile cannot hold makes the answer unusable; a file that cannot be
// written is the caller's to mend.
ExitStatus putProfile(const Profile& profile, const QString& output)
{
    try {
        checkSettings(profile.settings, profile.readFrom);
        if (output.isEmpty() || output == QLatin1String("-")) {
            printText(serializeProfile(profile));
        } else {
            saveProfile(profile, output);
        }
        return ExitStatus::Done;
    } catch (const ProfileError& error) {
        const bool fromInstrument = !error.key().isEmpty();
        printError(fromInstrument
                       ? QStringLiteral("%1: the answer holds %2 = %3: %4")
                             .arg(profile.readFrom, error.key(), error.value(), error.reason())
                       : QString::fromStdString(error.what()));
        return fromInstrument ? ExitStatus::NoAnswer : ExitStatus::UsageError;
    }
}

// A profile from the command line, checked before any port is opened.
std::optional<Profile> loadChecked(const QString& file)
{
    try {
        return loadProfile(file);
    } catch (const ProfileError& error) {
        printError(QString::fromStdString(error.what()));
        return std::nullopt;
    }
}

// Why `path` cannot take a new file, checked before any unit is asked; empty when nothing
// speaks against it.
QString outputProblem(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        return QStringLiteral("is a folder, not a file");
    }
    if (QString problem = replaceProblem(path); !problem.isEmpty()) {
        return problem;
    }
    // The new file is made beside the old one first: a folder that takes no new files
    // (/proc, a read-only mount) says so now, not after the units were read.
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly)) {
        return QStringLiteral("no new file can be made in %1 (%2)")
            .arg(info.absolutePath(), probe.errorString());
    }
    probe.cancelWriting();
    return {};
}

// The file name of a unit's profile in --output-dir: "_dev_ttyUSB0.json", "COM3_.json".
QString profileFileName(const QString& port)
{
    return fileNameFor(port, QStringLiteral(".json"));
}

// Runs one job per port side by side in one event loop until every one has finished, as
// many at once as the open-file limit allows (the rest wait their turn).
template <typename Job> void runJobs(const std::vector<std::unique_ptr<Job>>& jobs)
{
    runQueued(jobs, unitsAtOnce());
}

std::vector<std::unique_ptr<ReadJob>> readJobs(const Invocation& invocation, Trace& trace,
                                               bool identify)
{
    std::vector<std::unique_ptr<ReadJob>> jobs;
    for (const QString& port : invocation.ports) {
        jobs.push_back(std::make_unique<ReadJob>(port, invocation.timeout, identify));
        trace.attach(jobs.back()->session());
    }
    return jobs;
}

// --record DIR: checked before any unit is asked.
bool recordFolderUsable(const QString& folder)
{
    if (folder.isEmpty()) {
        return true;
    }
    if (const QString problem = recordFolderProblem(folder); !problem.isEmpty()) {
        printError(QDir::toNativeSeparators(folder) + QStringLiteral(": records cannot be kept: ") +
                   problem);
        return false;
    }
    return true;
}

QJsonArray jsonList(const QStringList& texts)
{
    return QJsonArray::fromStringList(texts);
}

QJsonArray differencesJson(const QList<SettingDifference>& differences)
{
    QJsonArray list;
    for (const SettingDifference& difference : differences) {
        list.append(QJsonObject{{"key", difference.key},
                                {"profile", difference.profile},
                                {"instrument", difference.instrument}});
    }
    return list;
}

// The settings read from a unit as a profile: read_at, read_from, identification.
Profile readBackProfile(const QDateTime& time, const QString& port, const QString& identification,
                        const ProfileSettings& settings)
{
    Profile profile;
    profile.readAt = time.addMSecs(-time.time().msec());
    profile.readFrom = port;
    profile.identification = identification;
    profile.settings = settings;
    return profile;
}

// Keeps the record; a record that could not be kept makes the status at least 2.
ExitStatus keep(const QString& folder, const UnitRecord& record, ExitStatus status)
{
    if (const QString problem = keepRecord(folder, record); !problem.isEmpty()) {
        printUnitError(record.port, QStringLiteral("record not kept: ") + problem);
        return std::max(status, ExitStatus::UsageError);
    }
    return status;
}

UnitRecord writeRecord(const WriteJob& job)
{
    using Outcome = WriteResult::Outcome;
    const WriteResult& result = job.result();
    UnitRecord record;
    record.time = QDateTime::currentDateTimeUtc();
    record.port = job.port();
    record.identification = job.identification();
    record.detail = job.verdict();
    const bool engineRan = !result.keys(StepState::Confirmed).isEmpty() ||
                           !result.keys(StepState::Refused).isEmpty() ||
                           !result.keys(StepState::SentUnanswered).isEmpty() ||
                           result.outcome != Outcome::WriteFailed;
    switch (result.outcome) {
    case Outcome::Verified:
        record.result = QStringLiteral("verified");
        break;
    case Outcome::NotVerified:
        record.result = QStringLiteral("sent, not verified");
        break;
    case Outcome::Differs:
        record.result = QStringLiteral("differs");
        break;
    case Outcome::ReadBackFailed:
        record.result = QStringLiteral("read-back failed");
        break;
    case Outcome::WriteFailed:
        record.result = QStringLiteral("failed");
        break;
    case Outcome::Cancelled:
        record.result = QStringLiteral("interrupted");
        break;
    }
    if (job.status() != ExitStatus::Done && !engineRan) {
        record.result = job.status() == ExitStatus::Interrupted ? QStringLiteral("interrupted")
                                                                : QStringLiteral("failed");
    }
    if (result.readBack) {
        record.readBack =
            readBackProfile(record.time, job.port(), job.identification(), *result.readBack);
    }
    QJsonObject answers;
    for (const StepOutcome& step : result.steps) {
        if (step.state == StepState::Confirmed || step.state == StepState::Refused) {
            answers.insert(step.step.keys.join(u' '), QString::fromLatin1(step.answer).trimmed());
        }
    }
    record.resultDetails = QJsonObject{
        {"exit_status", exitCode(job.status())},
        {"confirmed", jsonList(result.keys(StepState::Confirmed))},
        {"refused", jsonList(result.keys(StepState::Refused))},
        {"sent_without_answer", jsonList(result.keys(StepState::SentUnanswered))},
        {"not_sent", jsonList(result.keys(StepState::NotSent))},
        {"answers", answers},
        {"differences", differencesJson(result.differences)},
    };
    return record;
}

} // namespace

int runPorts(const Invocation& invocation)
{
    const QList<FoundPort> ports = systemSerialPorts();
    printText(invocation.json ? portsJson(ports) : portsTable(ports).toUtf8());
    return exitCode(ExitStatus::Done);
}

int runIdentify(const Invocation& invocation)
{
    Trace trace;
    if (!trace.open(invocation.trace)) {
        return exitCode(ExitStatus::UsageError);
    }
    CommandLoop loop;
    UnitSession session(invocation.ports.first(), invocation.timeout);
    trace.attach(session);
    session.setFailureHandler([&](ExitStatus status, const QString& message) {
        printUnitError(session.port(), message);
        loop.finish(status);
    });
    const ExitStatus status = loop.run([&] {
        session.open([&] {
            session.identify([&](const QString& identification) {
                session.close();
                printResult(identification);
                loop.finish(ExitStatus::Done);
            });
        });
    });
    return exitCode(trace.finish(status));
}

int runRead(const Invocation& invocation)
{
    // Checked first, so a read is not done for nothing.
    const bool toFile = !invocation.output.isEmpty() && invocation.output != QLatin1String("-");
    if (toFile) {
        if (const QString problem = outputProblem(invocation.output); !problem.isEmpty()) {
            printError(QDir::toNativeSeparators(invocation.output) +
                       QStringLiteral(": cannot be written: ") + problem);
            return exitCode(ExitStatus::UsageError);
        }
    }
    const bool toFolder = !invocation.outputDir.isEmpty();
    if (toFolder) {
        const QFileInfo folder(invocation.outputDir);
        const QString problem =
            !folder.exists() ? QStringLiteral("no such folder")
            : !folder.isDir()
                ? QStringLiteral("not a folder")
                : replaceProblem(QDir(invocation.outputDir).filePath(QStringLiteral("p.json")));
        if (!problem.isEmpty()) {
            printError(QDir::toNativeSeparators(invocation.outputDir) +
                       QStringLiteral(": cannot be written: ") + problem);
            return exitCode(ExitStatus::UsageError);
        }
    }
    Trace trace;
    if (!trace.open(invocation.trace)) {
        return exitCode(ExitStatus::UsageError);
    }
    const auto jobs = readJobs(invocation, trace, invocation.identify);
    runJobs(jobs);

    ExitStatus worst = ExitStatus::Done;
    for (const auto& job : jobs) {
        ExitStatus status = job->status();
        if (status != ExitStatus::Done) {
            printUnitError(job->port(), job->failure());
        } else if (!toFolder) {
            status = putProfile(job->profile(), invocation.output);
        } else {
            const QString file = QDir(invocation.outputDir).filePath(profileFileName(job->port()));
            status = putProfile(job->profile(), file);
            if (status == ExitStatus::Done) {
                printResult(job->port() + QStringLiteral(": read into ") +
                            QDir::toNativeSeparators(file));
            }
        }
        worst = std::max(worst, status);
    }
    return exitCode(trace.finish(worst));
}

int runDiff(const Invocation& invocation)
{
    const std::optional<Profile> profile = loadChecked(invocation.profile);
    if (!profile) {
        return exitCode(ExitStatus::UsageError);
    }
    if (!recordFolderUsable(invocation.record)) {
        return exitCode(ExitStatus::UsageError);
    }
    Trace trace;
    if (!trace.open(invocation.trace)) {
        return exitCode(ExitStatus::UsageError);
    }
    const bool recording = !invocation.record.isEmpty();
    const auto jobs = readJobs(invocation, trace, recording);
    runJobs(jobs);

    // One port: each difference on a line of its own. Several: one line per unit.
    const bool oneLinePerUnit = jobs.size() > 1;
    ExitStatus worst = ExitStatus::Done;
    for (const auto& job : jobs) {
        UnitRecord record;
        record.time = QDateTime::currentDateTimeUtc();
        record.port = job->port();
        if (job->status() != ExitStatus::Done) {
            printUnitError(job->port(), job->failure());
            if (oneLinePerUnit) {
                printResult(job->port() + QStringLiteral(": failed: ") + job->failure());
            }
            worst = std::max(worst, job->status());
            if (recording) {
                record.result = QStringLiteral("failed");
                record.detail = QStringLiteral("failed: ") + job->failure();
                record.resultDetails = {{"exit_status", exitCode(job->status())}};
                worst = keep(invocation.record, record, worst);
            }
            continue;
        }
        const QList<SettingDifference> found =
            differences(profile->settings, job->profile().settings);
        QStringList lines;
        for (const SettingDifference& difference : found) {
            lines << differenceLine(difference);
        }
        if (!oneLinePerUnit) {
            for (const QString& line : lines) {
                printResult(line);
            }
        } else {
            printResult(job->port() + (found.isEmpty() ? QStringLiteral(": same as the profile")
                                                       : QStringLiteral(": differs: ") +
                                                             lines.join(QStringLiteral("; "))));
        }
        const ExitStatus status = found.isEmpty() ? ExitStatus::Done : ExitStatus::Differs;
        worst = std::max(worst, status);
        if (recording) {
            record.identification = job->profile().identification;
            record.readBack = job->profile();
            record.result = found.isEmpty() ? QStringLiteral("same") : QStringLiteral("differs");
            record.detail = found.isEmpty() ? QStringLiteral("same as the profile")
                                            : QStringLiteral("differs: ") + lines.join("; ");
            record.resultDetails = {{"exit_status", exitCode(status)},
                                    {"differences", differencesJson(found)}};
            worst = keep(invocation.record, record, worst);
        }
    }
    return exitCode(trace.finish(worst));
}

int runWrite(const Invocation& invocation)
{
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
    std::vector<std::unique_ptr<WriteJob>> jobs;
    for (const QString& port : invocation.ports) {
        jobs.push_back(std::make_unique<WriteJob>(port, invocation.timeout, steps,
                                                  profile->settings, invocation.verify, interrupt));
        jobs.back()->setIdentifyFirst(!invocation.record.isEmpty());
        changes.attach(*jobs.back());
        trace.attach(jobs.back()->session());
    }
    runJobs(jobs);

    ExitStatus worst = ExitStatus::Done;
    QList<const WriteJob*> finished;
    for (const auto& job : jobs) {
        QString note;
        const ExitStatus status = changes.finish(*job, job->status(), note);
        printResult(job->resultLine() + note);
        worst = std::max(worst, status);
        finished << job.get();
        if (!invocation.record.isEmpty()) {
            worst = keep(invocation.record, writeRecord(*job), worst);
        }
    }
    printResult(
        writeSummary(finished, invocation.verify) +
        (changes.isOff() ? QStringLiteral("; no register kept (--no-register)") : QString()));
    return exitCode(trace.finish(worst));
}

namespace {

// Polls one unit's readings: each poll starts `interval` after the one before, or when
// its answer comes if that is later. A unit that fails stops; the others go on.
class MonitorJob : public QObject
{
public:
    MonitorJob(const Invocation& invocation, const QString& port, bool withPort)
        : m_session(port, invocation.timeout), m_interval(invocation.interval),
          m_count(invocation.count), m_withPort(withPort)
    {
        m_pollTimer.setSingleShot(true);
        QObject::connect(&m_pollTimer, &QTimer::timeout, this, [this] {
            if (!m_session.isBusy() && !m_done) {
                poll();
            }
        });
        m_session.setFailureHandler([this](ExitStatus status, const QString& message) {
            printUnitError(m_session.port(), message);
            stop(status);
        });
    }

    UnitSession& session() { return m_session; }
    ExitStatus status() const { return m_status; }
    bool isDone() const { return m_done; }
    std::function<void()> onDone;
    // Called before each row: the header goes out with the first row of any unit.
    std::function<void()> beforeRow;

    void start()
    {
        m_session.open([this] { poll(); });
    }

    void stop(ExitStatus status)
    {
        if (m_done) {
            return;
        }
        m_done = true;
        m_status = status;
        m_pollTimer.stop();
        m_session.close();
        if (onDone) {
            onDone();
        }
    }

private:
    void poll()
    {
        m_pollTimer.start(m_interval);
        m_session.exchange(
            buildCommand(Command::RealTimeData, {}), [this](const QByteArray& answer) {
                QString row = csvRow(QDateTime::currentDateTimeUtc(), readingsFromAnswer(answer));
                if (m_withPort) {
                    row.insert(row.indexOf(u',') + 1, csvField(m_session.port()) + u',');
                }
                if (beforeRow) {
                    beforeRow();
                }
                printResult(row);
                if (m_count && ++m_rows == *m_count) {
                    stop(ExitStatus::Done);
                } else if (!m_pollTimer.isActive()) {
                    poll();
                }
            });
    }

    UnitSession m_session;
    QTimer m_pollTimer;
    std::chrono::milliseconds m_interval;
    std::optional<int> m_count;
    bool m_withPort;
    int m_rows = 0;
    bool m_done = false;
    ExitStatus m_status = ExitStatus::Done;
};

} // namespace

int runMonitor(const Invocation& invocation)
{
    Trace trace;
    if (!trace.open(invocation.trace)) {
        return exitCode(ExitStatus::UsageError);
    }
    InterruptNotifier interrupt;
    CommandLoop loop;
    const bool withPort = invocation.ports.size() > 1;
    std::vector<std::unique_ptr<MonitorJob>> jobs;
    qsizetype running = invocation.ports.size();
    bool headerPrinted = false;
    const auto printHeader = [&headerPrinted, withPort] {
        if (!std::exchange(headerPrinted, true)) {
            printResult(withPort
                            ? QString(csvHeader())
                                  .replace(QStringLiteral("time,"), QStringLiteral("time,port,"))
                            : csvHeader());
        }
    };
    for (const QString& port : invocation.ports) {
        jobs.push_back(std::make_unique<MonitorJob>(invocation, port, withPort));
        jobs.back()->beforeRow = printHeader;
        trace.attach(jobs.back()->session());
        jobs.back()->onDone = [&running, &loop] {
            if (--running == 0) {
                loop.finish(ExitStatus::Done);
            }
        };
    }
    QObject::connect(&interrupt, &InterruptNotifier::interrupted, [&] {
        for (const auto& job : jobs) {
            job->stop(ExitStatus::Done);
        }
    });
    loop.run([&] {
        for (const auto& job : jobs) {
            job->start();
        }
    });
    ExitStatus worst = ExitStatus::Done;
    for (const auto& job : jobs) {
        worst = std::max(worst, job->status());
    }
    return exitCode(trace.finish(worst));
}

} // namespace qv::cli
