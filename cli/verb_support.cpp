/*
 * Helpers the unit verbs share: each prints its own error line through printError and hands back a
 * plain result (a boolean, an empty optional, or an exit status made worse), so a verb only has to
 * branch on it.
 */
#include "verb_support.h"

#include "console.h"
#include "safe_file.h"
#include "unit_record.h"
#include "unit_session.h"

#include <QDir>
#include <QJsonObject>

namespace qv::cli {

void printUnitError(const QString& port, const QString& message)
{
    printError(port + QStringLiteral(": ") + message);
}

// An empty path means no --trace was given: success with no file made.
bool Trace::open(const QString& path)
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

void Trace::attach(UnitSession& session)
{
    if (m_file) {
        m_file->attach(session.link());
    }
}

// std::max over ExitStatus raises the status to at least UsageError; a status already worse is
// kept.
ExitStatus Trace::finish(ExitStatus status)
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

std::optional<Profile> loadChecked(const QString& file)
{
    try {
        return loadProfile(file);
    } catch (const ProfileError& error) {
        printError(QString::fromStdString(error.what()));
        return std::nullopt;
    }
}

// An empty folder means no --record was given, which is always usable.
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

// Same rule as Trace::finish: a lost record raises the status to at least UsageError and leaves a
// worse one as it is.
ExitStatus keep(const QString& folder, const UnitRecord& record, ExitStatus status)
{
    if (const QString problem = keepRecord(folder, record); !problem.isEmpty()) {
        printUnitError(record.port, QStringLiteral("record not kept: ") + problem);
        return std::max(status, ExitStatus::UsageError);
    }
    return status;
}

} // namespace qv::cli
