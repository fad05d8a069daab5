// The register on SQLite: what an entry keeps, the chain that shows tampering, the files
// it refuses, and the faults of a disk (read-only, full, deleted while open, kill -9).
#include "register_store.h"
#include "tmpfs_mount.h"
#include "whole_register.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>

using namespace qv;

namespace {

// Builds an entry whose settings differ in one place only: as-found ad1Urv is 100.0, intended and
// as-left are 250.0. The change-list and tampering tests rely on that single difference and on the
// literal '250.0' in the stored content. The tag and reason are parameters so tests can vary the
// searchable and free-text fields.
RegisterEntry sampleEntry(const QString& tag, const QString& reason = QStringLiteral("routine"))
{
    RegisterEntry entry;
    entry.operatorName = QStringLiteral("alice");
    entry.host = QStringLiteral("bench-7");
    entry.program = QStringLiteral("qv418k-cli");
    entry.version = QStringLiteral("0.1.0");
    entry.port = QStringLiteral("/dev/ttyUSB0");
    entry.identification = QStringLiteral("QV418K-TR V2.1");
    entry.tag = tag;
    entry.action = QStringLiteral("write");
    entry.reason = reason;
    // Assigning an empty ProfileSettings engages the optional, so the -> on the next line has an
    // object to write into.
    entry.asFound = ProfileSettings{};
    entry.asFound->ad1Urv = QStringLiteral("100.0");
    // Intended starts as a copy of as-found and then changes ad1Urv, so ad1_urv is the only
    // setting that differs between them.
    entry.intended = entry.asFound;
    entry.intended->ad1Urv = QStringLiteral("250.0");
    entry.asLeft = entry.intended;
    entry.frames = {{QStringLiteral("ad1_urv ad1_lrv ad1_start"), QStringLiteral("#01W..."),
                     QStringLiteral("confirmed"), QStringLiteral("OK")}};
    entry.result = QStringLiteral("verified");
    return entry;
}

// Runs SQL on the register file behind the program's back, as a hand with the sqlite3
// tool would (the append-only guards dropped first).
void tamper(const QString& path, const QStringList& statements)
{
    {
        // Uses its own connection name, separate from any connection the Register holds. The inner
        // braces end db and query before removeDatabase runs, so Qt does not find the connection
        // still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "tamper");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        // These are the triggers that TheProgramItselfCannotRewriteAnEntry shows rejecting UPDATE
        // and DELETE. IF EXISTS lets this also run on a file that has no register in it.
        ASSERT_TRUE(query.exec("DROP TRIGGER IF EXISTS entries_no_update"));
        ASSERT_TRUE(query.exec("DROP TRIGGER IF EXISTS entries_no_delete"));
        for (const QString& sql : statements) {
            ASSERT_TRUE(query.exec(sql)) << sql.toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("tamper");
}

class RegisterTest : public ::testing::Test
{
protected:
    // The "sub" folder is not made by the fixture. The first Register::open on this path has to
    // create it; the large-register test, which opens nothing here first, makes it with mkpath
    // before copying.
    QString path() const { return m_dir.filePath(QStringLiteral("sub/register.sqlite")); }
    // Tags cycle LT-0, LT-1, LT-2, and entry i gets sequence i+1. With 600 entries, LT-1 holds i =
    // 1, 4, … 598, which are sequences 2 through 599, 200 in all. The returned store stays open
    // until the caller drops it.
    std::unique_ptr<Register> fill(int count)
    {
        auto store = Register::open(path());
        for (int i = 0; i < count; ++i) {
            RegisterEntry entry = sampleEntry(QStringLiteral("LT-%1").arg(i % 3));
            store->append(entry);
        }
        return store;
    }
    // A fresh temporary folder for each test, removed with everything in it when the fixture is
    // destroyed.
    QTemporaryDir m_dir;
};

TEST_F(RegisterTest, KeepsHostileTextAsTextAndChainsEveryEntry)
{
    // Ten thousand characters, to show that long text survives a round trip without being cut.
    const QString longText(10000, QLatin1Char('x'));
    const QStringList texts = {
        QStringLiteral("it's \"quoted\"'); DROP TABLE entries; --"),
        QStringLiteral("line one\nline two\r\n\ttabbed"),
        longText,
        QStringLiteral("Grüße ✓ 測試"),
    };
    auto store = Register::open(path());
    for (const QString& text : texts) {
        RegisterEntry entry = sampleEntry(text, text);
        store->append(entry);
    }
    // Sequences start at 1 and follow the order of appends, so the n-th text is read back at
    // sequence n.
    qint64 expected = 1;
    for (const QString& text : texts) {
        const std::optional<RegisterEntry> read = store->entry(expected++);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->tag, text);
        EXPECT_EQ(read->reason, text);
    }
    // The tag is searchable as the text it is.
    int found = 0;
    // The first field of the filter is the tag, and empty fields do not filter. Exactly one match
    // for the quoted SQL shows the tag is compared as a value and not spliced into the query.
    // Returning true lets history go on to the next entry.
    store->history({texts[0], {}, {}, {}}, [&found](const RegisterEntry&) {
        ++found;
        return true;
    });
    EXPECT_EQ(found, 1);
    const VerifyReport report = store->verify();
    EXPECT_TRUE(report.clean()) << report.problem.toStdString();
    // checked counts the entries verify went through, here one for each text appended.
    EXPECT_EQ(report.checked, texts.size());
}

TEST_F(RegisterTest, AnEntryKeepsAsFoundAsLeftAndEachChange)
{
    auto store = Register::open(path());
    RegisterEntry entry = sampleEntry(QStringLiteral("LT-104"));
    // As strings "000.0" and "0" differ, yet the test expects ad1_urv to be the only change. Equal
    // numbers spelled differently must therefore not show up in changes().
    entry.asLeft->ad1Lrv = QStringLiteral("000.0"); // "0.0" on both sides: no change
    entry.asFound->ad1Lrv = QStringLiteral("0");
    store->append(entry);
    // append fills in the entry's sequence and hash through the reference it is given; both are
    // used here to read the entry back and compare it.
    const RegisterEntry read = *store->entry(entry.sequence);
    EXPECT_EQ(read.asFound, entry.asFound);
    EXPECT_EQ(read.asLeft, entry.asLeft);
    EXPECT_EQ(read.frames, entry.frames);
    EXPECT_EQ(read.hash, entry.hash);
    const QList<SettingChange> changes = read.changes();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0], (SettingChange{"ad1_urv", "100.0", "250.0"}));

    // Without an as-found every setting sent is a change from "unknown".
    RegisterEntry unknown = sampleEntry(QStringLiteral("LT-104"));
    unknown.asFound.reset();
    // With no as-found, each setting the entry sends counts as a change, and the test expects 14
    // of them.
    EXPECT_EQ(unknown.changes().size(), 14);
    EXPECT_EQ(unknown.changes()[0].oldValue, QStringLiteral("unknown"));
}

TEST_F(RegisterTest, HistoryIsNewestFirstAndFiltered)
{
    // 600 entries go past one page, so the newest-first order and the tag filter must hold across
    // page boundaries.
    auto store = fill(600); // more than one page
    QList<qint64> seen;
    store->history({QStringLiteral("LT-1"), {}, {}, {}}, [&seen](const RegisterEntry& entry) {
        EXPECT_EQ(entry.tag, QStringLiteral("LT-1"));
        seen << entry.sequence;
        return true;
    });
    ASSERT_EQ(seen.size(), 200);
    EXPECT_EQ(seen.first(), 599);
    EXPECT_EQ(seen.last(), 2);
    // Reading the list from its end must give ascending order, so the list itself is strictly
    // newest first.
    EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));

    int none = 0;
    // The fourth field is a time one minute in the future. No entry matches, so it acts as a lower
    // bound: only entries at or after it would pass.
    store->history({{}, {}, {}, QDateTime::currentDateTimeUtc().addSecs(60)},
                   [&none](const RegisterEntry&) {
                       ++none;
                       return true;
                   });
    EXPECT_EQ(none, 0);
}

// One way of editing the file by hand. firstBad is the sequence verify must name, and says is a
// fragment its problem text must contain.
struct Tampering
{
    const char* name;
    QStringList statements;
    qint64 firstBad;
    const char* says;
};

TEST_F(RegisterTest, VerifyNamesTheFirstTamperedEntry)
{
    // Each case changes an 8-entry register. Case by case: an edited content no longer matches its
    // hash; a column no longer matches the content; a gap appears; content is grown to 5,000,000
    // hex characters, beyond what is read; rows are swapped through -1 so 6 and 7 are never held
    // by two rows; the last row is removed.
    const QList<Tampering> cases = {
        {"content edited",
         {"UPDATE entries SET content = replace(content, '250.0', '251.0') WHERE sequence = 4"},
         4,
         "altered"},
        {"content and hash recomputed would still break the next link: column edited",
         {"UPDATE entries SET tag = 'LT-999' WHERE sequence = 3"},
         3,
         "columns differ"},
        {"middle removed", {"DELETE FROM entries WHERE sequence = 5"}, 5, "missing"},
        {"content swollen past what is read (5 MB)",
         {"UPDATE entries SET content = content || hex(zeroblob(2500000)) WHERE sequence = 2"},
         2,
         "no entry"},
        {"two swapped",
         {"UPDATE entries SET sequence = -1 WHERE sequence = 6",
          "UPDATE entries SET sequence = 6 WHERE sequence = 7",
          "UPDATE entries SET sequence = 7 WHERE sequence = -1"},
         6,
         "does not follow"},
        {"last removed", {"DELETE FROM entries WHERE sequence = 8"}, 8, "removed"},
    };
    for (const Tampering& tampering : cases) {
        SCOPED_TRACE(tampering.name);
        // Each case starts from a newly filled register. fill's store is a temporary, so it is
        // closed before tamper opens the file.
        QFile::remove(path());
        fill(8);
        tamper(path(), tampering.statements);
        const VerifyReport report = Register::open(path())->verify();
        EXPECT_EQ(report.firstBad, tampering.firstBad) << report.problem.toStdString();
        EXPECT_TRUE(report.problem.contains(QLatin1String(tampering.says)))
            << report.problem.toStdString();
    }
}

// Verify checks pages of rows on several threads: an entry far into a large register, in
// any part of a page, is still the one named.
TEST_F(RegisterTest, VerifyNamesTheTamperedEntryDeepInALargeRegister)
{
    // The 2200-entry register is built once in its own file and copied for each case, so the
    // appends are not repeated.
    const QString clean = m_dir.filePath(QStringLiteral("large.sqlite"));
    {
        auto store = Register::open(clean);
        for (int i = 0; i < 2200; ++i) {
            RegisterEntry entry = sampleEntry(QStringLiteral("LT-%1").arg(i % 7));
            store->append(entry);
        }
        const VerifyReport report = store->verify();
        EXPECT_TRUE(report.clean()) << report.problem.toStdString();
        EXPECT_EQ(report.checked, 2200);
    }
    // The last case edits 1900 and 300. Verify must name 300, the lower sequence, whichever thread
    // finishes its page first.
    const QList<Tampering> cases = {
        {"late in the first page",
         {"UPDATE entries SET content = replace(content, '250.0', '251.0') WHERE sequence = 1000"},
         1000,
         "altered"},
        {"column in the second page",
         {"UPDATE entries SET operator = 'mallory' WHERE sequence = 1500"},
         1500,
         "columns differ"},
        {"removed in the third page",
         {"DELETE FROM entries WHERE sequence = 2100"},
         2100,
         "missing"},
        {"two edits: the first is named",
         {"UPDATE entries SET result = 'failed' WHERE sequence = 1900",
          "UPDATE entries SET content = replace(content, '250.0', '251.0') WHERE sequence = 300"},
         300,
         "altered"},
    };
    for (const Tampering& tampering : cases) {
        SCOPED_TRACE(tampering.name);
        QFile::remove(path());
        QDir().mkpath(QFileInfo(path()).absolutePath());
        // QFile::copy does not overwrite, which is why the earlier copy is removed first.
        ASSERT_TRUE(QFile::copy(clean, path()));
        tamper(path(), tampering.statements);
        const VerifyReport report = Register::open(path())->verify();
        EXPECT_EQ(report.firstBad, tampering.firstBad) << report.problem.toStdString();
        // Only the entries before the bad one count as checked. Nothing after it is counted, even
        // when later pages were checked on other threads.
        EXPECT_EQ(report.checked, tampering.firstBad - 1);
        EXPECT_TRUE(report.problem.contains(QLatin1String(tampering.says)))
            << report.problem.toStdString();
    }
}

TEST_F(RegisterTest, TheProgramItselfCannotRewriteAnEntry)
{
    fill(2);
    // A plain connection that leaves the triggers in place. Both writes failing shows the guards
    // live in the file itself, not in the program.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "guard");
    db.setDatabaseName(path());
    ASSERT_TRUE(db.open());
    QSqlQuery query(db);
    EXPECT_FALSE(query.exec("UPDATE entries SET reason = 'x'"));
    EXPECT_FALSE(query.exec("DELETE FROM entries"));
    db.close();
    // The handle is released before removeDatabase, so the connection is no longer in use when it
    // is removed.
    db = {};
    QSqlDatabase::removeDatabase("guard");
}

TEST_F(RegisterTest, RefusesWhatIsNoRegisterOfItsOwn)
{
    // make builds the file for a case, and says is the fragment the open error must contain.
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> make;
        const char* says;
    };
    const QList<Case> cases = {
        {"a text file",
         [](const QString& file) {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // Comma-separated text written at the path, so the file exists but holds no SQLite
             // database.
             f.write("time,port\n2026-01-01,COM1\n");
         },
         "not an SQLite database"},
        {"a newer schema",
         [](const QString& file) {
             // Creates a real register, then raises schema_version to 7 in its meta table.
             Register::open(file);
             tamper(file, {"UPDATE meta SET value = '7' WHERE key = 'schema_version'"});
         },
         "newer program (schema 7"},
        {"another program's database",
         [](const QString& file) { tamper(file, {"CREATE TABLE contacts (name TEXT)"}); },
         "holds no register"},
        {"a folder", [](const QString& file) { QDir().mkpath(file); }, "not a regular file"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case gets its own file, named after the case, in the test folder.
        const QString file = m_dir.filePath(QString::fromLatin1(each.name));
        each.make(file);
        // Only a RegisterError is caught here; an open that succeeds is reported as a failure.
        try {
            Register::open(file);
            ADD_FAILURE() << "opened";
        } catch (const RegisterError& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String(each.says)))
                << error.what();
        }
    }
    // A newer schema is left exactly as it was.
    const QString newer = m_dir.filePath(QStringLiteral("a newer schema"));
    // Reads the version straight from the file to show that the refused open did not rewrite the
    // meta table.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "look");
    db.setDatabaseName(newer);
    ASSERT_TRUE(db.open());
    QSqlQuery query(db);
    ASSERT_TRUE(query.exec("SELECT value FROM meta WHERE key = 'schema_version'") && query.next());
    EXPECT_EQ(query.value(0).toString(), QStringLiteral("7"));
    db.close();
    db = {};
    // db and query are both cleared before removeDatabase, so no handle still refers to the
    // connection.
    query = QSqlQuery();
    QSqlDatabase::removeDatabase("look");
}

TEST_F(RegisterTest, ADeletedFileIsNotWrittenIntoTheVoid)
{
    auto store = fill(1);
    // The file is unlinked while the store still has it open. On POSIX an open handle can still be
    // written after the unlink, so append has to notice the deletion itself and throw.
    ASSERT_TRUE(QFile::remove(path()));
    RegisterEntry entry = sampleEntry(QStringLiteral("LT-1"));
    try {
        store->append(entry);
        ADD_FAILURE() << "appended to a deleted file";
    } catch (const RegisterError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String("deleted")))
            << error.what();
    }
}

TEST_F(RegisterTest, StoresUtcAndShowsLocalTimeWithItsOffset)
{
    const QByteArray before = qgetenv("TZ");
    // Asia/Kolkata is UTC+05:30 and has no daylight saving. tzset makes the C library read the new
    // TZ.
    qputenv("TZ", "Asia/Kolkata");
    ::tzset();
    auto store = Register::open(path());
    RegisterEntry entry = sampleEntry(QStringLiteral("LT-1"));
    // 05:19:01.250 UTC plus 5 h 30 min is 10:49:01 local. The stored form keeps milliseconds and
    // Z; the shown form drops milliseconds and adds the offset.
    entry.time = QDateTime(QDate(2026, 12, 13), QTime(5, 19, 1, 250), Qt::UTC);
    store->append(entry);
    const RegisterEntry read = *store->entry(1);
    EXPECT_EQ(storedTime(read.time), QStringLiteral("2026-12-13T05:19:01.250Z"));
    EXPECT_EQ(shownTime(read.time), QStringLiteral("2026-12-13 10:49:01 +05:30"));
    // isNull tells an unset TZ from an empty one, so the environment is restored exactly as it
    // was.
    before.isNull() ? qunsetenv("TZ") : qputenv("TZ", before);
    ::tzset();
}

TEST_F(RegisterTest, AFullDiskRefusesTheEntryAndKeepsTheOthers)
{
    const QString folder = m_dir.filePath(QStringLiteral("small"));
    // A 256 KB tmpfs. The test is skipped where the mount cannot be made.
    TmpfsMount mount(folder, "size=256k");
    if (!mount.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    const QString file = folder + QStringLiteral("/register.sqlite");
    auto store = Register::open(file);
    const QString big(10000, QLatin1Char('r'));
    qint64 kept = 0;
    QString failure;
    // Each entry carries a 10000-character reason, so the disk fills within 200 appends. The loop
    // stops at the first failure.
    for (int i = 0; i < 200 && failure.isEmpty(); ++i) {
        RegisterEntry entry = sampleEntry(QStringLiteral("LT-1"), big);
        try {
            store->append(entry);
            kept = entry.sequence;
        } catch (const RegisterError& error) {
            failure = QString::fromUtf8(error.what());
        }
    }
    ASSERT_FALSE(failure.isEmpty()) << "the disk never filled";
    // More than three entries must fit before the disk is full, so the failure comes from lack of
    // space and not from the first write.
    EXPECT_GT(kept, 3) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QLatin1String("nothing was recorded"))) << failure.toStdString();
    // The store is closed before the reopen. The count then equals the last kept sequence and the
    // chain verifies, so the refused append left no part of itself behind.
    store.reset();
    const auto reopened = Register::open(file);
    EXPECT_EQ(reopened->count(), kept);
    EXPECT_TRUE(reopened->verify().clean());
}

TEST_F(RegisterTest, AReadOnlyDiskIsRefusedBeforeAnyEntry)
{
    const QString folder = m_dir.filePath(QStringLiteral("ro"));
    TmpfsMount mount(folder, "size=1m");
    if (!mount.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    const QString file = folder + QStringLiteral("/register.sqlite");
    Register::open(file);
    // The register was made while the mount was writable. Either the reopen or the append may
    // throw; both sit in the try, and the message must name the read-only disk.
    ASSERT_TRUE(mount.remountReadOnly());
    try {
        auto store = Register::open(file);
        RegisterEntry entry = sampleEntry(QStringLiteral("LT-1"));
        store->append(entry);
        ADD_FAILURE() << "wrote on a read-only disk";
    } catch (const RegisterError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String("read-only disk")))
            << error.what();
    }
}

// QV_REGISTER_WRITER is the path of the writer program. No OPENS argument is passed, so the writer
// opens the register once. The caller owns the returned process.
QProcess* startWriter(const QString& location, int count, const QString& tag)
{
    auto* process = new QProcess;
    process->start(QStringLiteral(QV_REGISTER_WRITER), {location, QString::number(count), tag});
    return process;
}

// A register on a disk nobody may write (an auditor's copy, a read-only share) is still
// read for history, verify and certificates: one closed cleanly is read whole; one whose
// writer was killed, with entries still in its write-ahead log, is read with them; and
// nothing is made where no register is.
TEST_F(RegisterTest, ARegisterOnAReadOnlyDiskIsStillRead)
{
    const QString folder = m_dir.filePath(QStringLiteral("ro"));
    TmpfsMount mount(folder, "size=4m");
    if (!mount.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    const QString closed = folder + QStringLiteral("/closed.sqlite");
    {
        auto store = Register::open(closed);
        for (int i = 0; i < 3; ++i) {
            RegisterEntry entry = sampleEntry(QStringLiteral("LT-%1").arg(i));
            store->append(entry);
        }
    }
    const QString killed = folder + QStringLiteral("/killed.sqlite");
    qint64 printed = 0; // the entries the killed writer said it appended
    {
        // A million entries keep the writer appending until it is killed.
        std::unique_ptr<QProcess> writer(startWriter(killed, 1000000, QStringLiteral("K")));
        QByteArray out;
        // Waits for at least three printed lines, that is, three appended entries.
        while (out.count('\n') < 3) {
            ASSERT_TRUE(writer->waitForReadyRead(20000)) << "the writer never appended";
            out += writer->readAllStandardOutput();
        }
        // On Unix QProcess::kill sends SIGKILL, so the writer gets no chance to checkpoint or
        // close.
        writer->kill();
        ASSERT_TRUE(writer->waitForFinished(20000));
        out += writer->readAllStandardOutput();
        // Counts every line, including output read after the kill.
        printed = out.count('\n');
    }
    // A non-empty -wal file means some entries live only in the log.
    ASSERT_GT(QFileInfo(killed + QStringLiteral("-wal")).size(), 0)
        << "the killed writer left no write-ahead log to read";
    // Its copy without SQLite's index of the log, which cannot be made on this disk: the
    // entries in the log cannot be read, so the register is refused rather than shown
    // without them.
    const QString copied = folder + QStringLiteral("/copied.sqlite");
    // Copies the main file and its -wal but not the -shm index. An empty suffix names the main
    // file.
    for (const QString& end : {QString(), QStringLiteral("-wal")}) {
        ASSERT_TRUE(QFile::copy(killed + end, copied + end));
    }
    ASSERT_TRUE(mount.remountReadOnly());
    // The folder listing taken here is compared at the end, to show that reading created no file
    // on the disk.
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);

    struct Case
    {
        const char* name;
        QString file;
        // A killed writer may have committed its last entry before printing its number, so one
        // extra entry is allowed.
        qint64 atLeast, atMost; // killed, the writer may not have printed its last entry
    };
    for (const Case& each : {Case{"closed cleanly", closed, 3, 3},
                             Case{"its writer killed", killed, printed, printed + 1}}) {
        SCOPED_TRACE(each.name);
        try {
            const auto store = Register::openToRead(each.file);
            const qint64 count = store->count();
            EXPECT_GE(count, each.atLeast);
            EXPECT_LE(count, each.atMost);
            const VerifyReport report = store->verify();
            EXPECT_TRUE(report.clean()) << report.problem.toStdString();
            EXPECT_EQ(report.checked, count);
            qint64 newest = 0;
            // An empty filter, and the callback returns false, so history stops after the newest
            // entry. That entry equalling the count means the sequences run from 1 with no gap.
            store->history({}, [&newest](const RegisterEntry& entry) {
                newest = entry.sequence;
                return false;
            });
            EXPECT_EQ(newest, count);
            RegisterEntry entry = sampleEntry(QStringLiteral("LT-9"));
            // A register opened only to read must refuse to append.
            EXPECT_THROW(store->append(entry), RegisterError);
        } catch (const RegisterError& error) {
            ADD_FAILURE() << error.what();
        }
    }
    const struct
    {
        QString file;
        const char* said;
    } refused[] = {{copied, "write-ahead log holds entries"},
                   {folder + QStringLiteral("/none.sqlite"), "does not exist"}};
    for (const auto& each : refused) {
        try {
            Register::openToRead(each.file);
            ADD_FAILURE() << "read " << each.file.toStdString();
        } catch (const RegisterError& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String(each.said)))
                << error.what();
        }
    }
    // Nothing new appears in the folder, neither an -shm file nor none.sqlite.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
}

TEST_F(RegisterTest, EightWritersAtOnceLoseNothing)
{
    // The register is created before the writers start, so none of them has to create it.
    Register::open(path());
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back(startWriter(path(), 50, QStringLiteral("W%1").arg(i)));
    }
    for (auto& writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(60000));
        EXPECT_EQ(writer->exitCode(), 0) << writer->readAllStandardError().toStdString();
    }
    auto store = Register::open(path());
    // 8 writers appending 50 entries each make 400.
    EXPECT_EQ(store->count(), 400);
    for (int i = 0; i < 8; ++i) {
        int found = 0;
        // Each writer's tag must be found 50 times, so no writer's entries were lost or taken by
        // another.
        store->history({QStringLiteral("W%1").arg(i), {}, {}, {}}, [&found](const RegisterEntry&) {
            ++found;
            return true;
        });
        EXPECT_EQ(found, 50);
    }
    const VerifyReport report = store->verify();
    EXPECT_TRUE(report.clean()) << report.problem.toStdString();
}

TEST_F(RegisterTest, AnAppendCutShortByKillIsWholeOrAbsent)
{
    Register::open(path());
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<QProcess> writer(startWriter(path(), 100000, QStringLiteral("K")));
        ASSERT_TRUE(writer->waitForReadyRead(10000));
        // The delay grows by 70 ms each round (100, 170, 240), so the kill lands at a different
        // point in the writing.
        QThread::msleep(100 + 70 * round);
        ::kill(pid_t(writer->processId()), SIGKILL);
        writer->waitForFinished(10000);
        // Every number it printed is in the register; at most one more may be.
        const QList<QByteArray> printed = writer->readAllStandardOutput().split('\n');
        // Keeps the number on the last non-empty line, the highest entry the writer reported.
        qint64 last = 0;
        for (const QByteArray& line : printed) {
            if (!line.isEmpty()) {
                last = line.toLongLong();
            }
        }
        // The 1 matches the rule above: the register may hold at most one entry more than the last
        // number printed.
        expectWholeRegister(path(), last, 1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The application object exists for the whole run, before any test uses Qt's SQL or process
    // classes. InitGoogleTest then takes its own flags out of argv.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
