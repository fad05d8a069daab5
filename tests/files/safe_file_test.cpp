#include "safe_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <ostream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

// QStrings shown as text in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace qv {
namespace {

using namespace std::chrono_literals;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

void putBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The FileError's reason from `action`, or "<no error>".
QString reasonOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FileError& error) {
        return error.reason();
    }
    return QStringLiteral("<no error>");
}

// Runs a read that must not block: a FIFO without a writer would hang a plain open() for
// ever. If it has not returned in 10 s, a writer is attached to free it and the row fails.
QString readReasonWithin(const QString& path, qint64 maxBytes)
{
    std::packaged_task<QString()> task(
        [path, maxBytes] { return reasonOf([&] { readRegularFile(path, maxBytes); }); });
    std::future<QString> result = task.get_future();
    std::thread reader(std::move(task));
    if (result.wait_for(10s) != std::future_status::ready) {
        const int writer = ::open(encoded(path).constData(), O_WRONLY | O_NONBLOCK);
        reader.join();
        if (writer >= 0)
            ::close(writer);
        return QStringLiteral("<blocked>");
    }
    reader.join();
    return result.get();
}

// The files a folder holds, so a failed replacement is seen to leave no temporary file.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System |
                                  QDir::Hidden);
}

class SafeFileTest : public ::testing::Test
{
protected:
    QString pathOf(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

// Reading: odd files are refused at once, naming what they are; nothing blocks.
TEST_F(SafeFileTest, readRefusesAnythingButARegularFileAtOnce)
{
    ASSERT_EQ(::mkfifo(encoded(pathOf("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    // A sparse file far over the limit: refused by its size, not read through.
    {
        QFile huge(pathOf("huge"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(qint64(8) << 30));
    }
    struct Row
    {
        QString path;
        QString reasonStart;
    };
    const Row rows[] = {
        {pathOf("fifo"), "is a FIFO (named pipe), not a regular file"},
        {pathOf("folder"), "is a folder, not a regular file"},
        {"/dev/zero", "is a device, not a regular file"}, // endless if it were read
        {"/dev/null", "is a device, not a regular file"},
        {pathOf("huge"), "too large (over 65536 bytes)"},
        {pathOf("missing"), "cannot be read (No such file or directory)"},
    };
    for (const Row& row : rows) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(readReasonWithin(row.path, 65536), row.reasonStart) << row.path.toStdString();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << row.path.toStdString();
    }
}

TEST_F(SafeFileTest, readTakesARegularFileUpToItsLimitExactly)
{
    putBytes(pathOf("at"), QByteArray(1000, 'a'));
    putBytes(pathOf("over"), QByteArray(1001, 'b'));
    EXPECT_EQ(readRegularFile(pathOf("at"), 1000), QByteArray(1000, 'a'));
    EXPECT_EQ(reasonOf([&] { readRegularFile(pathOf("over"), 1000); }),
              "too large (over 1000 bytes)");
    // Through a symbolic link the file it names is read.
    ASSERT_TRUE(QFile::link(pathOf("at"), pathOf("link")));
    EXPECT_EQ(readRegularFile(pathOf("link"), 1000).size(), 1000);
}

TEST_F(SafeFileTest, errorNamesThePathAndTheReason)
{
    try {
        readRegularFile(QStringLiteral("/dev/zero"), 10);
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_STREQ(error.what(), "/dev/zero: is a device, not a regular file");
        EXPECT_EQ(error.path(), "/dev/zero");
    }
}

// Replacing: only a regular file or nothing; a FIFO, a device node or a folder stays what
// it was.
TEST_F(SafeFileTest, replaceRefusesAnythingButARegularFile)
{
    ASSERT_EQ(::mkfifo(encoded(pathOf("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    const bool haveDevice =
        ::mknod(encoded(pathOf("null")).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    struct Row
    {
        QString name;
        QString reason;
        mode_t kind;
    };
    QList<Row> rows = {
        {"fifo", "is a FIFO (named pipe), not a regular file; only a regular file is replaced",
         S_IFIFO},
        {"folder", "is a folder, not a regular file; only a regular file is replaced", S_IFDIR},
    };
    if (haveDevice) {
        rows.append(
            {"null", "is a device, not a regular file; only a regular file is replaced", S_IFCHR});
    } else {
        std::fprintf(stderr, "No device node row: mknod is not allowed here.\n");
    }
    for (const Row& row : rows) {
        const QString path = pathOf(row.name);
        EXPECT_EQ(replaceProblem(path), row.reason) << row.name.toStdString();
        EXPECT_EQ(reasonOf([&] { replaceFile(path, "new\n"); }), row.reason)
            << row.name.toStdString();
        EXPECT_EQ(reasonOf([&] { FileReplacement file(path); }), row.reason)
            << row.name.toStdString();
        struct stat info = {};
        ASSERT_EQ(::lstat(encoded(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, row.kind) << row.name.toStdString();
    }
    EXPECT_EQ(replaceProblem(pathOf("nowhere/file")),
              QStringLiteral("its folder %1 does not exist").arg(pathOf("nowhere")));
}

TEST_F(SafeFileTest, replaceWritesANewFileAndReplacesARegularOne)
{
    replaceFile(pathOf("new"), "first\n");
    EXPECT_EQ(bytesOf(pathOf("new")), "first\n");
    replaceFile(pathOf("new"), "second\n");
    EXPECT_EQ(bytesOf(pathOf("new")), "second\n");
    {
        FileReplacement file(pathOf("new"));
        file.write("a,b\n");
        file.write("1,2\n");
        EXPECT_EQ(bytesOf(pathOf("new")), "second\n"); // nothing shows before commit
        file.commit();
    }
    EXPECT_EQ(bytesOf(pathOf("new")), "a,b\n1,2\n");
    {
        FileReplacement dropped(pathOf("new"));
        dropped.write("half");
    }
    EXPECT_EQ(bytesOf(pathOf("new")), "a,b\n1,2\n");
    EXPECT_EQ(entriesOf(m_dir.path()), QStringList{"new"});
}

// A write that fails part-way (the file size limit stands in for a full disk; it needs no
// privileges) is reported, and the earlier file stays whole.
TEST_F(SafeFileTest, writeFailureKeepsTheEarlierFile)
{
    putBytes(pathOf("profile.json"), "earlier\n");
    struct rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QString whole =
        reasonOf([&] { replaceFile(pathOf("profile.json"), QByteArray(300000, 'x')); });
    QString streamed;
    try {
        FileReplacement file(pathOf("profile.json"));
        for (int i = 0; i < 100; ++i)
            file.write(QByteArray(4096, 'y'));
        file.commit();
        streamed = "<no error>";
    } catch (const FileError& error) {
        streamed = error.reason();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    const QString expected =
        "cannot be written (File too large); the earlier file, if any, is unchanged";
    EXPECT_EQ(whole, expected);
    EXPECT_EQ(streamed, expected);
    EXPECT_EQ(bytesOf(pathOf("profile.json")), "earlier\n");
    EXPECT_EQ(entriesOf(m_dir.path()), QStringList{"profile.json"});
}

// A real full disk: a 64 KiB tmpfs, mounted here when this process may mount.
class FullDiskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::mount("tmpfs", encoded(m_dir.path()).constData(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                         << "); the full-disk rows need root or CAP_SYS_ADMIN";
        m_mounted = true;
    }
    void TearDown() override
    {
        if (m_mounted)
            ::umount2(encoded(m_dir.path()).constData(), MNT_DETACH);
    }
    QString pathOf(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    bool m_mounted = false;
};

TEST_F(FullDiskTest, fullDiskIsReportedAndTheEarlierFileStays)
{
    putBytes(pathOf("prof.json"), "earlier profile\n");
    // Fill the disk, leaving a few blocks: the new file starts but cannot finish.
    {
        QFile filler(pathOf("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        while (filler.write(QByteArray(4096, 'f')) == 4096) {
        }
        filler.close();
        ASSERT_TRUE(filler.resize(filler.size() - 3 * 4096));
    }
    const QString expected =
        "cannot be written (No space left on device); the earlier file, if any, is unchanged";
    // Small enough that a buffered writer would only fail at its final flush.
    EXPECT_EQ(reasonOf([&] { replaceFile(pathOf("prof.json"), QByteArray(15000, 'p')); }),
              expected);
    EXPECT_EQ(reasonOf([&] { replaceFile(pathOf("export.csv"), QByteArray(200000, 'c')); }),
              expected);
    EXPECT_EQ(bytesOf(pathOf("prof.json")), "earlier profile\n");
    EXPECT_FALSE(QFileInfo::exists(pathOf("export.csv")));
    EXPECT_EQ(entriesOf(m_dir.path()), (QStringList{"filler", "prof.json"}));
    // With room again the same call succeeds.
    ASSERT_TRUE(QFile::remove(pathOf("filler")));
    replaceFile(pathOf("prof.json"), QByteArray(15000, 'p'));
    EXPECT_EQ(bytesOf(pathOf("prof.json")), QByteArray(15000, 'p'));
}

} // namespace
} // namespace qv
