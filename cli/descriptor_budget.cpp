#include "descriptor_budget.h"

#include <QDir>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace qv::cli {

namespace {

// Descriptors kept back for what the program opens besides the units: its trace and
// record files, plans and profiles, the interrupt pipe, Qt's own.
constexpr int kReserve = 32;
constexpr int kPerUnit = 2;

} // namespace

void raiseOpenFileLimit()
{
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit); // a refusal leaves the soft limit as it was
    }
#endif
}

int unitsAtOnce()
{
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 100000;
    }
    const qsizetype open =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
    const long long free = static_cast<long long>(limit.rlim_cur) - open - kReserve;
    return int(std::clamp(free / kPerUnit, 1LL, 100000LL));
#else
    return 100000;
#endif
}

} // namespace qv::cli
