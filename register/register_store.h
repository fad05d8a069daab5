#pragma once

#include "register_entry.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QSqlDatabase;

namespace qv {

// Why the register cannot be opened, read or written. what() is one line naming the
// register, the reason and what to do.
class RegisterError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Which entries a history asks for; empty fields match every entry.
struct HistoryFilter
{
    QString tag;
    QString port;
    QString identification;
    QDateTime since;   // invalid: from the first
    qint64 before = 0; // > 0: only entries numbered below it (the next page of a history)
};

// What `verify` found: the number of entries checked, and the first that breaks the
// chain (0 when clean) with what is wrong with it.
struct VerifyReport
{
    qint64 checked = 0;
    qint64 firstBad = 0;
    QString problem;
    bool clean() const { return problem.isEmpty(); }
};

// The register of every change: an SQLite file (one per user by default) or a
// PostgreSQL database shared by a team, reached through Qt Sql with bound values only.
// Entries are appended in a transaction that takes the chain's head under a lock, so
// any number of programs may append at once; each append is synced to disk (SQLite's
// write-ahead log with synchronous=FULL) before append() returns, and an append cut
// short (kill -9, power loss) leaves the entry whole or absent. Reading streams in
// pages, so history and verify keep bounded memory on registers of any size.
class Register
{
public:
    // The schema this program writes; a register of a newer one is refused.
    static constexpr int kSchemaVersion = 1;
    // Larger entries are not read (a register from a stranger must not exhaust memory).
    static constexpr qint64 kMaxEntryBytes = 4 * 1024 * 1024;

    // Opens the register at `location`: a file path (made, with its folder and schema, on
    // first use) or "postgresql://[USER[:PASSWORD]@][HOST][:PORT]/DATABASE[?host=SOCKETDIR]".
    // Throws RegisterError: not an SQLite database, no register, a newer schema, no
    // permission, the server refusing, ...
    static std::unique_ptr<Register> open(const QString& location);
    // Opens an existing register only to read it (history, verify, certificates): nothing
    // is made or written, so a register the account may only read (an auditor's copy, a
    // share without write access) can be read. Throws RegisterError when there is none.
    static std::unique_ptr<Register> openToRead(const QString& location);
    ~Register();
    Register(const Register&) = delete;
    Register& operator=(const Register&) = delete;

    // The location as shown (a PostgreSQL password left out).
    QString location() const { return m_shown; }
    bool isPostgres() const { return m_postgres; }

    // Whether every entry must carry a reason (a setting of the register itself).
    bool requiresReason() const;
    void setRequiresReason(bool required);

    // Appends the entry and sets its sequence and hashes. Throws RegisterError when it
    // could not be written (nothing appended); a register file deleted or replaced since
    // it was opened is refused, not written into the void.
    void append(RegisterEntry& entry);

    // Entries matching `filter`, newest first, until `each` returns false.
    void history(const HistoryFilter& filter,
                 const std::function<bool(const RegisterEntry&)>& each) const;
    std::optional<RegisterEntry> entry(qint64 sequence) const;
    qint64 count() const;

    // Checks every entry in order: its hash, its link to the one before, its number, and
    // that its searchable columns are its content; then that the chain's head is the last.
    VerifyReport verify() const;

private:
    Register() = default;
    void connect(const QString& location);
    void openSqlite(bool immutable);
    void closeConnection();
    bool sqliteReadable();
    void prepareSqliteFile(const QString& path, bool readHeader);
    void useWriteAheadLog();
    void migrate();
    // An immutably read file, as it stands: a write by anyone shows as a change.
    struct FileState
    {
        qint64 size = -1;
        qint64 modifiedMs = -1;
        qint64 logSize = -1; // of the write-ahead log beside it; -1: none
        bool operator==(const FileState&) const = default;
    };
    FileState fileState() const;
    void checkStillThere() const;
    [[noreturn]] void fail(const QString& reason, const QString& todo = {}) const;
    QSqlDatabase database() const;

    QString m_connection;
    QString m_shown;
    QString m_path; // SQLite: the file
    bool m_postgres = false;
    bool m_readOnly = false;  // opened by openToRead()
    bool m_immutable = false; // SQLite: read as a file nobody changes (see connect())
    quint64 m_device = 0, m_inode = 0;
    bool m_countedHere = false; // counted among the files this process has open
};

// The register's default place: one SQLite file per user in the platform's data folder
// (~/.local/share/qv418k-config/register.sqlite on Linux, %APPDATA%\qv418k-config on
// Windows).
QString defaultRegisterPath();
bool isPostgresLocation(const QString& location);

} // namespace qv
