#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace qv {

// One process at a time commissions a plan: a second one (another terminal, another PC
// on the same share, the window beside the command line) is refused, so no row is done
// twice. The lock is a file beside the plan, PLAN.lock, holding the owner's process id;
// one left by a process that died is taken over.
class PlanLock
{
public:
    explicit PlanLock(const QString& planPath);
    ~PlanLock();
    PlanLock(const PlanLock&) = delete;
    PlanLock& operator=(const PlanLock&) = delete;

    // Empty when taken, else why not, one line naming the plan and the owner.
    QString take();

private:
    QString m_planPath;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace qv
