// Programs opening one SQLite register while others make it, write to it, close it or are
// killed in the middle of an entry, as a bench of units or a team's scripts do: every
// open succeeds, no entry is lost or numbered twice, and the chain verifies.
#include "register_store.h"
#include "whole_register.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace qv;

namespace {

// A register_writer process: `opens` times it opens the register, appends `count`
// entries and closes it again; with a gate, it waits there first.
std::unique_ptr<QProcess> startWriter(const QString& location, int count, const QString& tag,
                                      int opens = 1, const QString& gate = {})
{
    auto process = std::make_unique<QProcess>();
    QStringList arguments = {location, QString::number(count), tag, QString::number(opens)};
    if (!gate.isEmpty()) {
        arguments << gate;
    }
    process->start(QStringLiteral(QV_REGISTER_WRITER), arguments);
    return process;
}

// A file the test holds locked, where writers wait for a shared lock: opening it lets
// every writer go at the same moment, however slowly each started.
class Gate
{
public:
    explicit Gate(const QString& path) : m_path(path)
    {
        m_file = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0600);
        m_locked = m_file >= 0 && ::flock(m_file, LOCK_EX) == 0;
    }
    ~Gate()
    {
        if (m_file >= 0) {
            ::close(m_file);
        }
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    QString path() const { return m_path; }

    // Once every writer said it is ready, lets them all go.
    void open(std::vector<std::unique_ptr<QProcess>>& writers)
    {
        ASSERT_TRUE(m_locked) << "the gate could not be locked";
        for (auto& writer : writers) {
            while (!writer->canReadLine()) {
                ASSERT_TRUE(writer->waitForReadyRead(30000)) << "a writer did not start";
            }
            ASSERT_EQ(writer->readLine(), QByteArray("ready\n"));
        }
        ASSERT_EQ(::flock(m_file, LOCK_UN), 0);
    }

private:
    QString m_path;
    int m_file = -1;
    bool m_locked = false;
};

// The entry numbers a writer printed, one a line.
QList<qint64> printedNumbers(QProcess& writer)
{
    QList<qint64> numbers;
    for (const QByteArray& line : writer.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty()) {
            numbers << line.toLongLong();
        }
    }
    return numbers;
}

// Waits for every writer; each must have succeeded. Adds the numbers they printed to
// `numbers`, each to be printed once only.
void expectAllSucceeded(std::vector<std::unique_ptr<QProcess>>& writers, QSet<qint64>& numbers)
{
    for (auto& writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(60000)) << "a writer did not finish";
        EXPECT_EQ(writer->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(writer->exitCode(), 0) << writer->readAllStandardError().toStdString();
        for (qint64 number : printedNumbers(*writer)) {
            EXPECT_FALSE(numbers.contains(number)) << "entry " << number << " appended twice";
            numbers.insert(number);
        }
    }
}

class RegisterRaceTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

// Twelve programs open the register at the same moment, append an entry, close it and
// open it again, three times each: on a register nobody has made yet (they race to set
// up its write-ahead log and its schema) and on one that exists (opens race the last
// connection closing, which checkpoints and removes the log).
TEST_F(RegisterRaceTest, ProgramsOpeningAtOnceAllGetIn)
{
    constexpr int kWriters = 12;
    constexpr int kOpens = 3;
    constexpr int kRounds = 2;
    struct Case
    {
        const char* name;
        bool made;
    };
    for (const Case& each : {Case{"a new register", false}, Case{"an existing register", true}}) {
        SCOPED_TRACE(each.name);
        for (int round = 0; round < kRounds; ++round) {
            const QString file = path(QStringLiteral("%1-%2.sqlite").arg(each.made).arg(round));
            qint64 before = 0;
            if (each.made) {
                auto store = Register::open(file);
                RegisterEntry first;
                first.action = QStringLiteral("read");
                store->append(first);
                before = 1;
            }
            Gate gate(file + QStringLiteral(".gate"));
            std::vector<std::unique_ptr<QProcess>> writers;
            for (int i = 0; i < kWriters; ++i) {
                writers.push_back(
                    startWriter(file, 1, QStringLiteral("W%1").arg(i), kOpens, gate.path()));
            }
            gate.open(writers);
            if (HasFatalFailure()) {
                return;
            }
            QSet<qint64> numbers;
            expectAllSucceeded(writers, numbers);
            EXPECT_EQ(numbers.size(), kWriters * kOpens);
            expectWholeRegister(file, before + kWriters * kOpens);
            if (HasFailure()) {
                return;
            }
        }
    }
}

// Another program in the middle of making a new register (holding the write lock of the
// still empty file, as while it switches it to a write-ahead log) when others open it:
// they wait for it, as for any other lock, rather than fail.
TEST_F(RegisterRaceTest, OpensWaitForAProgramMakingTheRegister)
{
    const QString file = path(QStringLiteral("register.sqlite"));
    Gate gate(path(QStringLiteral("gate")));
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < 4; ++i) {
        writers.push_back(startWriter(file, 2, QStringLiteral("W%1").arg(i), 1, gate.path()));
    }
    {
        QSqlDatabase maker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "maker");
        maker.setDatabaseName(file);
        ASSERT_TRUE(maker.open());
        ASSERT_TRUE(QSqlQuery(maker).exec(QStringLiteral("BEGIN IMMEDIATE")));
        gate.open(writers);
        // The writers reach the lock meanwhile; a writer that is slower only waits less.
        QThread::msleep(500);
        EXPECT_TRUE(QSqlQuery(maker).exec(QStringLiteral("ROLLBACK")));
        maker.close();
    }
    QSqlDatabase::removeDatabase("maker");
    QSet<qint64> numbers;
    expectAllSucceeded(writers, numbers);
    EXPECT_EQ(numbers.size(), 8);
    expectWholeRegister(file, 8);
}

// A register already made is only read when a program opens it: a program starting while
// another holds the write lock (in the middle of its entries) gets in at once, rather than
// waiting for the lock as making or migrating a register must.
TEST_F(RegisterRaceTest, OpeningAMadeRegisterDoesNotWaitForAWriter)
{
    const QString file = path(QStringLiteral("register.sqlite"));
    Register::open(file).reset(); // made, and closed again
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "holder");
    holder.setDatabaseName(file);
    ASSERT_TRUE(holder.open());
    ASSERT_TRUE(QSqlQuery(holder).exec(QStringLiteral("BEGIN IMMEDIATE")));
    // A program that opens the register and closes it, appending nothing.
    const auto opener = startWriter(file, 0, QStringLiteral("opener"));
    const bool ended = opener->waitForFinished(6000);
    EXPECT_TRUE(QSqlQuery(holder).exec(QStringLiteral("ROLLBACK")));
    holder.close();
    holder = {};
    QSqlDatabase::removeDatabase("holder");
    ASSERT_TRUE(ended) << "the open waited for the writer's lock";
    EXPECT_EQ(opener->exitCode(), 0) << opener->readAllStandardError().toStdString();
}

// One program holding the register open twice (the window's form beside its Register
// Settings check, or beside a commissioning plan's run) while other programs write and
// close: the others must not take the write-ahead log away from under the connections
// still open here.
TEST_F(RegisterRaceTest, ASecondOpenInOneProgramKeepsTheFirstSafe)
{
    const QString file = path(QStringLiteral("register.sqlite"));
    QSet<qint64> numbers;
    const auto appendHere = [&numbers](Register& store, const char* tag) {
        RegisterEntry entry;
        entry.action = QStringLiteral("write");
        entry.tag = QString::fromLatin1(tag);
        store.append(entry);
        EXPECT_FALSE(numbers.contains(entry.sequence)) << "entry " << entry.sequence << " twice";
        numbers.insert(entry.sequence);
    };
    const auto otherProgram = [&](const char* tag) {
        std::vector<std::unique_ptr<QProcess>> writers;
        writers.push_back(startWriter(file, 2, QString::fromLatin1(tag)));
        expectAllSucceeded(writers, numbers);
    };
    {
        auto first = Register::open(file);
        appendHere(*first, "first");
        auto second = Register::open(file);
        otherProgram("other-1");
        appendHere(*first, "first");
        appendHere(*second, "second");
        otherProgram("other-2");
        try {
            auto third = Register::open(file);
            appendHere(*third, "third");
        } catch (const RegisterError& error) {
            ADD_FAILURE() << "a third open failed: " << error.what();
        }
        appendHere(*first, "first");
    }
    EXPECT_EQ(numbers.size(), 9);
    expectWholeRegister(file, 9);
}

// Writers killed (kill -9) in the middle of their entries while other programs open the
// register at that moment: the openers get in, and every entry is whole or absent.
TEST_F(RegisterRaceTest, OpensRacingAKilledWriterGetIn)
{
    const QString file = path(QStringLiteral("register.sqlite"));
    Register::open(file);
    std::vector<std::unique_ptr<QProcess>> killed;
    for (int i = 0; i < 3; ++i) {
        killed.push_back(startWriter(file, 1000000, QStringLiteral("K%1").arg(i)));
    }
    for (auto& writer : killed) {
        ASSERT_TRUE(writer->waitForReadyRead(20000)) << "a writer never appended";
    }
    Gate gate(file + QStringLiteral(".gate"));
    std::vector<std::unique_ptr<QProcess>> openers;
    for (int i = 0; i < 8; ++i) {
        openers.push_back(startWriter(file, 1, QStringLiteral("O%1").arg(i), 2, gate.path()));
    }
    gate.open(openers);
    ASSERT_FALSE(HasFatalFailure());
    for (auto& writer : killed) {
        ::kill(pid_t(writer->processId()), SIGKILL);
    }
    QSet<qint64> numbers;
    expectAllSucceeded(openers, numbers);
    EXPECT_EQ(numbers.size(), 16);
    qint64 printed = numbers.size();
    for (auto& writer : killed) {
        ASSERT_TRUE(writer->waitForFinished(20000));
        printed += printedNumbers(*writer).size();
    }
    // Each killed writer may have committed one entry it had no time to print.
    expectWholeRegister(file, printed, 3);
}

// An auditor's verify while programs keep appending (a shared register in use): each
// verify checks the register as it stood at one moment, and finds it whole, instead of
// taking the entries appended since its last page for a head that names too many.
TEST_F(RegisterRaceTest, VerifyWhileOthersAppendFindsTheChainWhole)
{
    const QString file = path(QStringLiteral("register.sqlite"));
    Register::open(file);
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < 2; ++i) {
        writers.push_back(startWriter(file, 1000000, QStringLiteral("W%1").arg(i)));
    }
    for (auto& writer : writers) {
        ASSERT_TRUE(writer->waitForReadyRead(20000)) << "a writer never appended";
    }
    const auto auditor = Register::open(file);
    qint64 checked = 0;
    for (int round = 0; round < 40 && !HasFailure(); ++round) {
        const VerifyReport report = auditor->verify();
        EXPECT_TRUE(report.clean()) << "round " << round << ": " << report.problem.toStdString();
        EXPECT_GE(report.checked, checked) << "a later verify checked fewer entries";
        checked = report.checked;
    }
    for (auto& writer : writers) {
        writer->kill();
        writer->waitForFinished(20000);
    }
    EXPECT_GT(checked, 0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
