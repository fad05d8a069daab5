// The register in a PostgreSQL database a team shares: a private cluster started by the
// test, reached through Qt's PSQL driver. Writers at once, a login refused, the server
// going away between two entries, an entry edited by hand.
#include "private_postgres.h"
#include "register_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QThread>

#include <csignal>
#include <functional>

#include <gtest/gtest.h>

using namespace qv;

namespace {

PrivatePostgres* g_server = nullptr;

RegisterEntry entryWith(const QString& tag, const QString& reason)
{
    RegisterEntry entry;
    entry.operatorName = QStringLiteral("bob");
    entry.host = QStringLiteral("plant-pc-3");
    entry.program = QStringLiteral("qv418k-cli");
    entry.version = QStringLiteral("0.1.0");
    entry.port = QStringLiteral("socket://127.0.0.1:4001");
    entry.tag = tag;
    entry.action = QStringLiteral("write");
    entry.reason = reason;
    entry.intended = ProfileSettings{};
    entry.result = QStringLiteral("sent, not verified");
    return entry;
}

class PostgresRegister : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
            GTEST_SKIP() << "Qt's PostgreSQL driver is not installed (libqt6sql6-psql)";
        }
        if (!g_server->problem().isEmpty()) {
            GTEST_SKIP() << g_server->problem().toStdString();
        }
        g_server->psql(QStringLiteral("DROP TABLE IF EXISTS entries, head, meta CASCADE; "
                                      "DROP FUNCTION IF EXISTS qv_register_refuse()"));
    }
};

TEST_F(PostgresRegister, KeepsHostileTextAndEightWritersAtOnceLoseNothing)
{
    const QString hostile =
        QStringLiteral("O'Brien said \"stop\"; DELETE FROM entries; --\n") + QString(10000, u'y');
    {
        auto store = Register::open(g_server->location());
        RegisterEntry entry = entryWith(hostile, hostile);
        store->append(entry);
        EXPECT_EQ(store->entry(1)->reason, hostile);
    }
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < 8; ++i) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->start(
            QStringLiteral(QV_REGISTER_WRITER),
            {g_server->location(), QStringLiteral("40"), QStringLiteral("W%1").arg(i)});
    }
    for (auto& writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(120000));
        EXPECT_EQ(writer->exitCode(), 0) << writer->readAllStandardError().toStdString();
    }
    auto store = Register::open(g_server->location());
    EXPECT_EQ(store->count(), 321);
    int ofOne = 0;
    store->history({QStringLiteral("W3"), {}, {}, {}}, [&ofOne](const RegisterEntry&) {
        ++ofOne;
        return true;
    });
    EXPECT_EQ(ofOne, 40);
    const VerifyReport report = store->verify();
    EXPECT_TRUE(report.clean()) << report.problem.toStdString();
    EXPECT_EQ(report.checked, 321);
}

TEST_F(PostgresRegister, ALoginRefusedSaysSo)
{
    try {
        Register::open(g_server->location(QStringLiteral("wrong")));
        ADD_FAILURE() << "opened with a wrong password";
    } catch (const RegisterError& error) {
        const QString text = QString::fromUtf8(error.what());
        EXPECT_TRUE(text.contains(QLatin1String("cannot connect"))) << error.what();
        EXPECT_TRUE(text.contains(QLatin1String("password authentication failed"))) << error.what();
        EXPECT_FALSE(text.contains(QLatin1String("wrong"))) << "the password is shown";
    }
}

TEST_F(PostgresRegister, RefusesWhatIsNoRegisterOfItsOwn)
{
    struct Case
    {
        const char* name;
        QString sql; // run on a database holding a register, or none
        bool makeRegister;
        const char* says;
    };
    const QList<Case> cases = {
        {"a newer schema", "UPDATE meta SET value = '7' WHERE key = 'schema_version'", true,
         "newer program (schema 7"},
        {"another program's tables", "CREATE TABLE contacts (name TEXT)", false,
         "holds no register"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        g_server->psql(QStringLiteral("DROP TABLE IF EXISTS entries, head, meta, contacts CASCADE; "
                                      "DROP FUNCTION IF EXISTS qv_register_refuse()"));
        if (each.makeRegister) {
            Register::open(g_server->location());
        }
        ASSERT_FALSE(g_server->psql(each.sql + QStringLiteral("; SELECT 'done'")).isEmpty());
        try {
            Register::open(g_server->location());
            ADD_FAILURE() << "opened";
        } catch (const RegisterError& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String(each.says)))
                << error.what();
        }
    }
    // Beside another program's tables nothing of a register was made.
    EXPECT_EQ(g_server
                  ->psql(QStringLiteral("SELECT count(*) FROM pg_tables WHERE tablename IN "
                                        "('entries', 'meta', 'head')"))
                  .trimmed(),
              "0");
    g_server->psql(QStringLiteral("DROP TABLE IF EXISTS contacts"));
}

TEST_F(PostgresRegister, TheServerGoingAwayBetweenTwoEntries)
{
    auto store = Register::open(g_server->location());
    RegisterEntry first = entryWith(QStringLiteral("LT-1"), QStringLiteral("first"));
    store->append(first);
    g_server->stop();
    RegisterEntry second = entryWith(QStringLiteral("LT-1"), QStringLiteral("second"));
    try {
        store->append(second);
        ADD_FAILURE() << "appended with the server gone";
    } catch (const RegisterError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String("nothing was recorded")))
            << error.what();
    }
    ASSERT_TRUE(g_server->start());
    // The same register object connects again for the next entry.
    RegisterEntry third = entryWith(QStringLiteral("LT-1"), QStringLiteral("third"));
    store->append(third);
    EXPECT_EQ(third.sequence, 2);
    EXPECT_TRUE(store->verify().clean());
}

// A server that is slow (a lock held elsewhere) or answers nothing at all (stopped) does
// not hold an append: it fails within its deadline saying why, nothing appended, and the
// same register takes the next entry once the server is back.
TEST_F(PostgresRegister, ASlowOrStalledServerFailsTheAppendInTime)
{
    struct Case
    {
        const char* name;
        std::function<std::function<void()>()> hold; // returns how to let go
        const char* says;
        qint64 withinMs;
    };
    const QList<Case> cases = {
        {"the chain's head locked by another session",
         [] {
             std::shared_ptr<QProcess> holder = g_server->psqlRunning(
                 QStringLiteral("BEGIN; SELECT * FROM head FOR UPDATE; SELECT pg_sleep(60)"));
             for (int i = 0; i < 100; ++i) {
                 if (g_server
                         ->psql(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                               "query LIKE '%pg_sleep(60)%' AND state = "
                                               "'active' AND pid <> pg_backend_pid()"))
                         .trimmed() == "1") {
                     break;
                 }
                 QThread::msleep(50);
             }
             return std::function<void()>([holder] {
                 // The session's server process sleeps on: ended there, the lock goes.
                 g_server->psql(QStringLiteral(
                     "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE "
                     "'%pg_sleep(60)%' AND pid <> pg_backend_pid()"));
                 holder->waitForFinished(10000);
             });
         },
         "statement timeout", 14000},
        {"the server stopped",
         [] {
             g_server->freeze();
             return std::function<void()>([] { g_server->thaw(); });
         },
         "did not answer within 15 s", 19000},
    };
    auto store = Register::open(g_server->location());
    qint64 appended = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const std::function<void()> letGo = each.hold();
        QElapsedTimer took;
        took.start();
        RegisterEntry held = entryWith(QStringLiteral("LT-5"), QStringLiteral("held"));
        try {
            store->append(held);
            ADD_FAILURE() << "appended while held";
        } catch (const RegisterError& error) {
            const QString text = QString::fromUtf8(error.what());
            EXPECT_TRUE(text.contains(QLatin1String(each.says))) << error.what();
            EXPECT_TRUE(text.contains(QLatin1String("nothing was recorded"))) << error.what();
        }
        EXPECT_LT(took.elapsed(), each.withinMs);
        letGo();
        RegisterEntry next = entryWith(QStringLiteral("LT-5"), QStringLiteral("next"));
        store->append(next);
        EXPECT_EQ(next.sequence, ++appended);
    }
    EXPECT_EQ(store->count(), appended);
    EXPECT_TRUE(store->verify().clean());
}

TEST_F(PostgresRegister, VerifyNamesAnEntryEditedByHand)
{
    {
        auto store = Register::open(g_server->location());
        for (int i = 0; i < 5; ++i) {
            RegisterEntry entry = entryWith(QStringLiteral("LT-2"), QStringLiteral("r%1").arg(i));
            store->append(entry);
        }
    }
    // The program's own connection cannot change an entry.
    EXPECT_TRUE(g_server->psql(QStringLiteral("UPDATE entries SET reason = 'x'")).isEmpty());
    ASSERT_FALSE(
        g_server
            ->psql(QStringLiteral("ALTER TABLE entries DISABLE TRIGGER entries_append_only; "
                                  "UPDATE entries SET content = replace(content, 'r3', 'r9') "
                                  "WHERE sequence = 4; SELECT 'done'"))
            .isEmpty());
    const VerifyReport report = Register::open(g_server->location())->verify();
    EXPECT_EQ(report.firstBad, 4) << report.problem.toStdString();
    EXPECT_EQ(report.checked, 3);
}

// A verify while the team keeps appending checks one moment of the register and finds it
// whole, rather than taking entries appended during the verify for a tampered head.
TEST_F(PostgresRegister, VerifyWhileOthersAppendFindsTheChainWhole)
{
    Register::open(g_server->location());
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < 2; ++i) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->start(
            QStringLiteral(QV_REGISTER_WRITER),
            {g_server->location(), QStringLiteral("1000000"), QStringLiteral("W%1").arg(i)});
    }
    for (auto& writer : writers) {
        ASSERT_TRUE(writer->waitForReadyRead(20000)) << "a writer never appended";
    }
    {
        const auto auditor = Register::open(g_server->location());
        for (int round = 0; round < 30 && !HasFailure(); ++round) {
            const VerifyReport report = auditor->verify();
            EXPECT_TRUE(report.clean())
                << "round " << round << ": " << report.problem.toStdString();
        }
    }
    for (auto& writer : writers) {
        writer->kill();
        writer->waitForFinished(20000);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    PrivatePostgres server;
    g_server = &server;
    return RUN_ALL_TESTS();
}
