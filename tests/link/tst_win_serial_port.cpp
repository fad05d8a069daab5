// The Windows serial port adapter, run under Wine (or on Windows). The cases that need a
// far end use the COM port named by QV_TEST_COM_PORT, whose other end is the simulator
// (scripts/windows-e2e.sh maps a COM port to the simulator's pseudo-terminal).
#include "link_event_log.h"
#include "serial_link.h"
#include "win_serial_port_adapter.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <windows.h>

using qv::SerialLink;
using qv::WinSerialPortAdapter;
using Kind = LinkEventLog::Kind;

namespace {

constexpr int kWaitMs = 5000;
const QByteArray kVersionQuery = "PPPPPP#VAR#";
const QByteArray kVersionAnswer = "QV418K-TR SIM V1.0\r\n";
const QByteArray kParameterQuery = "PPPPPP#CHEACK1#";

QString simulatorPort()
{
    return qEnvironmentVariable("QV_TEST_COM_PORT");
}

} // namespace

class TestWinSerialPort : public QObject
{
    Q_OBJECT
private slots:
    void devicePath_data();
    void devicePath();
    void systemErrorTextIsTheSystems();
    void openFailureUsesTheFormsTexts_data();
    void openFailureUsesTheFormsTexts();

    void answerArrivesWholeThroughTheLink();
    void longAnswerArrivesInOrder();
    void writeReturnsAtOnceAndCloseIsPrompt();
    void reopenAfterCloseWorksAndClosedPortDeliversNothing();
};

void TestWinSerialPort::devicePath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("COM1 in the device namespace") << "COM1"
                                                  << "\\\\.\\COM1";
    QTest::newRow("COM10 and beyond need the namespace") << "COM12"
                                                         << "\\\\.\\COM12";
    QTest::newRow("a device path stays as it is") << "\\\\.\\CNCA0"
                                                  << "\\\\.\\CNCA0";
}

void TestWinSerialPort::devicePath()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(qv::windowsDevicePath(name), path);
}

void TestWinSerialPort::systemErrorTextIsTheSystems()
{
    const QString text = qv::windowsErrorText(ERROR_FILE_NOT_FOUND);
    QVERIFY2(!text.isEmpty() && !text.startsWith("error "), qPrintable(text));
    QVERIFY2(!text.endsWith('\n') && !text.endsWith('\r'), qPrintable(text));
    QCOMPARE(qv::windowsErrorText(0x2FFFFFFF), QString("error 805306367"));
}

void TestWinSerialPort::openFailureUsesTheFormsTexts_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("detailStart"); // the port, then the system's reason
    QTest::addColumn<QString>("detailEnd");   // what was tried, then what to do
    QString missing = qv::windowsErrorText(ERROR_FILE_NOT_FOUND); // "File not found."
    missing = missing.left(1).toLower() + missing.mid(1, missing.size() - 2);
    QTest::newRow("a COM port the system does not have")
        << "COM251"
        << "Error opening serial port"
        << "COM251: " + missing
        << " (tried \\\\.\\COM251); the Device Manager or `qv418k-cli ports` shows the ports there "
           "are";
    QTest::newRow("a device that is no serial port") << "\\\\.\\NUL"
                                                     << "File handle is not a comm handle "
                                                     << "\\\\.\\NUL: not a serial port: "
                                                     << "";
}

void TestWinSerialPort::openFailureUsesTheFormsTexts()
{
    QFETCH(QString, port);
    QFETCH(QString, message);
    QFETCH(QString, detailStart);
    QFETCH(QString, detailEnd);
    SerialLink link;
    LinkEventLog log(link);
    link.open(port);
    QCOMPARE(log.count(Kind::OpenFailed), 1);
    QCOMPARE(log.nth(Kind::OpenFailed, 0).message, message);
    const QString detail = log.nth(Kind::OpenFailed, 0).detail;
    QVERIFY2(detail.startsWith(detailStart), qPrintable(detail));
    QVERIFY2(detail.endsWith(detailEnd), qPrintable(detail));
    QCOMPARE(log.count(Kind::Opened), 0);
    QVERIFY(!link.isOpen());
}

void TestWinSerialPort::answerArrivesWholeThroughTheLink()
{
    if (simulatorPort().isEmpty())
        QSKIP("QV_TEST_COM_PORT names no COM port mapped to the simulator");
    SerialLink link;
    LinkEventLog log(link);
    link.open(simulatorPort());
    QCOMPARE(log.count(Kind::Opened), 1); // before open() returned
    QVERIFY(link.send(kVersionQuery));
    QTRY_COMPARE_WITH_TIMEOUT(log.chunkBytes(), kVersionAnswer.size(), kWaitMs);
    QCOMPARE(log.chunks().join(), kVersionAnswer);
    QCOMPARE(log.count(Kind::Lost), 0);
}

void TestWinSerialPort::longAnswerArrivesInOrder()
{
    if (simulatorPort().isEmpty())
        QSKIP("QV_TEST_COM_PORT names no COM port mapped to the simulator");
    SerialLink link;
    LinkEventLog log(link);
    link.open(simulatorPort());
    QVERIFY(link.isOpen());
    QVERIFY(link.send(kParameterQuery));
    // Seven lines, the last "AD02:...\r\n".
    QTRY_VERIFY_WITH_TIMEOUT(log.chunks().join().count("\r\n") == 7, kWaitMs);
    const QByteArray answer = log.chunks().join();
    QVERIFY2(answer.startsWith("STQ:") && answer.contains("\r\nMR485B:") &&
                 answer.contains("\r\nAD01:") && answer.endsWith("\r\n"),
             answer.constData());
}

void TestWinSerialPort::writeReturnsAtOnceAndCloseIsPrompt()
{
    if (simulatorPort().isEmpty())
        QSKIP("QV_TEST_COM_PORT names no COM port mapped to the simulator");
    SerialLink link;
    link.open(simulatorPort());
    QVERIFY(link.isOpen());
    // 4800 bytes take 5 s on the line at 9600 baud; queuing them takes no time at all.
    // (The simulator skips them as garbage.)
    const QByteArray bulk(4800, 'x');
    QElapsedTimer clock;
    clock.start();
    QVERIFY(link.send(bulk));
    QVERIFY(link.send(bulk));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(100); // the I/O thread is now inside a write
    clock.restart();
    link.close();
    // A close cancels the write in progress instead of waiting the 10 s the line needs.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!link.isOpen());
}

void TestWinSerialPort::reopenAfterCloseWorksAndClosedPortDeliversNothing()
{
    if (simulatorPort().isEmpty())
        QSKIP("QV_TEST_COM_PORT names no COM port mapped to the simulator");
    SerialLink link;
    LinkEventLog log(link);
    link.open(simulatorPort());
    QVERIFY(link.send(kVersionQuery));
    link.close(); // the answer comes back to a closed port: purged, never delivered
    QTest::qWait(300);
    QCOMPARE(log.chunkBytes(), 0);

    // The handle was released: the port opens again, and the answer to a new query is
    // the whole answer, nothing of the one before.
    link.open(simulatorPort());
    QCOMPARE(log.count(Kind::Opened), 2);
    QTest::qWait(300); // the earlier answer, if it is still on its way, lands now
    link.beginCommand(qv::RequestCode::rcIdle);
    log.clear();
    QVERIFY(link.send(kVersionQuery));
    QTRY_COMPARE_WITH_TIMEOUT(log.chunkBytes(), kVersionAnswer.size(), kWaitMs);
    QCOMPARE(log.chunks().join(), kVersionAnswer);
}

QTEST_GUILESS_MAIN(TestWinSerialPort)
#include "tst_win_serial_port.moc"
