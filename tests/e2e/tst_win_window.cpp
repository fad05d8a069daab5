// The window on Windows (under Wine): the COM port named by QV_TEST_COM_PORT, whose far
// end is a fresh simulator (scripts/windows-e2e.sh maps it), opened from the COM Port box;
// Read Parameters fills every field. Without QV_TEST_COM_PORT only the error caption rule
// for the .exe name is checked.
#include "error_report.h"
#include "window_operator.h"

#include <QTest>

namespace {

constexpr int kAnswerTimeoutMs = 5000;

} // namespace

class WinWindowTest : public QObject
{
    Q_OBJECT
private slots:
    void errorCaptionOfTheExe();
    void readParametersFillsEveryField();
    void lostPortIsReportedOnceAndClosed();
};

void WinWindowTest::errorCaptionOfTheExe()
{
    QCOMPARE(composeErrorReport("qv418k-config.exe", "Error opening serial port").caption,
             QString("qv418k-config"));
}

void WinWindowTest::readParametersFillsEveryField()
{
    const QString port = qEnvironmentVariable("QV_TEST_COM_PORT");
    if (port.isEmpty())
        QSKIP("QV_TEST_COM_PORT names no COM port mapped to the simulator");
    WindowOperator op;
    QVERIFY(op.open(port));
    op.click("Button32");
    QCOMPARE(op.shown("discomm"), QString("PPPPPP#CHEACK1#"));
    // A fresh simulator's factory settings: address 1, 9600 baud (index 3), no parity,
    // output on AD1 from 4 to 20 mA, no fine-tuning, AD1 0..100 from 4, AD2 0..50 from 0.
    const QString expected = "address=001 baud=3 parity=0 variable=0 ma4=04.00 ma20=20.00 "
                             "pz1=000 pz2=000 ad1urv=100.0 ad1lrv=000.0 ad1start=004.0 "
                             "ad2urv=050.0 ad2lrv=000.0 ad2start=000.0";
    QTRY_COMPARE_WITH_TIMEOUT(parameterLine(op.parameters()), expected, kAnswerTimeoutMs);
    QCOMPARE(op.takeReports(), QStringList());
}

// The simulator, told by the script to drop its pseudo-terminal once QV_TEST_DROP_FILE
// appears, closes the far end: the window reports the loss once and the port is closed.
void WinWindowTest::lostPortIsReportedOnceAndClosed()
{
    const QString port = qEnvironmentVariable("QV_TEST_COM_PORT");
    const QString dropFile = qEnvironmentVariable("QV_TEST_DROP_FILE");
    if (port.isEmpty() || dropFile.isEmpty())
        QSKIP("QV_TEST_COM_PORT and QV_TEST_DROP_FILE name no simulator that can be dropped");
    WindowOperator op;
    QVERIFY(op.open(port));
    QFile request(dropFile);
    QVERIFY(request.open(QIODevice::WriteOnly));
    request.close();
    QTRY_VERIFY_WITH_TIMEOUT(!op.window().PortOpen(), 10000);
    QTest::qWait(500);
    const QStringList reports = op.takeReports();
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports.first().startsWith("Connection to " + port + " lost"),
             qPrintable(reports.first()));
}

QTEST_MAIN(WinWindowTest)
#include "tst_win_window.moc"
