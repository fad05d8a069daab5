// A port that cannot be opened because the process has no descriptor left says so ("too
// many open files"), instead of blaming another program for holding the port.

#include "pty_pair.h"
#include "serial_link.h"

#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

class TestOpenFileLimit : public QObject
{
    Q_OBJECT
private slots:
    void noDescriptorLeftIsNamed();
};

void TestOpenFileLimit::noDescriptorLeftIsNamed()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens files of its own to check a virtual call; with every
    // descriptor taken it reports errors that are not there.
    QSKIP("exhausting the descriptors breaks the sanitizers' own checks");
#endif
    PtyPair pty;
    QVERIFY(pty.isValid());
    qv::SerialLink link;
    QSignalSpy failed(&link, &qv::SerialLink::openFailed);

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        held.push_back(fd);
    }
    const int cause = errno;
    link.open(pty.slavePath());
    for (const int fd : held) {
        ::close(fd);
    }
    setrlimit(RLIMIT_NOFILE, &saved);

    QCOMPARE(cause, EMFILE);
    QTRY_COMPARE(failed.size(), 1);
    const auto failure = failed.first().first().value<qv::OpenFailure>();
    QVERIFY2(
        failure.detail.contains(QStringLiteral("too many open files (this process may have 256)")),
        qPrintable(failure.detail));
    QVERIFY(!failure.detail.contains(QStringLiteral("in use by another program")));

    // With descriptors free again the same port opens.
    link.open(pty.slavePath());
    QTRY_VERIFY(link.isOpen());
}

QTEST_GUILESS_MAIN(TestOpenFileLimit)
#include "tst_open_file_limit.moc"
