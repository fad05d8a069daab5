/*
 * Lets only one process commission a plan, by holding a lock file named after the plan with
 * ".lock" added. The constructor only prepares the QLockFile. take() tries once without waiting
 * and, on failure, returns a one-line message naming either the owner or the lock file. QLockFile
 * releases a held lock when it is destroyed, so the lock lasts as long as the PlanLock.
 */
#include "plan_lock.h"

#include <QLockFile>

namespace qv {

PlanLock::PlanLock(const QString& planPath)
    : m_planPath(planPath), m_lock(std::make_unique<QLockFile>(planPath + QStringLiteral(".lock")))
{
    // Never stale by age: a bench may run all day. A dead owner is found by its process id.
    m_lock->setStaleLockTime(0);
}

PlanLock::~PlanLock() = default;

QString PlanLock::take()
{
    // A zero timeout returns at once. A lock whose owning process has died is still taken over by
    // QLockFile's process-id check, even with age disabled.
    if (m_lock->tryLock(0)) {
        return {};
    }
    // LockFailedError means another process holds the lock. Any other error, such as a folder that
    // cannot be written, falls through to the second message.
    if (m_lock->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host, application;
        // If the lock info cannot be read, pid stays 0 and the strings stay empty; hence the
        // fallbacks in the message.
        m_lock->getLockInfo(&pid, &host, &application);
        return QStringLiteral("%1: already being commissioned by %2 (process %3 on %4); one "
                              "process per plan, so that no row is done twice")
            .arg(m_planPath,
                 application.isEmpty() ? QStringLiteral("another program") : application)
            .arg(pid)
            .arg(host.isEmpty() ? QStringLiteral("this computer") : host);
    }
    return QStringLiteral("%1: cannot be locked (%2 cannot be made beside it); one process per "
                          "plan must be sure of it")
        .arg(m_planPath, m_planPath + QStringLiteral(".lock"));
}

} // namespace qv
