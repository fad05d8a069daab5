// qv418k-cli monitor against running simulators: the rows asked for, a lost line, Ctrl+C.

#include "cli_sim_fixture.h"

class TestCliMonitor : public CliSimFixture
{
    Q_OBJECT
private slots:
    void monitorPrintsTheRowsAskedFor();
    void monitorEndsWhenTheLineIsLost();
    void ctrlCEndsMonitorWithWholeRows();
};

void TestCliMonitor::monitorPrintsTheRowsAskedFor()
{
    SimProcess& sim = startSim();
    const CliRun run =
        runCli({"monitor", "--port", sim.address(), "--interval", "100", "--count", "3"});
    QCOMPARE(run.exitCode, 0);
    const QStringList rows = lines(run.out);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], QStringLiteral("time,address,UTODV,AD01,AD02"));
    for (int i = 1; i < rows.size(); ++i) {
        QVERIFY2(isReadingRow(rows[i]), qPrintable(rows[i]));
    }
}

// The line dropped while monitoring, as an unplugged adapter: the rows so far stay, and
// the loss is the error.
void TestCliMonitor::monitorEndsWhenTheLineIsLost()
{
    SimProcess& sim = startSim();
    QProcess monitor;
    monitor.start(QStringLiteral(QV418K_CLI_PATH),
                  {"monitor", "--port", sim.address(), "--interval", "100"});
    QTRY_VERIFY_WITH_TIMEOUT(monitor.peek(1 << 16).count('\n') >= 3, kRunMs);
    QVERIFY(sim.apply("drop"));
    QVERIFY(monitor.waitForFinished(kRunMs));
    QCOMPARE(monitor.exitCode(), 3);
    const QStringList rows = lines(QString::fromUtf8(monitor.readAllStandardOutput()));
    QVERIFY(rows.size() >= 3);
    for (int i = 1; i < rows.size(); ++i) {
        QVERIFY2(isReadingRow(rows[i]), qPrintable(rows[i]));
    }
    const QString err = QString::fromUtf8(monitor.readAllStandardError());
    const QString port = monitor.arguments().at(2);
    QVERIFY2(err.startsWith("qv418k-cli: " + port + ": connection lost: "), qPrintable(err));
}

void TestCliMonitor::ctrlCEndsMonitorWithWholeRows()
{
    SimProcess& sim = startSim();
    QProcess monitor;
    monitor.start(QStringLiteral(QV418K_CLI_PATH),
                  {"monitor", "--port", sim.address(), "--interval", "50"});
    QTRY_VERIFY_WITH_TIMEOUT(monitor.peek(1 << 16).count('\n') >= 3, kRunMs);
    ::kill(static_cast<pid_t>(monitor.processId()), SIGINT);
    QVERIFY(monitor.waitForFinished(kRunMs));
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(monitor.exitCode(), 0);
    const QString out = QString::fromUtf8(monitor.readAllStandardOutput());
    QVERIFY(out.endsWith(u'\n'));
    const QStringList rows = lines(out);
    QVERIFY(rows.size() >= 3);
    for (int i = 1; i < rows.size(); ++i) {
        QVERIFY2(isReadingRow(rows[i]), qPrintable(rows[i]));
    }
}

// The answer to the first frame (the address) comes after 2500 bytes of filler, about
// 2.6 s of a busy line; Ctrl+C comes while it is on the line, and the write stops once
// it is answered.

QTEST_GUILESS_MAIN(TestCliMonitor)
#include "tst_cli_monitor.moc"
