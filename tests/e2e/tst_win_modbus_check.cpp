// "Check Modbus..." on Windows (under Wine): the window's action, and its dialog asking
// the simulator's RS-485 side through the COM port named by QV_TEST_MODBUS_PORT
// (scripts/windows-e2e.sh maps it; the unit at address 1, 9600 8N1) with libmodbus for
// Windows. Without QV_TEST_MODBUS_PORT only the action is looked for.
#include "form_extras.h"
#include "modbus_check_dialog.h"
#include "window_operator.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class WinModbusCheckTest : public QObject
{
    Q_OBJECT
private slots:
    void theWindowOffersTheCheck();
    void checksTheFieldsSettingsOnTheComPort_data();
    void checksTheFieldsSettingsOnTheComPort();
};

void WinModbusCheckTest::theWindowOffersTheCheck()
{
    WindowOperator op;
    QAction* action = op.window().findChild<QAction*>("actionCheckModbus");
    QVERIFY(action != nullptr);
    QCOMPARE(action->text(), QStringLiteral("Check Modbus..."));
}

void WinModbusCheckTest::checksTheFieldsSettingsOnTheComPort_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the unit's settings") << "001" << 3 << "Passed: Address 1 answered at 9600 8N1";
    QTest::newRow("another address") << "002" << 3 << "Failed: No answer from address 2 at 9600";
    QTest::newRow("another baud rate") << "001" << 4 << "Failed: No answer from address 1 at 19200";
}

void WinModbusCheckTest::checksTheFieldsSettingsOnTheComPort()
{
    const QString port = qEnvironmentVariable("QV_TEST_MODBUS_PORT");
    if (port.isEmpty())
        QSKIP("QV_TEST_MODBUS_PORT names no COM port mapped to the simulator's RS-485 side");
    QFETCH(QString, station);
    QFETCH(int, baudIndex);
    QFETCH(QString, expected);
    WindowOperator op;
    qv::FieldSnapshot fields = op.window().fields();
    fields.station = station.toStdString();
    fields.baudIndex = baudIndex;
    fields.parityIndex = 0;
    op.window().setFields(fields);
    op.window().extras().showModbusCheck();
    qv::ModbusCheckDialog* dialog = op.window().extras().modbusCheck();
    QVERIFY(dialog != nullptr);
    dialog->findChild<QComboBox*>("modbusPort")->setCurrentText(port);
    // Wine and a loaded machine may hold the simulator back beyond a real unit's 20 ms.
    dialog->setAnswerTime(qv::modbus::Micros(250000));
    QSignalSpy finished(dialog, &qv::ModbusCheckDialog::checkFinished);
    QTest::mouseClick(dialog->findChild<QPushButton*>("modbusCheckButton"), Qt::LeftButton);
    QVERIFY(finished.wait(10000));
    const QString result = dialog->findChild<QLabel*>("modbusResult")->text();
    QVERIFY2(result.startsWith(expected), qPrintable(result));
}

QTEST_MAIN(WinModbusCheckTest)
#include "tst_win_modbus_check.moc"
