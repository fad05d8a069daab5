// The register's storage: schema, appends under the chain's lock, paged reading and the
// chain's check, for SQLite and PostgreSQL alike. Over the usual length because the two
// databases' set-up, the schema and its migrations belong together here.
#include "register_store.h"

#include "open_sqlite_files.h"
#include "register_check.h"
#include "safe_file.h"
#include "statement_deadline.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

namespace qv {

namespace {

constexpr qint64 kPage = 256;
// verify's pages: more rows, as each page is handed to other threads; bounded in bytes too.
constexpr qint64 kVerifyPage = 1024;
constexpr qint64 kVerifyPageBytes = 8 * 1024 * 1024;

// A PostgreSQL server gives up a statement after this (a lock held elsewhere, a server too
// busy); and past kAnswerLimit the program stops waiting for one that no longer answers.
constexpr int kStatementMs = 10000;
constexpr std::chrono::milliseconds kAnswerLimit{15000};
// How long an SQLite register waits for another program holding its lock.
constexpr int kSqliteBusyMs = 20000;

QString noAnswer()
{
    return QStringLiteral("the server did not answer within %1 s").arg(kAnswerLimit.count() / 1000);
}

std::atomic<int> g_connections{0};

// Schema steps: kMigrations[n] brings a register of version n to n + 1. Each runs in the
// transaction that records the new version, so a register is never half migrated.
struct Migration
{
    const char* sqlite;
    const char* postgres;
};

const char* const kVersion1[] = {
    "CREATE TABLE entries ("
    " sequence BIGINT PRIMARY KEY,"
    " time_utc TEXT NOT NULL,"
    " operator TEXT NOT NULL,"
    " port TEXT NOT NULL,"
    " identification TEXT NOT NULL,"
    " tag TEXT NOT NULL,"
    " action TEXT NOT NULL,"
    " result TEXT NOT NULL,"
    " content TEXT NOT NULL,"
    " previous_hash TEXT NOT NULL,"
    " hash TEXT NOT NULL)",
    "CREATE INDEX entries_tag ON entries (tag, sequence)",
    "CREATE INDEX entries_port ON entries (port, sequence)",
    "CREATE INDEX entries_identification ON entries (identification, sequence)",
    "CREATE INDEX entries_time ON entries (time_utc)",
    // The head of the chain: the last entry's number and hash, taken under a lock by
    // every append; removing entries at the end leaves it pointing past them.
    "CREATE TABLE head (id INTEGER PRIMARY KEY CHECK (id = 1), sequence BIGINT NOT NULL,"
    " hash TEXT NOT NULL)",
    "INSERT INTO head (id, sequence, hash) VALUES (1, 0, '')",
};

// Entries are never changed or removed through the program's own connection; a hand
// that drops these guards is what verify is for.
const char* const kSqliteGuards[] = {
    "CREATE TRIGGER entries_no_update BEFORE UPDATE ON entries"
    " BEGIN SELECT RAISE(ABORT, 'register entries are never changed'); END",
    "CREATE TRIGGER entries_no_delete BEFORE DELETE ON entries"
    " BEGIN SELECT RAISE(ABORT, 'register entries are never removed'); END",
};
const char* const kPostgresGuards[] = {
    "CREATE FUNCTION qv_register_refuse() RETURNS trigger LANGUAGE plpgsql AS"
    " $$ BEGIN RAISE EXCEPTION 'register entries are never changed or removed'; END $$",
    "CREATE TRIGGER entries_append_only BEFORE UPDATE OR DELETE ON entries"
    " FOR EACH ROW EXECUTE FUNCTION qv_register_refuse()",
};

// The columns every reading selects, the content as UTF-8 bytes: SQLite hands them over
// as a blob, as stored, rather than turned into UTF-16 and back (a third of verify's
// time); a content larger than the register reads (kMaxEntryBytes) comes as NULL.
QString columns(bool postgres)
{
    static_assert(Register::kMaxEntryBytes == 4194304);
    return postgres ? QStringLiteral("sequence, time_utc, operator, port, identification, tag,"
                                     " action, result, CASE WHEN octet_length(content) > 4194304"
                                     " THEN NULL ELSE content END, previous_hash, hash")
                    : QStringLiteral("sequence, time_utc, operator, port, identification, tag,"
                                     " action, result, CASE WHEN length(CAST(content AS BLOB))"
                                     " > 4194304 THEN NULL ELSE CAST(content AS BLOB) END,"
                                     " previous_hash, hash");
}

QString withoutPassword(const QUrl& url)
{
    return url.toString(QUrl::RemovePassword);
}

QString sqlError(const QSqlError& error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty()) {
        text = error.text().trimmed();
    }
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// A read transaction held for the life of this object: every query in it sees the
// register as it stood when the first one ran, whatever other programs append meanwhile
// (SQLite keeps that snapshot in its write-ahead log; PostgreSQL's repeatable read gives
// it). Ended without writing anything.
class ReadSnapshot
{
public:
    ReadSnapshot(const QSqlDatabase& db, bool postgres) : m_db(db)
    {
        m_open = QSqlQuery(m_db).exec(
            postgres ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
                     : QStringLiteral("BEGIN"));
        if (!m_open) {
            m_error = sqlError(m_db.lastError());
        }
    }
    ~ReadSnapshot()
    {
        if (m_open) {
            QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        }
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

    // Empty when the snapshot was taken; otherwise why not.
    QString error() const { return m_error; }

private:
    QSqlDatabase m_db;
    bool m_open = false;
    QString m_error;
};

// The entry of a row selected with columns(); false when its content is no entry or is
// oversized.
bool rowEntry(const QSqlQuery& query, RegisterEntry& entry, qint64* contentSequence = nullptr)
{
    entry = RegisterEntry{};
    const QVariant content = query.value(8);
    const bool read = !content.isNull() && entryFromContent(content.toByteArray(), entry);
    if (contentSequence != nullptr) {
        *contentSequence = entry.sequence;
    }
    entry.sequence = query.value(0).toLongLong();
    entry.hash = query.value(10).toString();
    if (!read) {
        entry.previousHash = query.value(9).toString();
    }
    return read;
}

// One row of the entries table, its columns in the order of columns(): history and
// verify read their pages through it.
StoredRow storedRow(const QSqlQuery& query)
{
    StoredRow row;
    row.sequence = query.value(0).toLongLong();
    row.timeUtc = query.value(1).toString();
    row.operatorName = query.value(2).toString();
    row.port = query.value(3).toString();
    row.identification = query.value(4).toString();
    row.tag = query.value(5).toString();
    row.action = query.value(6).toString();
    row.result = query.value(7).toString();
    const QVariant content = query.value(8);
    row.oversized = content.isNull();
    row.content = content.toByteArray();
    row.previousHash = query.value(9).toString();
    row.hash = query.value(10).toString();
    return row;
}

} // namespace

QString defaultRegisterPath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(QStringLiteral("qv418k-config/register.sqlite"));
}

bool isPostgresLocation(const QString& location)
{
    return location.startsWith(QLatin1String("postgresql://")) ||
           location.startsWith(QLatin1String("postgres://"));
}

std::unique_ptr<Register> Register::open(const QString& location)
{
    std::unique_ptr<Register> store(new Register);
    store->connect(location);
    store->migrate();
    return store;
}

std::unique_ptr<Register> Register::openToRead(const QString& location)
{
    std::unique_ptr<Register> store(new Register);
    store->m_readOnly = true;
    store->connect(location);
    store->migrate();
    return store;
}

Register::~Register()
{
    closeConnection();
}

void Register::closeConnection()
{
    if (!m_connection.isEmpty()) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
    if (m_countedHere) {
        countClosed({m_device, m_inode, true});
        m_countedHere = false;
    }
}

QSqlDatabase Register::database() const
{
    return QSqlDatabase::database(m_connection, false);
}

void Register::fail(const QString& reason, const QString& todo) const
{
    QString text = QStringLiteral("register %1: %2").arg(m_shown, reason);
    if (!todo.isEmpty()) {
        text += QStringLiteral(" (") + todo + u')';
    }
    throw RegisterError(text.toStdString());
}

void Register::connect(const QString& location)
{
    m_postgres = isPostgresLocation(location);
    m_connection = QStringLiteral("qv_register_%1").arg(g_connections.fetch_add(1));
    if (m_postgres) {
        const QUrl url(location, QUrl::StrictMode);
        m_shown = withoutPassword(url);
        if (!url.isValid() || url.path().size() < 2) {
            fail(QStringLiteral("not a PostgreSQL address"),
                 QStringLiteral("use postgresql://USER@HOST:PORT/DATABASE"));
        }
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
            fail(QStringLiteral("this build of Qt has no PostgreSQL driver"),
                 QStringLiteral("install Qt's PostgreSQL driver (Debian: libqt6sql6-psql), or "
                                "use an SQLite register"));
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        const QUrlQuery query(url);
        const QString socketDir = query.queryItemValue(QStringLiteral("host"));
        db.setHostName(socketDir.isEmpty() ? url.host() : socketDir);
        if (url.port() > 0) {
            db.setPort(url.port());
        }
        db.setDatabaseName(url.path().mid(1));
        db.setUserName(url.userName());
        db.setPassword(url.password());
        db.setConnectOptions(QStringLiteral("connect_timeout=5;options='-c statement_timeout=%1 -c "
                                            "lock_timeout=%1'")
                                 .arg(kStatementMs));
        if (!db.open()) {
            fail(QStringLiteral("cannot connect: ") + sqlError(db.lastError()),
                 QStringLiteral("check the address, the account and that the server runs"));
        }
        return;
    }
    m_path = QFileInfo(location).absoluteFilePath();
    m_shown = m_path;
    if (m_readOnly && !QFileInfo(m_path).exists() && !QFileInfo(m_path).isSymLink()) {
        fail(QStringLiteral("does not exist: nothing was recorded there"),
             QStringLiteral("name the register that was written to; qv418k-cli register path "
                            "shows the default"));
    }
    openSqlite(false);
    if (m_readOnly) {
        // SQLite reads a register in write-ahead-log mode through an index it keeps beside
        // it, and makes that index when it is missing, which it cannot in a folder this
        // account may only read. Such a register is then read as a file nobody changes,
        // provided no log beside it holds entries not yet in the file; verify() checks
        // that nobody did change it meanwhile.
        if (!sqliteReadable()) {
            if (QFileInfo(m_path + QStringLiteral("-wal")).size() > 0) {
                fail(QStringLiteral("cannot be read: its write-ahead log holds entries not yet "
                                    "in the file, and this account cannot open it"),
                     QStringLiteral("read it with write access to its folder, or copy it with "
                                    "its -wal file to a folder you can write"));
            }
            closeConnection();
            m_connection = QStringLiteral("qv_register_%1").arg(g_connections.fetch_add(1));
            openSqlite(true);
            if (!sqliteReadable()) {
                fail(QStringLiteral("cannot be read: ") + sqlError(database().lastError()));
            }
        }
        return;
    }
    useWriteAheadLog();
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
        fail(sqlError(query.lastError()));
    }
}

void Register::openSqlite(bool immutable)
{
    // The header is read beside SQLite only when no connection of this process has the
    // file open (reading it would drop their locks). A connection is counted from before
    // anyone else can ask (this hold) until after it is closed.
    const auto hold = holdOpenSqliteFiles();
    prepareSqliteFile(m_path, !isOpenHere(sqliteFileIdentity(m_path)));
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        fail(QStringLiteral("this build of Qt has no SQLite driver"),
             QStringLiteral("install Qt's SQLite driver (Debian: libqt6sql6-sqlite)"));
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyMs);
    if (m_readOnly) {
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    }
    if (immutable) {
        // SQLite's URI form: the path percent-encoded, so no character in it is taken for
        // a parameter.
        db.setDatabaseName(QString::fromLatin1(QUrl::fromLocalFile(m_path).toEncoded()) +
                           QStringLiteral("?immutable=1"));
        options += QStringLiteral(";QSQLITE_OPEN_URI");
    } else {
        db.setDatabaseName(m_path);
    }
    db.setConnectOptions(options);
    if (!db.open()) {
        fail(QStringLiteral("cannot be opened: ") + sqlError(db.lastError()));
    }
    m_immutable = immutable;
    // SQLite has the file open (made when new): the identity that checkStillThere()
    // compares with, and the count of this process's connections to it.
    const SqliteFileIdentity file = sqliteFileIdentity(m_path);
    m_device = file.device;
    m_inode = file.inode;
    countOpened(file);
    m_countedHere = file.known;
}

bool Register::sqliteReadable()
{
    QSqlQuery query(database());
    if (query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && query.next()) {
        return true;
    }
    // Qt's driver asks for extended result codes: the primary one is the low byte. The
    // index that cannot be made or used answers SQLITE_READONLY_CANTINIT or CANTOPEN.
    const QSqlError error = query.lastError();
    const int primary = error.nativeErrorCode().toInt() & 0xff;
    if ((primary == 8 /* SQLITE_READONLY */ || primary == 14 /* SQLITE_CANTOPEN */) &&
        !m_immutable) {
        return false;
    }
    fail(QStringLiteral("cannot be read: ") + sqlError(error));
}

Register::FileState Register::fileState() const
{
    const QFileInfo file(m_path);
    const QFileInfo log(m_path + QStringLiteral("-wal"));
    return {file.size(), file.lastModified().toMSecsSinceEpoch(), log.exists() ? log.size() : -1};
}

void Register::useWriteAheadLog()
{
    // Every commit synced to the write-ahead log before append() returns. The mode is
    // kept in the file, so it is switched only in a file not yet in it (a new one). That
    // switch takes the write lock from inside a read, where SQLite answers "busy" at once
    // rather than wait (two such upgrades could wait on each other for ever): another
    // program switching or making the same new register at that moment holds it for a
    // few milliseconds, so the switch is tried again, up to the limit of any other wait
    // for the lock. Any other error (not a database, a read-only disk, ...) is final.
    const QSqlDatabase db = database();
    const auto busy = [](const QSqlError& error) {
        // Qt's driver asks for extended result codes: the primary one is the low byte.
        const int primary = error.nativeErrorCode().toInt() & 0xff;
        return primary == 5 /* SQLITE_BUSY */ || primary == 6 /* SQLITE_LOCKED */;
    };
    QElapsedTimer waited;
    waited.start();
    unsigned long pause = 1;
    for (;;) {
        QString mode;
        QSqlError error;
        {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next()) {
                mode = query.value(0).toString().toLower();
            } else {
                error = query.lastError();
            }
        }
        if (mode == QLatin1String("wal")) {
            return;
        }
        if (error.type() == QSqlError::NoError) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && query.next()) {
                if (query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) ==
                    0) {
                    return;
                }
                fail(QStringLiteral("its write-ahead log cannot be used (the file stays in %1 "
                                    "mode)")
                         .arg(query.value(0).toString()),
                     QStringLiteral("keep the register on a local disk that can be written"));
            }
            error = query.lastError();
        }
        if (!busy(error)) {
            fail(QStringLiteral("its write-ahead log cannot be used: ") + sqlError(error),
                 QStringLiteral("keep the register on a local disk that can be written"));
        }
        if (waited.elapsed() >= kSqliteBusyMs) {
            fail(QStringLiteral("its write-ahead log cannot be set up: ") + sqlError(error),
                 QStringLiteral("another program held the register for %1 s; try again")
                     .arg(kSqliteBusyMs / 1000));
        }
        QThread::msleep(pause);
        pause = std::min<unsigned long>(pause * 2, 50);
    }
}

void Register::prepareSqliteFile(const QString& path, bool readHeader)
{
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        if (!info.isFile()) {
            fail(QStringLiteral("is not a regular file"), QStringLiteral("name a register file"));
        }
        QByteArray start;
        try {
            // A file this process has open through SQLite was checked when first opened.
            start = readHeader ? readFileStart(path, 16) : QByteArray("SQLite format 3\0", 16);
        } catch (const FileError& error) {
            fail(error.reason());
        }
        if (!start.isEmpty() && start != QByteArray("SQLite format 3\0", 16)) {
            fail(QStringLiteral("is not an SQLite database"),
                 QStringLiteral("name another file, or move this one away"));
        }
        if (m_readOnly) {
            return; // only read: the file may be read-only, and nothing is made
        }
        if (!info.isWritable()) {
            fail(QStringLiteral("cannot be written (no permission, or a read-only disk)"),
                 QStringLiteral("give your account write access, or name another file"));
        }
    }
    if (m_readOnly) {
        return;
    }
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder)) {
        fail(QStringLiteral("its folder %1 cannot be made").arg(folder));
    }
    if (!QFileInfo(folder).isWritable()) {
        fail(QStringLiteral("its folder %1 cannot be written (no permission, or a read-only disk)")
                 .arg(folder),
             QStringLiteral("the register keeps its write-ahead log beside it"));
    }
}

void Register::checkStillThere() const
{
#ifdef Q_OS_UNIX
    if (m_postgres) {
        return;
    }
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(m_path).constData(), &status) != 0 ||
        quint64(status.st_dev) != m_device || quint64(status.st_ino) != m_inode) {
        fail(QStringLiteral("was deleted or replaced since it was opened"),
             QStringLiteral("restore it, or open the register again to start a new file"));
    }
    // Made read-only since it was opened: the open connection could still write, but
    // whoever took the write permission away meant nothing more to go in.
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        fail(QStringLiteral("was made read-only since it was opened"),
             QStringLiteral("give it its write permission back, or name another register"));
    }
#endif
}

void Register::migrate()
{
    QSqlDatabase db = database();
    const StatementDeadline deadline(db, kAnswerLimit);
    QSqlQuery query(db);
    // A register already at this program's schema is only read: opening it takes no write
    // lock and syncs nothing, so a program starting beside others writing never waits for
    // them. Anything else is settled below, in one transaction that a second program
    // making the same register waits for.
    {
        QSqlQuery current(db);
        if (current.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'schema_version'")) &&
            current.next() && current.value(0).toString() == QString::number(kSchemaVersion)) {
            return;
        }
    }
    // Opened to read: the schema is only looked at, outside any transaction.
    const auto abandon = [&] {
        if (!m_readOnly) {
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        }
    };
    const auto run = [&](const QString& sql) {
        if (!query.exec(sql)) {
            const QString why = deadline.passed() ? noAnswer() : sqlError(query.lastError());
            abandon();
            fail((m_readOnly ? QStringLiteral("its schema cannot be read: ")
                             : QStringLiteral("its schema cannot be set up: ")) +
                 why);
        }
    };
    if (!m_readOnly) {
        run(m_postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
    }
    if (m_postgres && !m_readOnly) {
        // Two programs making the same new register: one does it, the other waits.
        run(QStringLiteral("SELECT pg_advisory_xact_lock(418000025)"));
    }
    // Read as a query, so that a failing read is told as itself (QSqlDatabase::tables()
    // answers an empty list instead, which would pass for a new database).
    run(m_postgres ? QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = "
                                    "current_schema()")
                   : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
    QStringList tables;
    while (query.next()) {
        tables << query.value(0).toString();
    }
    int version = 0;
    if (tables.contains(QLatin1String("meta"))) {
        run(QStringLiteral("SELECT value FROM meta WHERE key = 'schema_version'"));
        bool ok = query.next();
        version = ok ? query.value(0).toString().toInt(&ok) : 0;
        if (!ok) {
            abandon();
            fail(QStringLiteral("holds no schema version"),
                 QStringLiteral("it is not a register: name another"));
        }
    } else if (!tables.isEmpty()) {
        abandon();
        fail(QStringLiteral("is a database of something else (it holds no register)"),
             QStringLiteral("name another file or database"));
    }
    if (version > kSchemaVersion) {
        abandon();
        fail(QStringLiteral("was made by a newer program (schema %1; this one knows up to %2)")
                 .arg(version)
                 .arg(kSchemaVersion),
             QStringLiteral("use a newer qv418k-config; nothing is written into it"));
    }
    if (m_readOnly && version == 0) {
        fail(QStringLiteral("holds no register (an empty database)"),
             QStringLiteral("name the register that was written to"));
    }
    if (m_readOnly && version < kSchemaVersion) {
        fail(QStringLiteral("was made by an older program (schema %1) and is not brought up to "
                            "date when only read")
                 .arg(version),
             QStringLiteral("open it once with write access, or read it with the program that "
                            "made it"));
    }
    if (m_readOnly) {
        return;
    }
    if (version == 0) {
        run(QStringLiteral("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
        run(QStringLiteral("INSERT INTO meta (key, value) VALUES ('schema_version', '0')"));
        run(QStringLiteral("INSERT INTO meta (key, value) VALUES ('requires_reason', '0')"));
        for (const char* sql : kVersion1) {
            run(QString::fromLatin1(sql));
        }
        if (m_postgres) {
            for (const char* sql : kPostgresGuards) {
                run(QString::fromLatin1(sql));
            }
        } else {
            for (const char* sql : kSqliteGuards) {
                run(QString::fromLatin1(sql));
            }
        }
        version = 1;
    }
    // Later schema versions add their steps here, each from the version before.
    query.prepare(QStringLiteral("UPDATE meta SET value = ? WHERE key = 'schema_version'"));
    query.addBindValue(QString::number(version));
    if (!query.exec()) {
        const QString why = sqlError(query.lastError());
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        fail(QStringLiteral("cannot be written: ") + why);
    }
    run(QStringLiteral("COMMIT"));
}

bool Register::requiresReason() const
{
    const StatementDeadline deadline(database(), kAnswerLimit);
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'requires_reason'"))) {
        fail(QStringLiteral("cannot be read: ") +
             (deadline.passed() ? noAnswer() : sqlError(query.lastError())));
    }
    return query.next() && query.value(0).toString() == QLatin1String("1");
}

void Register::setRequiresReason(bool required)
{
    if (m_readOnly) {
        fail(QStringLiteral("was opened only to read; its setting was not changed"));
    }
    QSqlQuery query(database());
    query.prepare(QStringLiteral("UPDATE meta SET value = ? WHERE key = 'requires_reason'"));
    query.addBindValue(required ? QStringLiteral("1") : QStringLiteral("0"));
    if (!query.exec()) {
        fail(QStringLiteral("cannot be written: ") + sqlError(query.lastError()));
    }
}

void Register::append(RegisterEntry& entry)
{
    if (m_readOnly) {
        fail(QStringLiteral("was opened only to read; the entry was not written"));
    }
    checkStillThere();
    QSqlDatabase db = database();
    if (m_postgres && !db.isOpen() && !db.open()) {
        fail(QStringLiteral("cannot connect: ") + sqlError(db.lastError()));
    }
    const StatementDeadline deadline(db, kAnswerLimit);
    QSqlQuery query(db);
    const auto rollback = [&db] { QSqlQuery(db).exec(QStringLiteral("ROLLBACK")); };
    const auto failed = [&](const QString& what) {
        const QString why = deadline.passed() ? noAnswer() : sqlError(query.lastError());
        rollback();
        if (m_postgres && !QSqlQuery(db).exec(QStringLiteral("SELECT 1"))) {
            // The server went away: the next append connects again.
            db.close();
        }
        fail(what + why, QStringLiteral("nothing was recorded"));
    };
    // SQLite: BEGIN IMMEDIATE takes the write lock now; PostgreSQL: the head's row lock.
    if (!query.exec(m_postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"))) {
        failed(QStringLiteral("cannot be written: "));
    }
    if (!query.exec(m_postgres
                        ? QStringLiteral("SELECT sequence, hash FROM head WHERE id = 1 FOR UPDATE")
                        : QStringLiteral("SELECT sequence, hash FROM head WHERE id = 1")) ||
        !query.next()) {
        failed(QStringLiteral("its chain's head cannot be read: "));
    }
    entry.sequence = query.value(0).toLongLong() + 1;
    entry.previousHash = query.value(1).toString();
    entry.time = entry.time.isValid() ? entry.time.toUTC() : QDateTime::currentDateTimeUtc();
    const QByteArray content = entryContent(entry);
    entry.hash = chainHash(entry.previousHash, content);

    query.prepare(QStringLiteral(
        "INSERT INTO entries (sequence, time_utc, operator, port, identification, tag, action,"
        " result, content, previous_hash, hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // An empty text is bound as '' (a null QString would be bound as NULL).
    const auto text = [](const QString& value) {
        return QVariant(value.isNull() ? u""_qs : value);
    };
    query.addBindValue(entry.sequence);
    for (const QVariant& value :
         {text(storedTime(entry.time)), text(entry.operatorName), text(entry.port),
          text(entry.identification), text(entry.tag), text(entry.action), text(entry.result),
          text(QString::fromUtf8(content)), text(entry.previousHash), text(entry.hash)}) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        failed(QStringLiteral("the entry cannot be written: "));
    }
    query.prepare(QStringLiteral("UPDATE head SET sequence = ?, hash = ? WHERE id = 1"));
    query.addBindValue(entry.sequence);
    query.addBindValue(entry.hash);
    if (!query.exec()) {
        failed(QStringLiteral("the entry cannot be written: "));
    }
    if (!query.exec(QStringLiteral("COMMIT"))) {
        failed(QStringLiteral("the entry cannot be written: "));
    }
}

void Register::history(const HistoryFilter& filter,
                       const std::function<bool(const RegisterEntry&)>& each) const
{
    QString where;
    QVariantList values;
    const auto match = [&](const char* column, const QVariant& value) {
        where += QStringLiteral(" AND ") + QLatin1String(column);
        values << value;
    };
    if (!filter.tag.isEmpty()) {
        match("tag = ?", filter.tag);
    }
    if (!filter.port.isEmpty()) {
        match("port = ?", filter.port);
    }
    if (!filter.identification.isEmpty()) {
        match("identification = ?", filter.identification);
    }
    if (filter.since.isValid()) {
        match("time_utc >= ?", storedTime(filter.since));
    }
    const QString sql = QStringLiteral("SELECT %1 FROM entries WHERE sequence < ?%2"
                                       " ORDER BY sequence DESC LIMIT %3")
                            .arg(columns(m_postgres), where)
                            .arg(kPage);
    const int threads = int(std::max(1U, std::thread::hardware_concurrency()));
    qint64 before = filter.before > 0 ? filter.before : std::numeric_limits<qint64>::max();
    for (;;) {
        // A page is read under the deadline, its entries parsed on every core, then
        // handed out: a slow reader of the history does not hold the connection.
        std::vector<StoredRow> rows;
        bool lastPage = false;
        {
            const StatementDeadline deadline(database(), kAnswerLimit);
            QSqlQuery query(database());
            query.setForwardOnly(true);
            query.prepare(sql);
            query.addBindValue(before);
            for (const QVariant& value : values) {
                query.addBindValue(value);
            }
            if (!query.exec()) {
                fail(QStringLiteral("cannot be read: ") +
                     (deadline.passed() ? noAnswer() : sqlError(query.lastError())));
            }
            qint64 bytes = 0;
            while (bytes < kVerifyPageBytes && query.next()) {
                bytes += rows.emplace_back(storedRow(query)).content.size();
            }
            if (deadline.passed()) {
                fail(QStringLiteral("cannot be read: ") + noAnswer());
            }
            lastPage = rows.size() < size_t(kPage) && bytes < kVerifyPageBytes;
        }
        const std::vector<RegisterEntry> page = rowEntries(rows, threads);
        for (const RegisterEntry& entry : page) {
            before = entry.sequence;
            if (!each(entry)) {
                return;
            }
        }
        if (lastPage || page.empty()) {
            return;
        }
    }
}

std::optional<RegisterEntry> Register::entry(qint64 sequence) const
{
    const StatementDeadline deadline(database(), kAnswerLimit);
    QSqlQuery query(database());
    query.prepare(
        QStringLiteral("SELECT %1 FROM entries WHERE sequence = ?").arg(columns(m_postgres)));
    query.addBindValue(sequence);
    if (!query.exec()) {
        fail(QStringLiteral("cannot be read: ") + sqlError(query.lastError()));
    }
    if (!query.next()) {
        return std::nullopt;
    }
    RegisterEntry entry;
    if (!rowEntry(query, entry)) {
        fail(QStringLiteral("entry %1 cannot be read (altered?)").arg(sequence),
             QStringLiteral("run qv418k-cli register verify"));
    }
    return entry;
}

qint64 Register::count() const
{
    const StatementDeadline deadline(database(), kAnswerLimit);
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("SELECT count(*) FROM entries")) || !query.next()) {
        fail(QStringLiteral("cannot be read: ") + sqlError(query.lastError()));
    }
    return query.value(0).toLongLong();
}

VerifyReport Register::verify() const
{
    VerifyReport report;
    // Entries appended by others while this runs are not part of what is checked: without
    // one snapshot the head, read last, would name entries the pages before did not hold.
    const ReadSnapshot snapshot(database(), m_postgres);
    if (!snapshot.error().isEmpty()) {
        fail(QStringLiteral("cannot be read: ") + snapshot.error());
    }
    // A file read as immutable has no snapshot of SQLite's: a write by another program
    // meanwhile is found by the file's state, and the result is not given.
    const FileState before = m_immutable ? fileState() : FileState{};
    const auto unchanged = [&] {
        if (m_immutable && fileState() != before) {
            fail(QStringLiteral("was written to by another program while it was verified"),
                 QStringLiteral("verify it again, or verify a copy nobody writes to"));
        }
    };
    const auto bad = [&report, &unchanged](qint64 sequence, const QString& problem) {
        unchanged();
        report.firstBad = sequence;
        report.problem = problem;
        return report;
    };
    // Pages of rows in order, bounded in rows and in bytes, so that memory stays small
    // whatever the register holds (three pages at most: one read, one checked, one kept).
    const QString sql = QStringLiteral("SELECT %1 FROM entries WHERE sequence > ?"
                                       " ORDER BY sequence LIMIT %2")
                            .arg(columns(m_postgres))
                            .arg(kVerifyPage);
    const auto readPage = [&](qint64 after) {
        const StatementDeadline deadline(database(), kAnswerLimit);
        QSqlQuery query(database());
        query.setForwardOnly(true);
        query.prepare(sql);
        query.addBindValue(after);
        if (!query.exec()) {
            fail(QStringLiteral("cannot be read: ") + sqlError(query.lastError()));
        }
        std::vector<StoredRow> rows;
        qint64 bytes = 0;
        while (bytes < kVerifyPageBytes && query.next()) {
            bytes += rows.emplace_back(storedRow(query)).content.size();
        }
        if (deadline.passed()) {
            fail(QStringLiteral("cannot be read: ") + noAnswer());
        }
        return rows;
    };
    // Each row's own checks (parse, SHA-256, columns) run on every core while the next
    // page is read; what links a row to the one before is then checked in order here.
    const int threads = int(std::max(1U, std::thread::hardware_concurrency()));
    qint64 last = 0;
    QString lastHash;
    std::vector<StoredRow> rows = readPage(last);
    while (!rows.empty()) {
        std::future<std::vector<RowCheck>> checking =
            std::async(std::launch::async, [&rows, threads] { return checkRows(rows, threads); });
        std::vector<StoredRow> next = readPage(rows.back().sequence);
        const std::vector<RowCheck> checks = checking.get();
        for (size_t i = 0; i < rows.size(); ++i) {
            const StoredRow& row = rows[i];
            const RowCheck& check = checks[i];
            const qint64 sequence = row.sequence;
            if (sequence != last + 1) {
                return bad(last + 1, QStringLiteral("entry %1 is missing (removed); the next "
                                                    "is %2")
                                         .arg(last + 1)
                                         .arg(sequence));
            }
            if (!check.read) {
                return bad(sequence, QStringLiteral("entry %1 was altered: its content is no "
                                                    "entry")
                                         .arg(sequence));
            }
            if (!check.hashMatches) {
                return bad(sequence, QStringLiteral("entry %1 was altered: its content does "
                                                    "not match its hash")
                                         .arg(sequence));
            }
            if (check.contentPreviousHash != lastHash || row.previousHash != lastHash) {
                return bad(sequence, QStringLiteral("entry %1 does not follow entry %2: "
                                                    "removed, replaced or put out of order")
                                         .arg(sequence)
                                         .arg(last));
            }
            if (!check.columnsMatch) {
                return bad(sequence, QStringLiteral("entry %1 was altered: its columns differ "
                                                    "from its content")
                                         .arg(sequence));
            }
            // The content's own number, read from the hashed text.
            if (check.contentSequence != sequence) {
                return bad(sequence,
                           QStringLiteral("entry %1 was put out of order: it was written as "
                                          "entry %2")
                               .arg(sequence)
                               .arg(check.contentSequence));
            }
            last = sequence;
            lastHash = row.hash;
            ++report.checked;
        }
        rows = std::move(next);
    }
    QSqlQuery head(database());
    if (!head.exec(QStringLiteral("SELECT sequence, hash FROM head WHERE id = 1")) ||
        !head.next()) {
        return bad(last + 1, QStringLiteral("the chain's head is missing"));
    }
    if (head.value(0).toLongLong() != last || head.value(1).toString() != lastHash) {
        return bad(last + 1,
                   QStringLiteral("the register ends at entry %1 but its head names entry %2: "
                                  "entries at the end were removed or the head was altered")
                       .arg(last)
                       .arg(head.value(0).toLongLong()));
    }
    unchanged();
    return report;
}

} // namespace qv
