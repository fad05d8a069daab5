// A COM port whose device goes away while open, under Wine (or on Windows): the link
// reports the loss once and at once, and the program does not spin on the dead port.
// scripts/windows-e2e.sh drives it: QV_TEST_COM_PORT names a COM port mapped to the
// simulator's pseudo-terminal; the test writes "opened" into QV_TEST_HANGUP_DIR, the
// script then hangs the pseudo-terminal up and writes "hung-up" there.
#include "link_event_log.h"
#include "serial_link.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <windows.h>

using qv::SerialLink;
using Kind = LinkEventLog::Kind;

namespace {

// User and kernel time of this process so far, in milliseconds.
qint64 processCpuMs()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    const auto ms = [](const FILETIME& time) {
        return qint64((quint64(time.dwHighDateTime) << 32 | time.dwLowDateTime) / 10000);
    };
    return ms(kernel) + ms(user);
}

} // namespace

class TestWinPortLost : public QObject
{
    Q_OBJECT
private slots:
    void hangUpIsReportedOnceAndCostsNoCpu();
};

void TestWinPortLost::hangUpIsReportedOnceAndCostsNoCpu()
{
    const QString port = qEnvironmentVariable("QV_TEST_COM_PORT");
    const QDir handshake(qEnvironmentVariable("QV_TEST_HANGUP_DIR"));
    if (port.isEmpty() || qEnvironmentVariableIsEmpty("QV_TEST_HANGUP_DIR"))
        QSKIP("needs QV_TEST_COM_PORT and QV_TEST_HANGUP_DIR (scripts/windows-e2e.sh)");

    SerialLink link;
    LinkEventLog log(link);
    link.open(port);
    QVERIFY(link.isOpen());
    QTest::qWait(200); // reads have waited as asked: the port works
    QCOMPARE(log.count(Kind::Lost), 0);

    // The time of the loss report, on the host's clock (Wine's is the host's).
    qint64 reportedAtMs = -1;
    connect(&link, &SerialLink::connectionLost, this, [&] {
        if (reportedAtMs < 0)
            reportedAtMs = QDateTime::currentMSecsSinceEpoch();
    });
    QFile opened(handshake.filePath("opened"));
    QVERIFY(opened.open(QIODevice::WriteOnly));
    opened.close();
    // The script writes the time of the hang-up (milliseconds since 1970) once it is done.
    QFile hungUp(handshake.filePath("hung-up"));
    QTRY_VERIFY_WITH_TIMEOUT(hungUp.exists() && hungUp.size() > 0, 30000);

    QElapsedTimer clock;
    clock.start();
    const qint64 cpuBefore = processCpuMs();
    while (clock.elapsed() < 5000)
        QTest::qWait(50);
    const qint64 cpuMs = processCpuMs() - cpuBefore;
    const qint64 wallMs = clock.elapsed();
    QVERIFY(hungUp.open(QIODevice::ReadOnly));
    const qint64 hungUpAtMs = hungUp.readAll().trimmed().toLongLong();
    const qint64 reportedAfterMs = reportedAtMs < 0 ? -1 : reportedAtMs - hungUpAtMs;

    qInfo("loss reported after %lld ms; %lld ms of CPU over %lld ms", reportedAfterMs, cpuMs,
          wallMs);
    QCOMPARE(log.count(Kind::Lost), 1);
    QVERIFY2(reportedAfterMs >= 0 && reportedAfterMs <= 1000,
             qPrintable(QString::number(reportedAfterMs)));
    QVERIFY2(log.nth(Kind::Lost, 0).message.startsWith("Connection to " + port + " lost: "),
             qPrintable(log.nth(Kind::Lost, 0).message));
    QVERIFY(!link.isOpen());
    // Under 5 % of one core over the five seconds.
    QVERIFY2(cpuMs >= 0 && cpuMs * 20 < wallMs, qPrintable(QString::number(cpuMs)));
}

QTEST_GUILESS_MAIN(TestWinPortLost)
#include "tst_win_port_lost.moc"
