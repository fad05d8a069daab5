#include "statement_deadline.h"

#include <QSqlDriver>
#include <QVariant>

#ifdef QV_REGISTER_LIBPQ
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#endif

namespace qv {

#ifdef QV_REGISTER_LIBPQ
namespace {

// PQsocket() of the PostgreSQL client library that Qt's driver has already loaded
// (RTLD_NOLOAD: found only when loaded, never loaded here); null when it is not.
using PqSocket = int (*)(const void*);

PqSocket pqSocket()
{
    static std::atomic<PqSocket> found{nullptr};
    if (PqSocket known = found.load()) {
        return known;
    }
    void* library = dlopen("libpq.so.5", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return nullptr;
    }
    auto symbol = reinterpret_cast<PqSocket>(dlsym(library, "PQsocket"));
    // The driver keeps the library loaded; this handle only adds a reference to it.
    found.store(symbol);
    return symbol;
}

} // namespace
#endif

StatementDeadline::StatementDeadline(const QSqlDatabase& db, std::chrono::milliseconds limit)
{
#ifdef QV_REGISTER_LIBPQ
    const QVariant handle = db.driver() != nullptr ? db.driver()->handle() : QVariant();
    // Qt's PostgreSQL driver hands out its PGconn* (named by its struct, pg_conn*).
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "PGconn*") != 0 &&
                              qstrcmp(handle.typeName(), "pg_conn*") != 0)) {
        return;
    }
    const void* connection = *static_cast<void* const*>(handle.data());
    const PqSocket socketOf = pqSocket();
    m_socket = connection != nullptr && socketOf != nullptr ? socketOf(connection) : -1;
    if (m_socket < 0) {
        return;
    }
    m_watch = std::thread([this, limit] {
        std::unique_lock lock(m_mutex);
        if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
            m_passed = true;
            // The blocked call reads end of file and fails; the connection is opened
            // again for the next call.
            ::shutdown(m_socket, SHUT_RDWR);
        }
    });
#else
    Q_UNUSED(db);
    Q_UNUSED(limit);
#endif
}

StatementDeadline::~StatementDeadline()
{
    if (m_watch.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_watch.join();
    }
}

bool StatementDeadline::passed() const
{
    const std::lock_guard lock(m_mutex);
    return m_passed;
}

} // namespace qv
