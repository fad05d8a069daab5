// "Check Modbus...": the dialog beside the form asks the simulator's RS-485 side at the
// address, baud rate and parity of the form's fields, off the window's thread.

#include "form_extras.h"
#include "modbus_check_dialog.h"
#include "window_harness.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class ModbusCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void checksTheFieldsSettings_data();
    void checksTheFieldsSettings();
    void anAddressNoUnitHasIsRefusedUnsent();

private:
    qv::ModbusCheckDialog& openDialog(const QString& station, int baudIndex, int parityIndex);

    std::unique_ptr<WindowHarness> m_harness;
    // The simulator is started afresh in init and terminated in cleanup, so each test talks to a
    // unit with known settings.
    QProcess m_sim;
    // Port name of the simulator's RS-485 side, read from its own output; tests select it in the
    // dialog.
    QString m_bus;
};

void ModbusCheckTest::init()
{
    m_harness = std::make_unique<WindowHarness>();
    // The link name includes this process's id and lives in the system temp folder, so concurrent
    // test runs do not share a link.
    m_sim.start(
        QV418K_SIM_PATH,
        {QStringLiteral("--modbus-link"),
         QDir::temp().filePath(
             QStringLiteral("qv418k-window-modbus-%1").arg(QCoreApplication::applicationPid()))});
    QVERIFY(m_sim.waitForStarted());
    m_bus.clear();
    QElapsedTimer waited;
    waited.start();
    // The same timer bounds this loop and the reply loop below, so the two waits together last at
    // most about ten seconds.
    while (m_bus.isEmpty() && waited.elapsed() < 10000) {
        m_sim.waitForReadyRead(100);
        while (m_sim.canReadLine()) {
            const QString line = QString::fromUtf8(m_sim.readLine()).trimmed();
            if (line.startsWith(QLatin1String("qv418k-sim: modbus link ")))
                m_bus = line.mid(24);
        }
    }
    QVERIFY(!m_bus.isEmpty());
    // Sets the unit to address 12 and baud index 4. The first row below expects exactly these to
    // answer, naming index 4 as 19200.
    m_sim.write("set address 12\nset baud 4\n");
    QStringList replies;
    while (replies.size() < 2 && waited.elapsed() < 10000) {
        m_sim.waitForReadyRead(100);
        while (m_sim.canReadLine())
            replies << QString::fromUtf8(m_sim.readLine()).trimmed();
    }
    // Both acknowledgements must arrive, in order, before the test starts, so no check can reach
    // the unit before its settings are applied.
    QCOMPARE(replies, (QStringList{"qv418k-sim: ok set address 12", "qv418k-sim: ok set baud 4"}));
}

void ModbusCheckTest::cleanup()
{
    m_harness.reset();
    m_sim.terminate();
    m_sim.waitForFinished();
}

qv::ModbusCheckDialog& ModbusCheckTest::openDialog(const QString& station, int baudIndex,
                                                   int parityIndex)
{
    // Starts from the window's current fields and changes only station, baud and parity, so every
    // other field keeps its value.
    qv::FieldSnapshot fields = m_harness->window().fields();
    fields.station = station.toStdString();
    fields.baudIndex = baudIndex;
    fields.parityIndex = parityIndex;
    m_harness->window().setFields(fields);
    m_harness->window().extras().showModbusCheck();
    qv::ModbusCheckDialog* dialog = m_harness->window().extras().modbusCheck();
    dialog->findChild<QComboBox*>("modbusPort")->setCurrentText(m_bus);
    // A loaded machine may hold the simulator back beyond a real unit's 20 ms.
    dialog->setAnswerTime(qv::modbus::Micros(250000));
    return *dialog;
}

void ModbusCheckTest::checksTheFieldsSettings_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the unit's settings")
        << "012" << 4 << "Passed: Address 12 answered at 19200 8N1";
    QTest::newRow("another address") << "013" << 4 << "Failed: No answer from address 13 at 19200";
    QTest::newRow("another baud rate") << "012" << 3 << "Failed: No answer from address 12 at 9600";
}

void ModbusCheckTest::checksTheFieldsSettings()
{
    QFETCH(QString, station);
    QFETCH(int, baudIndex);
    QFETCH(QString, expected);
    qv::ModbusCheckDialog& dialog = openDialog(station, baudIndex, 0);
    // The spy is made before the click, so a check that finishes quickly is still counted.
    QSignalSpy finished(&dialog, &qv::ModbusCheckDialog::checkFinished);
    QElapsedTimer click;
    click.start();
    QTest::mouseClick(dialog.findChild<QPushButton*>("modbusCheckButton"), Qt::LeftButton);
    // The click returns at once: the check runs on its own thread.
    QVERIFY2(click.elapsed() < 200, qPrintable(QString::number(click.elapsed())));
    QVERIFY(dialog.isChecking());
    QVERIFY(finished.wait(5000));
    const QString result = dialog.findChild<QLabel*>("modbusResult")->text();
    QVERIFY2(result.startsWith(expected), qPrintable(result));
}

void ModbusCheckTest::anAddressNoUnitHasIsRefusedUnsent()
{
    // Address "000" lies outside the 1 to 247 range the result text names. The check must refuse
    // it at once, so right after the click it is not checking.
    qv::ModbusCheckDialog& dialog = openDialog("000", 4, 0);
    QTest::mouseClick(dialog.findChild<QPushButton*>("modbusCheckButton"), Qt::LeftButton);
    QVERIFY(!dialog.isChecking());
    const QString result = dialog.findChild<QLabel*>("modbusResult")->text();
    QVERIFY2(result.contains("from 1 to 247") && result.contains("Nothing was sent"),
             qPrintable(result));
}

QTEST_MAIN(ModbusCheckTest)
#include "tst_modbus_check.moc"
