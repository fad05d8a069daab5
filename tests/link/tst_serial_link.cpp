/*
 * Tests SerialLink against a pseudo-terminal pair: the link opens the pty's slave side, the test
 * writes to the master to play the instrument, and it reads back from the master what the link
 * sent. A LinkEventLog built on each link records Opened, OpenFailed, Chunk, Settled and Lost
 * events with their times and contents, and most checks count or inspect those records. init
 * builds a fresh pty, link and log for every test, and cleanup destroys them log first, then link,
 * then pty. initTestCase prepares fixtures shared by all tests: a regular file, a temporary folder
 * and a pseudo-terminal master that was granted but never unlocked. Tests that time replies first
 * wait for the settle timer armed at construction to run off.
 */
#include "link_constants.h"
#include "link_event_log.h"
#include "pty_pair.h"
#include "serial_link.h"

#include <QDir>
#include <QSerialPort>
#include <QTemporaryFile>
#include <QTest>

#include <QFile>
#include <QTemporaryDir>

#include <ctime>
#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

using qv::RequestCode;
using qv::SerialLink;
using Kind = LinkEventLog::Kind;

namespace {

// Generous: the machine may be busy building while the tests run.
constexpr int kWaitMs = 5000;

// The frame most send tests use; they compare received bytes to it exactly, so any terminator or
// echo added by the link would show as extra bytes.
const QByteArray kQueryFrame = "PPPPPP#CHEACK1#";

// Bytes of every value, NUL included, repeating with a period (251) that does not
// divide the chunk size, so a misplaced chunk boundary shows in the content.
QByteArray bytePattern(qsizetype size)
{
    // Starts zero-filled at the requested length, so every index is then overwritten in place
    // rather than appended.
    QByteArray bytes(size, '\0');
    // Index 250 holds 250, index 251 holds 0 again and index 252 holds 1; values 251 to 255 never
    // occur, which is why one chunk row appends them by hand.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

// Processor time of this process in milliseconds, used to show that the link burns no CPU while
// idle after a device loss.
qint64 processCpuMs()
{
    // Multiplies before dividing so integer division keeps millisecond precision: 250000 ticks at
    // 1000000 per second gives 250 ms.
    return qint64(std::clock()) * 1000 / CLOCKS_PER_SEC;
}

} // namespace

// QTest runs the private slots in declaration order, calling init before and cleanup after each
// one; a slot ending in _data supplies the rows for the slot of the same name.
class TestSerialLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void settleTimerIsArmedAtConstructionAndExpiresOnce();
    void openReportsBeforeReturning();
    void lineIsSetTo9600Baud8N1WithoutFlowControl();
    void framesArriveByteExact_data();
    void framesArriveByteExact();
    void queuedFramesArriveWholeAndInOrder();
    void sendWhileClosedSendsNothing_data();
    void sendWhileClosedSendsNothing();
    void emptyFrameIsRefused();
    void staleInputIsPurgedOnOpen();
    void chunkIsDeliveredWhole_data();
    void chunkIsDeliveredWhole();
    void burstWithShortGapsIsOneChunk();
    void bytesAreReportedBeforeTheirChunk();
    void chunksWhileSettlingAreAppended();
    void chunkAfterExpiryStartsAfresh();
    void longBurstIsCutEvery2048Bytes();
    void latestReplyKeepsNewest64KiB();
    void openFailure_data();
    void openFailure();
    void portLockedByAnotherProgramFails();
    void twoNamesOfOneDeviceMeetOneLock_data();
    void twoNamesOfOneDeviceMeetOneLock();
    void deviceLossIsReportedOnceAndLeavesLinkIdle();
    void reopenAfterLossWorks();
    void closeAndOpenKeepRequestReplyAndTimer();

private:
    void openPty();
    void waitUntilSettled();

    // Holds a line of text so that opening a path that is neither a device nor a terminal can be
    // tested.
    QTemporaryFile m_regularFile;
    // Holds the symbolic links of the lock tests; it lasts for the whole test case, so links from
    // earlier rows are still there.
    QTemporaryDir m_folder;
    // The master of a pseudo-terminal never unlocked: opening its slave fails with EIO.
    int m_lockedMaster = -1;
    // Path of the slave of m_lockedMaster, filled by initTestCase and used as the EIO row of
    // openFailure.
    QString m_lockedSlave;
    // Recreated by init for every test, so each test starts with an empty pty and a link that has
    // never been opened.
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<SerialLink> m_link;
    std::unique_ptr<LinkEventLog> m_log;
};

void TestSerialLink::initTestCase()
{
    QVERIFY(m_regularFile.open());
    m_regularFile.write("not a serial port");
    m_regularFile.flush();
    QVERIFY(m_folder.isValid());
    // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal.
    m_lockedMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(m_lockedMaster >= 0);
    QCOMPARE(::grantpt(m_lockedMaster), 0);
    // ptsname names the slave; it is copied at once because ptsname may reuse its buffer on later
    // calls.
    m_lockedSlave = QString::fromLocal8Bit(::ptsname(m_lockedMaster));
}

void TestSerialLink::cleanupTestCase()
{
    // Stays -1 when initTestCase failed before posix_openpt succeeded, so nothing is closed then.
    if (m_lockedMaster >= 0)
        ::close(m_lockedMaster);
}

void TestSerialLink::init()
{
    m_pty = std::make_unique<PtyPair>();
    // Without a pty no test here can run, so init fails the test before building the link.
    QVERIFY2(m_pty->isValid(), "openpty failed");
    m_link = std::make_unique<SerialLink>();
    // The log takes the link by reference, so it is built after it and, in cleanup, reset before
    // it.
    m_log = std::make_unique<LinkEventLog>(*m_link);
}

void TestSerialLink::cleanup()
{
    // Log before link before pty: the log listens to the link, and the link holds the pty's slave
    // open.
    m_log.reset();
    m_link.reset();
    m_pty.reset();
}

void TestSerialLink::openPty()
{
    m_link->open(m_pty->slavePath());
    // QVERIFY2 returns only from this helper, so a caller goes on after a failed open; the failure
    // is still recorded and the test reported as failed.
    QVERIFY2(m_link->isOpen(), qPrintable(m_pty->slavePath()));
}

// Lets the expiry of an earlier arming (the one at construction included) pass, so a
// test starts with Timer6 disarmed.
void TestSerialLink::waitUntilSettled()
{
    // Polls until the timer is disarmed; the log is left untouched, so callers clear it themselves
    // after opening.
    QTRY_VERIFY_WITH_TIMEOUT(!m_link->isSettleTimerArmed(), kWaitMs);
}

void TestSerialLink::settleTimerIsArmedAtConstructionAndExpiresOnce()
{
    QVERIFY(m_link->isSettleTimerArmed());
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Settled), 1, kWaitMs);
    // The first Settled comes at least 190 ms after construction, leaving 10 ms of slack below a
    // 200 ms settle period.
    QVERIFY(m_log->nth(Kind::Settled, 0).atMs >= 190);
    QVERIFY(!m_link->isSettleTimerArmed());
    // Waiting twice the period shows the timer does not rearm itself once it has run off.
    QTest::qWait(400);
    QCOMPARE(m_log->count(Kind::Settled), 1);
    // With no input at all, the expiry leaves the request code idle and the reply empty.
    QCOMPARE(m_link->requestCode(), RequestCode::rcIdle);
    QVERIFY(m_link->latestReply().isEmpty());
}

void TestSerialLink::openReportsBeforeReturning()
{
    m_link->open(m_pty->slavePath());
    // Counted without waiting: open must emit its report before it returns, not from a later
    // event.
    QCOMPARE(m_log->count(Kind::Opened), 1);
    QCOMPARE(m_log->count(Kind::OpenFailed), 0);
    QVERIFY(m_link->isOpen());
}

// The pty master sees the slave's terminal settings, as the instrument's line would.
void TestSerialLink::lineIsSetTo9600Baud8N1WithoutFlowControl()
{
    openPty();
    // Zero-initialised so every flag left unset by tcgetattr compares as off.
    termios line{};
    QCOMPARE(::tcgetattr(m_pty->masterHandle(), &line), 0);
    QCOMPARE(cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(cfgetispeed(&line), speed_t(B9600));
    // CSIZE masks the character-size bits; CS8 means eight data bits, and PARENB and CSTOPB off
    // mean no parity and one stop bit.
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(line.c_cflag & CSTOPB, tcflag_t(0));
    // CRTSCTS is hardware flow control; IXON and IXOFF below are software flow control in each
    // direction.
    QCOMPARE(line.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(line.c_iflag & (IXON | IXOFF), tcflag_t(0));
}

void TestSerialLink::framesArriveByteExact_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("the parameter query arrives as sent") << kQueryFrame;
    QTest::newRow("a range write arrives as sent") << QByteArray("TARVEN#AD01:100.0,000.0,004.0#");
    QTest::newRow("a single byte arrives as sent") << QByteArray("#");
}

void TestSerialLink::framesArriveByteExact()
{
    QFETCH(QByteArray, frame);
    openPty();
    QVERIFY(m_link->send(frame));
    QByteArray received;
    // QTRY re-evaluates the whole comma expression on every poll, so bytes that arrive in several
    // reads accumulate in received until the sizes match.
    QTRY_COMPARE_WITH_TIMEOUT((received += m_pty->takeReceived(), received.size()), frame.size(),
                              kWaitMs);
    QCOMPARE(received, frame);
    QTest::qWait(50);
    QCOMPARE(m_pty->takeReceived(), QByteArray()); // no terminator or echo follows
}

void TestSerialLink::queuedFramesArriveWholeAndInOrder()
{
    openPty();
    const QByteArray second = "STCAVE#STC?:#";
    // Both frames are queued before the event loop runs, so the test sees whether the link keeps
    // their order and does not interleave them.
    QVERIFY(m_link->send(kQueryFrame));
    QVERIFY(m_link->send(second));
    QByteArray received;
    const qsizetype expected = kQueryFrame.size() + second.size();
    QTRY_COMPARE_WITH_TIMEOUT((received += m_pty->takeReceived(), received.size()), expected,
                              kWaitMs);
    QCOMPARE(received, kQueryFrame + second);
}

void TestSerialLink::sendWhileClosedSendsNothing_data()
{
    QTest::addColumn<bool>("openFirst");
    QTest::addColumn<bool>("failOpenFirst");
    QTest::newRow("before the port was ever opened") << false << false;
    QTest::newRow("after the port was opened and closed") << true << false;
    QTest::newRow("after an open that failed") << false << true;
}

void TestSerialLink::sendWhileClosedSendsNothing()
{
    QFETCH(bool, openFirst);
    QFETCH(bool, failOpenFirst);
    if (openFirst) {
        openPty();
        m_link->close();
        QVERIFY(!m_link->isOpen());
    }
    // /dev/null opens as a file but is refused as no serial device, as the openFailure rows show,
    // leaving the link closed after a failed attempt.
    if (failOpenFirst)
        m_link->open(QStringLiteral("/dev/null"));

    // send returns false for a closed link, and after 100 ms the master has received nothing.
    QVERIFY(!m_link->send(kQueryFrame));
    QTest::qWait(100);
    QCOMPARE(m_pty->takeReceived(), QByteArray());
}

void TestSerialLink::emptyFrameIsRefused()
{
    openPty();
    // An empty frame is refused without closing the link.
    QVERIFY(!m_link->send(QByteArray()));
    QTest::qWait(100);
    QCOMPARE(m_pty->takeReceived(), QByteArray());
    QVERIFY(m_link->isOpen());
}

// Bytes the instrument sent before the port was opened are not a reply to anything.
void TestSerialLink::staleInputIsPurgedOnOpen()
{
    // Written to the master before the slave is open, so the bytes wait in the terminal's input
    // queue until the link opens it.
    m_pty->write("stale bytes from before the open");
    openPty();
    // 300 ms is longer than the gap that ends a chunk, so any stale byte that survived the open
    // would have been reported by now.
    QTest::qWait(300);
    QCOMPARE(m_log->count(Kind::Chunk), 0);
    m_pty->write("fresh");
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Chunk), 1, kWaitMs);
    QCOMPARE(m_log->chunks().first(), QByteArray("fresh"));
}

void TestSerialLink::chunkIsDeliveredWhole_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("a 60-byte status answer arrives as one chunk")
        << QByteArray("STC0:001,A01:012.34,A02:056.78,A03:009.99,END#").leftJustified(60, '.');
    // The explicit length keeps the NUL and the two bytes after it, which a plain string literal
    // would cut off.
    QTest::newRow("'AB', NUL, 'CD' keeps all five bytes") << QByteArray("AB\0CD", 5);
    QTest::newRow("every byte value from 0 to 255 passes unchanged")
        << bytePattern(251) + "\xfb\xfc\xfd\xfe\xff";
    QTest::newRow("1500 bytes arrive whole, not cut at 1001") << bytePattern(1500);
}

void TestSerialLink::chunkIsDeliveredWhole()
{
    QFETCH(QByteArray, answer);
    openPty();
    m_pty->write(answer);
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Chunk), 1, kWaitMs);
    // The extra 200 ms shows that no second chunk follows the first.
    QTest::qWait(200);
    QCOMPARE(m_log->count(Kind::Chunk), 1);
    QCOMPARE(m_log->chunks().first(), answer);
    QCOMPARE(m_link->latestReply().size(), answer.size());
}

void TestSerialLink::burstWithShortGapsIsOneChunk()
{
    openPty();
    // Each 30 ms pause is shorter than the 100 ms of silence that ends a chunk, so the three
    // writes make one chunk.
    m_pty->write("STQ:001,");
    QTest::qWait(30);
    m_pty->write("DAV:004.0,020.0,");
    QTest::qWait(30);
    m_pty->write("PA1:000#");
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Chunk), 1, kWaitMs);
    QTest::qWait(200);
    QCOMPARE(m_log->chunks(), QList<QByteArray>{"STQ:001,DAV:004.0,020.0,PA1:000#"});
}

// Each byte is reported once, in order, as it comes: before the chunk that holds it.
void TestSerialLink::bytesAreReportedBeforeTheirChunk()
{
    openPty();
    QByteArray reported;
    int chunksWhenLastReported = -1;
    connect(m_link.get(), &SerialLink::bytesReceived, this, [&](const QByteArray& bytes) {
        reported += bytes;
        // Records how many chunks had been reported when each batch of bytes arrived.
        chunksWhenLastReported = m_log->count(Kind::Chunk);
    });
    const QByteArray answer = bytePattern(600);
    m_pty->write(answer.left(200));
    // The pause splits the answer into two reads while staying inside one chunk.
    QTest::qWait(30);
    m_pty->write(answer.mid(200));
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Chunk), 1, kWaitMs);
    QCOMPARE(reported, answer);
    // Zero means the last bytes were reported before the chunk holding them was.
    QCOMPARE(chunksWhenLastReported, 0);
    QCOMPARE(m_log->chunks(), QList<QByteArray>{answer});
}

// An answer split by a pause longer than the chunk gap: the second part comes while
// Timer6 runs from the first, so the reply handed on at the expiry holds both.
void TestSerialLink::chunksWhileSettlingAreAppended()
{
    // Without this, the arming from construction could still run and expire between the two
    // chunks.
    waitUntilSettled();
    openPty();
    // Cleared after opening so the Opened event and any earlier Settled do not shift the indices
    // read below.
    m_log->clear();
    m_pty->write("STQ:001,");
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Chunk), 1, kWaitMs);
    QVERIFY(m_link->isSettleTimerArmed());
    // The first chunk ended after 100 ms of silence, so this is a burst of its own.
    m_pty->write("DAV:004.0#");
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Chunk), 2, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Settled), 1, kWaitMs);
    QTest::qWait(300);
    QCOMPARE(m_log->count(Kind::Settled), 1);

    const auto& first = m_log->nth(Kind::Chunk, 0);
    const auto& second = m_log->nth(Kind::Chunk, 1);
    const auto& settled = m_log->nth(Kind::Settled, 0);
    QCOMPARE(first.latestReply, QByteArray("STQ:001,"));
    QCOMPARE(second.chunk, QByteArray("DAV:004.0#"));
    QCOMPARE(second.latestReply, QByteArray("STQ:001,DAV:004.0#"));
    QCOMPARE(m_link->latestReply(), QByteArray("STQ:001,DAV:004.0#"));
    // Not restarted by the second chunk: it runs 200 ms from the first, so at least the
    // 100 ms gap that ended the first chunk has already run off.
    QVERIFY2(second.settleRemainingMs >= 0 && second.settleRemainingMs < 150,
             qPrintable(QString::number(second.settleRemainingMs)));
    QVERIFY2(settled.atMs >= second.atMs, "expired before the second chunk");
    // Example: first chunk at 1000 ms and expiry at 1205 ms gives 205 ms, inside the accepted 190
    // to 1000 ms.
    const qint64 settleMs = settled.atMs - first.atMs;
    QVERIFY2(settleMs >= 190 && settleMs < 1000, qPrintable(QString::number(settleMs)));
    QVERIFY(!m_link->isSettleTimerArmed());
}

void TestSerialLink::chunkAfterExpiryStartsAfresh()
{
    waitUntilSettled();
    openPty();
    m_log->clear();
    m_pty->write("first answer");
    // Waiting for the expiry closes the first reply before the second answer arrives.
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Settled), 1, kWaitMs);
    QCOMPARE(m_link->latestReply(), QByteArray("first answer"));

    m_pty->write("second");
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Chunk), 2, kWaitMs);
    // After an expiry a new chunk replaces the reply instead of being appended to it.
    QCOMPARE(m_link->latestReply(), QByteArray("second"));
    QCOMPARE(m_log->nth(Kind::Chunk, 1).latestReply, QByteArray("second"));
    // The new chunk arms the timer again, which the second Settled then confirms.
    QVERIFY(m_link->isSettleTimerArmed());
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Settled), 2, kWaitMs);
}

void TestSerialLink::longBurstIsCutEvery2048Bytes()
{
    openPty();
    const QByteArray burst = bytePattern(5000);
    m_pty->write(burst);
    // chunkBytes sums the sizes of all logged chunks, so the wait ends once every byte of the
    // burst has been delivered.
    QTRY_COMPARE_WITH_TIMEOUT(m_log->chunkBytes(), burst.size(), kWaitMs);
    QTest::qWait(200);
    const QList<QByteArray> chunks = m_log->chunks();
    QList<qsizetype> sizes;
    for (const QByteArray& chunk : chunks)
        sizes.append(chunk.size());
    // 5000 bytes split as 2048 + 2048 + 904, the last chunk holding what remains.
    QCOMPARE(sizes, (QList<qsizetype>{2048, 2048, 904}));
    // Joining the chunks gives the burst back, so no byte is lost, doubled or reordered at the
    // cuts.
    QCOMPARE(chunks.join(), burst);
}

// A flood longer than the bound within one settle period. On a machine too slow to
// deliver it before Timer6 expires the reply restarts legitimately; that attempt is
// repeated rather than counted.
void TestSerialLink::latestReplyKeepsNewest64KiB()
{
    openPty();
    // 5000 bytes past the bound, so the oldest 5000 must be dropped.
    const QByteArray flood = bytePattern(qv::kLatestReplyLimit + 5000);
    for (int attempt = 0; attempt < 3; ++attempt) {
        waitUntilSettled();
        m_log->clear();
        m_pty->write(flood);
        QTRY_COMPARE_WITH_TIMEOUT(m_log->chunkBytes(), flood.size(), kWaitMs);
        // Time of the last chunk of this flood, used to see whether the settle period ended before
        // the flood was in.
        const qint64 lastChunkAt = m_log->nth(Kind::Chunk, m_log->count(Kind::Chunk) - 1).atMs;
        // A Settled before the last chunk means the reply restarted during the flood, so its size
        // proves nothing and the attempt is repeated.
        if (m_log->count(Kind::Settled) > 0 && m_log->nth(Kind::Settled, 0).atMs < lastChunkAt)
            continue;
        QCOMPARE(m_link->latestReply().size(), qv::kLatestReplyLimit);
        // right keeps the newest bytes: with bound L the reply must be flood bytes 5000 to L +
        // 5000.
        QCOMPARE(m_link->latestReply(), flood.right(qv::kLatestReplyLimit));
        return;
    }
    QFAIL("Timer6 expired during every flood; the machine is too slow for this test");
}

// The window shows only its fixed texts; the detail names the port, the cause and the
// path tried when it differs from the name.
void TestSerialLink::openFailure_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("detail");

    const QString errorOpening = QStringLiteral("Error opening serial port");
    // Compared exactly, trailing space included.
    const QString notComm = QStringLiteral("File handle is not a comm handle ");
    const QString regular = m_regularFile.fileName();
    // The system temporary directory exists on every machine and serves as a path that names a
    // directory.
    const QString folder = QDir::tempPath();
    QTest::newRow("a device path that does not exist")
        << "/dev/ttyNOSUCHPORT" << errorOpening << "/dev/ttyNOSUCHPORT: no such device";
    QTest::newRow("a bare name not found in /dev")
        << "ttyNOSUCHPORT" << errorOpening
        << "ttyNOSUCHPORT: no such device (tried /dev/ttyNOSUCHPORT)";
    // The rows expect COMn to be tried as /dev/ttyS with the number one lower, so COM99 is
    // reported against /dev/ttyS98.
    QTest::newRow("COM99, whose ttyS98 does not exist")
        << "COM99" << errorOpening << "COM99: no such device (tried /dev/ttyS98)";
    QTest::newRow("an empty name") << "" << errorOpening << "no port name given";
    QTest::newRow("/dev/null, a device but no terminal")
        << "/dev/null" << notComm << "/dev/null: not a serial device";
    QTest::newRow("a regular file") << regular << notComm << regular + ": not a serial device";
    QTest::newRow("a directory") << folder << notComm << folder + ": not a serial device";
    // Opening the slave of a master that was never unlocked fails with EIO.
    QTest::newRow("a terminal the system refuses to open (EIO)")
        << m_lockedSlave << errorOpening << m_lockedSlave + ": input/output error";
}

// The link stays closed, and the next open tries again.
void TestSerialLink::openFailure()
{
    QFETCH(QString, portName);
    QFETCH(QString, message);
    QFETCH(QString, detail);

    m_link->open(portName);
    // Counted without waiting: a failed open reports before it returns, just like a successful
    // one.
    QCOMPARE(m_log->count(Kind::OpenFailed), 1);
    QCOMPARE(m_log->nth(Kind::OpenFailed, 0).message, message);
    QCOMPARE(m_log->nth(Kind::OpenFailed, 0).detail, detail);
    QCOMPARE(m_log->count(Kind::Opened), 0);
    QVERIFY(!m_link->isOpen());
    // After the failure the link refuses to send.
    QVERIFY(!m_link->send(kQueryFrame));

    // The same link then opens the pty, so a failed attempt leaves nothing behind that blocks the
    // next open.
    openPty();
    QCOMPARE(m_log->count(Kind::Opened), 1);
    QCOMPARE(m_log->count(Kind::OpenFailed), 1);
}

void TestSerialLink::portLockedByAnotherProgramFails()
{
    QSerialPort other;
    other.setPortName(m_pty->slavePath());
    // A second program's port holds the slave open, so the link's own open must meet its lock.
    QVERIFY(other.open(QIODevice::ReadWrite));

    m_link->open(m_pty->slavePath());
    QCOMPARE(m_log->count(Kind::OpenFailed), 1);
    QCOMPARE(m_log->nth(Kind::OpenFailed, 0).message, QStringLiteral("Error opening serial port"));
    QCOMPARE(m_log->nth(Kind::OpenFailed, 0).detail,
             m_pty->slavePath() + QStringLiteral(": in use by another program"));
    QVERIFY(!m_link->isOpen());

    // Once the other port is closed, the same link opens the device.
    other.close();
    openPty();
}

void TestSerialLink::twoNamesOfOneDeviceMeetOneLock_data()
{
    QTest::addColumn<QString>("firstName");
    QTest::addColumn<QString>("secondName");

    QTest::newRow("a symbolic link, then the device") << "link" << "device";
    QTest::newRow("the device, then a symbolic link") << "device" << "link";
    QTest::newRow("a link, then ./ and the link's name") << "link" << "./relative";
}

// Whatever names the device (a link to it, a relative path), the second open meets the
// first one's lock.
void TestSerialLink::twoNamesOfOneDeviceMeetOneLock()
{
    QFETCH(QString, firstName);
    QFETCH(QString, secondName);

    const QString link = m_folder.filePath(QStringLiteral("unit"));
    // Removes the link left by an earlier row, since QFile::link does not overwrite an existing
    // file.
    QFile::remove(link);
    QVERIFY(QFile::link(m_pty->slavePath(), link));
    const QString previous = QDir::currentPath();
    // Sets the current directory to the folder so that "./unit" resolves to the symbolic link.
    QVERIFY(QDir::setCurrent(m_folder.path()));
    // Maps a row's word to a name for the one device: the absolute link, the slave path, or the
    // link's relative path.
    const auto name = [&](const QString& kind) {
        return kind == QLatin1String("link")     ? link
               : kind == QLatin1String("device") ? m_pty->slavePath()
                                                 : QStringLiteral("./unit");
    };

    m_link->open(name(firstName));
    QVERIFY(m_link->isOpen());
    // A second link on the stack; its log is declared after it, so the log is destroyed first when
    // the test returns.
    SerialLink second;
    LinkEventLog secondLog(second);
    second.open(name(secondName));
    // Restores the directory before any check, because a failed QVERIFY returns at once and would
    // leave the next rows in the folder.
    QDir::setCurrent(previous);
    QVERIFY(!second.isOpen());
    QCOMPARE(secondLog.count(Kind::OpenFailed), 1);
    QCOMPARE(secondLog.nth(Kind::OpenFailed, 0).message,
             QStringLiteral("Error opening serial port"));
    QVERIFY2(secondLog.nth(Kind::OpenFailed, 0).detail.contains(QLatin1String("in use")),
             qPrintable(secondLog.nth(Kind::OpenFailed, 0).detail));
}

// Qt 6.4 reports the hang-up as an endless stream of ReadError with the port still
// open; the link must close once, report once, and then leave the event loop idle.
void TestSerialLink::deviceLossIsReportedOnceAndLeavesLinkIdle()
{
    openPty();
    // Finds the link's QSerialPort child by its object name so that its own errors can be counted.
    auto* comm1 = m_link->findChild<QSerialPort*>(QStringLiteral("Comm1"));
    QVERIFY(comm1 != nullptr);
    int portErrors = 0;
    connect(comm1, &QSerialPort::errorOccurred, this, [&portErrors] { ++portErrors; });

    // Closing the master hangs up the slave the link holds open.
    m_pty->closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Lost), 1, kWaitMs);
    QVERIFY(!m_link->isOpen());
    QVERIFY(!comm1->isOpen());
    const QString message = m_log->nth(Kind::Lost, 0).message;
    const QString prefix = QStringLiteral("Connection to %1 lost: ").arg(m_pty->slavePath());
    QVERIFY2(message.startsWith(prefix) && message.size() > prefix.size(), qPrintable(message));

    // Reset after the loss is reported, so only errors raised while idle are counted.
    portErrors = 0;
    const qint64 cpuBefore = processCpuMs();
    QTest::qWait(300);
    const qint64 cpuSpent = processCpuMs() - cpuBefore;
    QCOMPARE(m_log->count(Kind::Lost), 1);
    QCOMPARE(portErrors, 0);
    // Less than 100 ms of CPU over a 300 ms wait shows the loop is not spinning on repeated
    // errors.
    QVERIFY2(cpuSpent < 100, qPrintable(QStringLiteral("%1 ms of CPU while idle").arg(cpuSpent)));
    QVERIFY(!m_link->send(kQueryFrame));
}

void TestSerialLink::reopenAfterLossWorks()
{
    openPty();
    m_pty->closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Lost), 1, kWaitMs);

    // The old pair is destroyed and a new slave path comes with the new one, so the link reopens a
    // different device.
    m_pty = std::make_unique<PtyPair>();
    openPty();
    // The log survives the loss, so the reopen makes the second Opened.
    QCOMPARE(m_log->count(Kind::Opened), 2);
    QVERIFY(m_link->send(kQueryFrame));
    QByteArray received;
    // Accumulates reads until exactly the query frame has arrived.
    QTRY_COMPARE_WITH_TIMEOUT((received += m_pty->takeReceived(), received), kQueryFrame, kWaitMs);
    m_pty->write("answer");
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Chunk), 1, kWaitMs);
    QCOMPARE(m_log->chunks().first(), QByteArray("answer"));
}

void TestSerialLink::closeAndOpenKeepRequestReplyAndTimer()
{
    waitUntilSettled();
    openPty();
    // A non-idle request code set before the chunk, so the test can show that close, reopen and
    // expiry all leave it unchanged.
    m_link->setRequestCode(RequestCode::rcParameterRead);
    m_pty->write("STQ:001");
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Chunk), 1, kWaitMs);
    QVERIFY(m_link->isSettleTimerArmed());

    m_link->close();
    QVERIFY(!m_link->isOpen());
    // Closing the port leaves the settle timer running.
    QVERIFY(m_link->isSettleTimerArmed());
    openPty();
    QCOMPARE(m_link->requestCode(), RequestCode::rcParameterRead);
    // The reply gathered before the close survives the reopen.
    QCOMPARE(m_link->latestReply(), QByteArray("STQ:001"));
    QVERIFY(m_link->isSettleTimerArmed());
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Settled), 1, kWaitMs);
    // The expiry leaves the request code as it was set.
    QCOMPARE(m_link->requestCode(), RequestCode::rcParameterRead);
}

// Supplies main with a QCoreApplication, whose event loop the timers, the socket notifiers and the
// QTRY macros need.
QTEST_GUILESS_MAIN(TestSerialLink)
#include "tst_serial_link.moc"
