#include "write_register.h"

#include "console.h"
#include "register_verbs.h"
#include "write_job.h"

#include <QCoreApplication>

namespace qv::cli {

QString WriteRegister::open(const Invocation& invocation)
{
    if (invocation.noRegister) {
        return {};
    }
    m_tag = invocation.tag;
    try {
        m_recorder = std::make_unique<ChangeRecorder>(
            registerLocation(invocation.registerLocation),
            RecordContext{invocation.operatorName, invocation.reason, QStringLiteral("qv418k-cli"),
                          QCoreApplication::applicationVersion()});
        return {};
    } catch (const RegisterError& error) {
        return QString::fromUtf8(error.what());
    }
}

void WriteRegister::attach(WriteJob& job)
{
    if (!m_recorder) {
        return;
    }
    job.setIdentifyFirst(true);
    job.setBeforeFirstFrame([this](WriteJob& unit) {
        UnitChange& change = m_changes[&unit];
        change.port = unit.port();
        change.identification = unit.identification();
        change.tag = m_tag;
        change.action = QStringLiteral("write");
        change.asFound = unit.asFound();
        change.intended = unit.expected();
        return m_recorder->begin(change);
    });
}

ExitStatus WriteRegister::finish(const WriteJob& job, ExitStatus status, QString& note)
{
    note.clear();
    if (!m_recorder) {
        return status;
    }
    const auto found = m_changes.find(&job);
    if (found == m_changes.end() || !job.reachedFirstFrame()) {
        // Nothing was sent to this unit: no change to record.
        return status;
    }
    const UnitChange& change = found->second;
    if (const QString why = m_recorder->finish(change, job.result()); !why.isEmpty()) {
        printError(job.port() + QStringLiteral(": the result is NOT RECORDED: ") + why);
        note = QStringLiteral("; NOT RECORDED: register entry %1 says it was started, its "
                              "result is missing")
                   .arg(change.startedAs);
        return std::max(status, ExitStatus::RegisterError);
    }
    printProgress(job.port() +
                  QStringLiteral(": register entry %1").arg(m_recorder->lastSequence()));
    return status;
}

} // namespace qv::cli
