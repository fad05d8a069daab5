#pragma once

#include <QSqlDatabase>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qv {

// A deadline for the calls on a PostgreSQL connection made while it lives. The server
// gives up a statement itself after its statement_timeout; a server that no longer
// answers at all (stopped, its machine frozen, the network cut without a reset) would
// still hold the call for ever. So past `limit` the connection's socket is shut down from
// here: the call returns with an error, and the register says why. Does nothing for
// other databases, or where the build has no PostgreSQL client library.
class StatementDeadline
{
public:
    StatementDeadline(const QSqlDatabase& db, std::chrono::milliseconds limit);
    ~StatementDeadline();
    StatementDeadline(const StatementDeadline&) = delete;
    StatementDeadline& operator=(const StatementDeadline&) = delete;

    // Whether the deadline passed and the connection was cut.
    bool passed() const;

private:
    int m_socket = -1;
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_passed = false;
    std::thread m_watch;
};

} // namespace qv
