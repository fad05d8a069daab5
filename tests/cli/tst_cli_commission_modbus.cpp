// qv418k-cli commission with a MODBUS port: each unit, once written and read back equal,
// is checked on its RS-485 bus (the simulator's --modbus-link) at the address, baud rate
// and parity it now holds; a unit silent there fails its row, in words, in JSON, in the
// exit status and in its register entry.

#include "cli_run.h"
#include "sim_process.h"
#include "unit_switch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray kHeader = "tag;port;modbus_port;address;baud_rate;parity;output_variable;"
                           "output_4ma;output_20ma;ad1_urv;ad1_lrv;ad1_start;ad2_urv;ad2_lrv;"
                           "ad2_start;ad1_fine_tuning;ad2_fine_tuning\r\n";

QByteArray row(const QString& tag, const QString& port, const QString& modbusPort, int address)
{
    return QStringLiteral("%1;%2;%3;%4;19200;Even;0 AD1;04.00;20.00;250;0;4;50;0;0;000;000\r\n")
        .arg(tag, port, modbusPort)
        .arg(address)
        .toUtf8();
}

} // namespace

class TestCliCommissionModbus : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void checkAfterWriteDecidesTheRow_data();
    void checkAfterWriteDecidesTheRow();
    void busAdapterThatIsAUnitsPortIsRefused();
    void benchFailsAUnitSilentOnItsBusUntilMended();

private:
    QString writeFile(const QString& name, const QByteArray& bytes);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCliCommissionModbus::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCliCommissionModbus::cleanup()
{
    m_dir.reset();
}

QString TestCliCommissionModbus::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
    return path;
}

void TestCliCommissionModbus::checkAfterWriteDecidesTheRow_data()
{
    QTest::addColumn<QString>("busCommand"); // the simulated unit's RS-485 side
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("lineEnd");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("registerWords");

    // Written from 001 at 9600 None to 007 at 19200 Even: the check must ask at the new
    // settings to find the unit.
    QTest::newRow("answers at its new settings")
        << QString() << 5
        << "; MODBUS check passed: address 7 answered at 19200 8E1: holding register 0 = 7" << true
        << "MODBUS check passed: address 7 answered at 19200 8E1";
    QTest::newRow("silent on its bus")
        << "modbus silent" << 4
        << "; MODBUS check FAILED: no answer from address 7 at 19200 8E1 within" << false
        << "MODBUS check FAILED: no answer from address 7 at 19200 8E1";
}

void TestCliCommissionModbus::checkAfterWriteDecidesTheRow()
{
    QFETCH(QString, busCommand);
    QFETCH(int, exitCode);
    QFETCH(QString, lineEnd);
    QFETCH(bool, passed);
    QFETCH(QString, registerWords);

    const QString bus = m_dir->filePath("bus");
    SimProcess sim({"--modbus-link", bus});
    QVERIFY(sim.isRunning());
    if (!busCommand.isEmpty()) {
        QVERIFY(sim.apply(busCommand));
    }
    const QString registerFile = m_dir->filePath("register.sqlite");
    const QString plan = writeFile("plan.csv", kHeader + row("LT-7", sim.address(), bus, 7));
    const QStringList common{"--register", registerFile, "--modbus-answer-ms", "250"};

    const CliRun run = runCli(QStringList{"commission", plan, "--json"} + common);
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    const QJsonObject unit = QJsonDocument::fromJson(run.out.toUtf8())
                                 .object()
                                 .value("units")
                                 .toArray()
                                 .at(0)
                                 .toObject();
    QCOMPARE(unit.value("outcome").toString(), QStringLiteral("changed"));
    QCOMPARE(unit.value("exit_status").toInt(), exitCode);
    const QJsonObject check = unit.value("modbus_check").toObject();
    QCOMPARE(check.value("passed").toBool(!passed), passed);
    QCOMPARE(check.value("advice").toString().isEmpty(), passed);
    // The unit holds its new bus settings either way: the check did not undo the write.
    QCOMPARE(sim.config().value("address"), QStringLiteral("007"));

    // The register entry carries the check's words beside the write's own result.
    const CliRun history = runCli({"history", "--json", "--register", registerFile});
    QVERIFY2(history.exitCode == 0, qPrintable(describe(history)));
    const QJsonObject entry =
        QJsonDocument::fromJson(history.out.toUtf8()).array().at(0).toObject();
    QCOMPARE(entry.value("result").toString(), QStringLiteral("verified"));
    QVERIFY2(entry.value("result_detail").toString().contains(registerWords),
             qPrintable(entry.value("result_detail").toString()));

    // A second run writes nothing, checks again and says so on the unit's line.
    const CliRun again = runCli(QStringList{"commission", plan} + common);
    QVERIFY2(again.exitCode == (passed ? 0 : 4), qPrintable(describe(again)));
    const QStringList out = lines(again.out);
    QCOMPARE(out.size(), 1);
    QVERIFY2(out[0].startsWith("LT-7 on " + sim.address() +
                               ": unchanged (all 14 settings as meant)" + lineEnd),
             qPrintable(out[0]));
}

void TestCliCommissionModbus::busAdapterThatIsAUnitsPortIsRefused()
{
    SimProcess sim;
    const QString plan = writeFile("plan.csv", kHeader + row("LT-1", sim.address(), "", 1) +
                                                   row("LT-2", "", sim.address(), 2));
    const CliRun run = runCli({"commission", plan, "--no-register"});
    QVERIFY2(run.exitCode == 2, qPrintable(describe(run)));
    QVERIFY2(
        run.err.contains("row 2 (LT-2): modbus_port: " + sim.address() + " is row 1's (LT-1) port"),
        qPrintable(run.err));
    QCOMPARE(sim.config().value("baud"), QStringLiteral("3")); // nothing was sent

    const CliRun server = runCli({"commission", plan, "--modbus-port", "socket://127.0.0.1:9"});
    QCOMPARE(server.exitCode, 2);
    QVERIFY2(server.err.contains("not a device server"), qPrintable(server.err));
}

// On a bench the check decides PASS or FAIL too: a unit written and verified but silent
// on its bus fails and stays to do; mended and connected again, it passes.
void TestCliCommissionModbus::benchFailsAUnitSilentOnItsBusUntilMended()
{
    const QString bus = m_dir->filePath("bus");
    SimProcess sim({"--modbus-link", bus});
    QVERIFY(sim.apply("modbus silent"));
    UnitSwitch bench;
    QVERIFY(bench.isValid());
    const QString plan = writeFile("plan.csv", kHeader + row("LT-7", "", "", 7));
    QProcess cli;
    cli.start(QStringLiteral(QV418K_CLI_PATH),
              {"commission", plan, "--bench", bench.port(), "--modbus-port", bus,
               "--modbus-answer-ms", "250", "--no-register"});
    QVERIFY(cli.waitForStarted());
    QString out;
    const auto waitForLine = [&](const QString& start) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            out += QString::fromUtf8(cli.readAllStandardOutput());
            for (const QString& line : lines(out)) {
                if (line.startsWith(start)) {
                    return line;
                }
            }
            QTest::qWait(20);
        }
        return QString();
    };
    QVERIFY(bench.connectTo(sim.address()));
    const QString failed = waitForLine("FAIL LT-7 ");
    QVERIFY2(failed.contains("changed and verified") &&
                 failed.contains("; MODBUS check FAILED: no answer from address 7 at 19200 8E1"),
             qPrintable(out));
    QVERIFY(!failed.contains("1 of 1 done"));

    QVERIFY(sim.apply("modbus normal"));
    bench.unplug();
    QTest::qWait(1500);
    QVERIFY(bench.connectTo(sim.address()));
    const QString passed = waitForLine("PASS LT-7 ");
    QVERIFY2(passed.contains("unchanged") &&
                 passed.contains("; MODBUS check passed: address 7 answered at 19200 8E1") &&
                 passed.endsWith("1 of 1 done"),
             qPrintable(out));
    // It ends after its last row (it may have ended already while its output was read).
    QTRY_VERIFY_WITH_TIMEOUT(cli.state() == QProcess::NotRunning, 5000);
    QCOMPARE(cli.exitCode(), 4); // the worst of the two: the failed check
}

QTEST_GUILESS_MAIN(TestCliCommissionModbus)
#include "tst_cli_commission_modbus.moc"
