// The register's storage: schema, appends under the chain's lock, paged reading and the
// chain's check, for SQLite and PostgreSQL alike. Over the usual length because the two
// databases' set-up, the schema and its migrations belong together here.
#include "register_store.h"

#include "safe_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <atomic>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

namespace qv {

namespace {

constexpr qint64 kPage = 256;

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

const char kColumns[] = "sequence, time_utc, operator, port, identification, tag, action, result,"
                        " CASE WHEN length(content) > 4194304 THEN NULL ELSE content END,"
                        " previous_hash, hash";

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

// The entry of a row selected with kColumns; false when its content is no entry or is
// oversized.
bool rowEntry(const QSqlQuery& query, RegisterEntry& entry, qint64* contentSequence = nullptr)
{
    entry = RegisterEntry{};
    const QVariant content = query.value(8);
    const bool read = !content.isNull() && entryFromContent(content.toString().toUtf8(), entry);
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

} // namespace

QString defaultRegisterPath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(QStringLiteral("qv418k-config/register.sqlite"));
}

QString chosenRegisterLocation()
{
    const QString fromEnvironment = qEnvironmentVariable("QV418K_REGISTER");
    return fromEnvironment.isEmpty() ? defaultRegisterPath() : fromEnvironment;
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

Register::~Register()
{
    if (!m_connection.isEmpty()) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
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
        db.setConnectOptions(QStringLiteral("connect_timeout=5"));
        if (!db.open()) {
            fail(QStringLiteral("cannot connect: ") + sqlError(db.lastError()),
                 QStringLiteral("check the address, the account and that the server runs"));
        }
        return;
    }
    m_path = QFileInfo(location).absoluteFilePath();
    m_shown = m_path;
    prepareSqliteFile(m_path);
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        fail(QStringLiteral("this build of Qt has no SQLite driver"),
             QStringLiteral("install Qt's SQLite driver (Debian: libqt6sql6-sqlite)"));
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=20000"));
    if (!db.open()) {
        fail(QStringLiteral("cannot be opened: ") + sqlError(db.lastError()));
    }
    QSqlQuery query(db);
    // Every commit synced to the write-ahead log before append() returns.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next() ||
        query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        fail(QStringLiteral("its write-ahead log cannot be used: ") + sqlError(query.lastError()),
             QStringLiteral("keep the register on a local disk that can be written"));
    }
    if (!query.exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
        fail(sqlError(query.lastError()));
    }
#ifdef Q_OS_UNIX
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(m_path).constData(), &status) == 0) {
        m_device = quint64(status.st_dev);
        m_inode = quint64(status.st_ino);
    }
#endif
}

void Register::prepareSqliteFile(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        if (!info.isFile()) {
            fail(QStringLiteral("is not a regular file"), QStringLiteral("name a register file"));
        }
        QByteArray start;
        try {
            start = readFileStart(path, 16);
        } catch (const FileError& error) {
            fail(error.reason());
        }
        if (!start.isEmpty() && start != QByteArray("SQLite format 3\0", 16)) {
            fail(QStringLiteral("is not an SQLite database"),
                 QStringLiteral("name another file, or move this one away"));
        }
        if (!info.isWritable()) {
            fail(QStringLiteral("cannot be written (no permission, or a read-only disk)"),
                 QStringLiteral("give your account write access, or name another file"));
        }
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
#endif
}

void Register::migrate()
{
    QSqlDatabase db = database();
    QSqlQuery query(db);
    const auto run = [&](const QString& sql) {
        if (!query.exec(sql)) {
            const QString why = sqlError(query.lastError());
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            fail(QStringLiteral("its schema cannot be set up: ") + why);
        }
    };
    run(m_postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
    if (m_postgres) {
        // Two programs making the same new register: one does it, the other waits.
        run(QStringLiteral("SELECT pg_advisory_xact_lock(418000025)"));
    }
    const QStringList tables = db.tables();
    int version = 0;
    if (tables.contains(QLatin1String("meta"))) {
        run(QStringLiteral("SELECT value FROM meta WHERE key = 'schema_version'"));
        bool ok = query.next();
        version = ok ? query.value(0).toString().toInt(&ok) : 0;
        if (!ok) {
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            fail(QStringLiteral("holds no schema version"),
                 QStringLiteral("it is not a register: name another"));
        }
    } else if (!tables.isEmpty()) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        fail(QStringLiteral("is a database of something else (it holds no register)"),
             QStringLiteral("name another file or database"));
    }
    if (version > kSchemaVersion) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        fail(QStringLiteral("was made by a newer program (schema %1; this one knows up to %2)")
                 .arg(version)
                 .arg(kSchemaVersion),
             QStringLiteral("use a newer qv418k-config; nothing is written into it"));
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
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'requires_reason'"))) {
        fail(QStringLiteral("cannot be read: ") + sqlError(query.lastError()));
    }
    return query.next() && query.value(0).toString() == QLatin1String("1");
}

void Register::setRequiresReason(bool required)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("UPDATE meta SET value = ? WHERE key = 'requires_reason'"));
    query.addBindValue(required ? QStringLiteral("1") : QStringLiteral("0"));
    if (!query.exec()) {
        fail(QStringLiteral("cannot be written: ") + sqlError(query.lastError()));
    }
}

void Register::append(RegisterEntry& entry)
{
    checkStillThere();
    QSqlDatabase db = database();
    if (m_postgres && !db.isOpen() && !db.open()) {
        fail(QStringLiteral("cannot connect: ") + sqlError(db.lastError()));
    }
    QSqlQuery query(db);
    const auto rollback = [&db] { QSqlQuery(db).exec(QStringLiteral("ROLLBACK")); };
    const auto failed = [&](const QString& what) {
        const QString why = sqlError(query.lastError());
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
                            .arg(QLatin1String(kColumns), where)
                            .arg(kPage);
    qint64 before = std::numeric_limits<qint64>::max();
    for (;;) {
        QSqlQuery query(database());
        query.setForwardOnly(true);
        query.prepare(sql);
        query.addBindValue(before);
        for (const QVariant& value : values) {
            query.addBindValue(value);
        }
        if (!query.exec()) {
            fail(QStringLiteral("cannot be read: ") + sqlError(query.lastError()));
        }
        qint64 rows = 0;
        while (query.next()) {
            ++rows;
            RegisterEntry entry;
            rowEntry(query, entry);
            before = entry.sequence;
            if (!each(entry)) {
                return;
            }
        }
        if (rows < kPage) {
            return;
        }
    }
}

std::optional<RegisterEntry> Register::entry(qint64 sequence) const
{
    QSqlQuery query(database());
    query.prepare(
        QStringLiteral("SELECT %1 FROM entries WHERE sequence = ?").arg(QLatin1String(kColumns)));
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
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("SELECT count(*) FROM entries")) || !query.next()) {
        fail(QStringLiteral("cannot be read: ") + sqlError(query.lastError()));
    }
    return query.value(0).toLongLong();
}

VerifyReport Register::verify() const
{
    VerifyReport report;
    const auto bad = [&report](qint64 sequence, const QString& problem) {
        report.firstBad = sequence;
        report.problem = problem;
        return report;
    };
    const QString sql = QStringLiteral("SELECT %1 FROM entries WHERE sequence > ?"
                                       " ORDER BY sequence LIMIT %2")
                            .arg(QLatin1String(kColumns))
                            .arg(kPage);
    qint64 last = 0;
    QString lastHash;
    for (;;) {
        QSqlQuery query(database());
        query.setForwardOnly(true);
        query.prepare(sql);
        query.addBindValue(last);
        if (!query.exec()) {
            fail(QStringLiteral("cannot be read: ") + sqlError(query.lastError()));
        }
        qint64 rows = 0;
        while (query.next()) {
            ++rows;
            RegisterEntry entry;
            qint64 hashedSequence = 0;
            const bool read = rowEntry(query, entry, &hashedSequence);
            const qint64 sequence = entry.sequence;
            if (sequence != last + 1) {
                return bad(last + 1, QStringLiteral("entry %1 is missing (removed); the next "
                                                    "is %2")
                                         .arg(last + 1)
                                         .arg(sequence));
            }
            if (!read) {
                return bad(sequence, QStringLiteral("entry %1 was altered: its content is no "
                                                    "entry")
                                         .arg(sequence));
            }
            const QString content = query.value(8).toString();
            if (chainHash(entry.previousHash, content.toUtf8()) != entry.hash) {
                return bad(sequence, QStringLiteral("entry %1 was altered: its content does "
                                                    "not match its hash")
                                         .arg(sequence));
            }
            if (entry.previousHash != lastHash || query.value(9).toString() != lastHash) {
                return bad(sequence, QStringLiteral("entry %1 does not follow entry %2: "
                                                    "removed, replaced or put out of order")
                                         .arg(sequence)
                                         .arg(last));
            }
            if (entry.sequence != sequence || query.value(1).toString() != storedTime(entry.time) ||
                query.value(2).toString() != entry.operatorName ||
                query.value(3).toString() != entry.port ||
                query.value(4).toString() != entry.identification ||
                query.value(5).toString() != entry.tag ||
                query.value(6).toString() != entry.action ||
                query.value(7).toString() != entry.result) {
                return bad(sequence, QStringLiteral("entry %1 was altered: its columns differ "
                                                    "from its content")
                                         .arg(sequence));
            }
            // The content's own number, read from the hashed text.
            if (hashedSequence != sequence) {
                return bad(sequence,
                           QStringLiteral("entry %1 was put out of order: it was written as "
                                          "entry %2")
                               .arg(sequence)
                               .arg(hashedSequence));
            }
            last = sequence;
            lastHash = entry.hash;
            ++report.checked;
        }
        if (rows < kPage) {
            break;
        }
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
    return report;
}

} // namespace qv
