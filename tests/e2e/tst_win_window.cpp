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

QTEST_MAIN(WinWindowTest)
#include "tst_win_window.moc"
