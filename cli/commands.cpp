// qv418k-cli ports, identify, read and diff: what is found, and what units hold. The
// write and monitor verbs live in write_verb.cpp and monitor_job.cpp.
#include "commands.h"

#include "cli_output.h"
#include "console.h"
#include "file_name.h"
#include "port_listing.h"
#include "read_job.h"
#include "safe_file.h"
#include "unit_record.h"
#include "unit_session.h"
#include "verb_support.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <functional>
#include <memory>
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

} // namespace qv::cli
