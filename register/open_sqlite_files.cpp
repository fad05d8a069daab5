/*
 * Counts, per process, the open connections to each register file, keyed by device and inode from
 * stat(). Callers take the mutex through holdOpenSqliteFiles, then call isOpenHere and countOpened
 * under it; countClosed takes the mutex itself.
 */
#include "open_sqlite_files.h"

#include <QFile>

#include <map>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace qv {

namespace {

std::mutex g_mutex;
// Connections open per file, by (device, inode); guarded by g_mutex.
std::map<std::pair<quint64, quint64>, int> g_open;

} // namespace

SqliteFileIdentity sqliteFileIdentity(const QString& path)
{
    SqliteFileIdentity identity;
#ifdef Q_OS_UNIX
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        identity.device = quint64(status.st_dev);
        identity.inode = quint64(status.st_ino);
        identity.known = true;
    }
#else
    Q_UNUSED(path);
#endif
    return identity;
}

std::unique_lock<std::mutex> holdOpenSqliteFiles()
{
    return std::unique_lock(g_mutex);
}

bool isOpenHere(const SqliteFileIdentity& file)
{
    return file.known && g_open.count({file.device, file.inode}) > 0;
}

void countOpened(const SqliteFileIdentity& file)
{
    // An unknown identity is never counted, so isOpenHere answers false for it.
    if (file.known) {
        ++g_open[{file.device, file.inode}];
    }
}

void countClosed(const SqliteFileIdentity& file)
{
    if (!file.known) {
        return;
    }
    // Unlike countOpened, this takes the non-recursive mutex itself, so it must not be called
    // while the lock from holdOpenSqliteFiles is held.
    const std::lock_guard lock(g_mutex);
    const auto found = g_open.find({file.device, file.inode});
    if (found != g_open.end() && --found->second <= 0) {
        g_open.erase(found);
    }
}

} // namespace qv
