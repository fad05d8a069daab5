// qv418k-cli apply and commission against running simulators: what is written (only
// what differs), what a second run says, what a refusal stops, and the bench with units
// plugged in and out of one port.

#include "cli_run.h"
#include "sim_process.h"
#include "unit_switch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Columns of a plan, separated by ";" and ended by CR LF, in the order row() fills them.
const QByteArray kHeader = "tag;port;bus;address;baud_rate;parity;output_variable;output_4ma;"
                           "output_20ma;ad1_urv;ad1_lrv;ad1_start;ad2_urv;ad2_lrv;ad2_start;"
                           "ad1_fine_tuning;ad2_fine_tuning\r\n";

// A row of one bus at 19200 Even, its own address and AD1 URV.
QByteArray row(const QString& tag, const QString& port, int address, const QString& urv)
{
    // Against the simulator's factory settings (address 001, 9600 None, AD1 URV 100.0) a row
    // differs in baud, parity and AD1 URV, and also in address unless it is 1: address 2 gives
    // four changes.
    return QStringLiteral("%1;%2;north;%3;19200;Even;0 AD1;04.00;20.00;%4;0;4;50;0;0;000;000\r\n")
        .arg(tag, port)
        .arg(address)
        .arg(urv)
        .toUtf8();
}

} // namespace

// QTest runs each private slot as a test, with init before it and cleanup after it.
class TestCliCommission : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void secondRunChangesNothing();
    void dryRunAndOnlySendNoOtherWrite();
    void refusalStopsTheUnitsLaterFrames();
    void planProblemsStopEverything();
    void secondProcessOnOnePlanIsRefused();
    void applyTellsChangedByJsonAndStatus();
    void benchTakesUnitsOneAfterAnother();
    void unitsBeyondTheOpenFileLimitWaitTheirTurn();
    void summaryKeepsToCountsWithManyFailing_data();
    void summaryKeepsToCountsWithManyFailing();

private:
    SimProcess& startSim();
    QString writeFile(const QString& name, const QByteArray& bytes);

    // Owned here so each simulator runs until cleanup stops it.
    std::vector<std::unique_ptr<SimProcess>> m_sims;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCliCommission::init()
{
    // A new temporary folder per test, so plans and registers never carry over.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCliCommission::cleanup()
{
    // Stops every simulator the test started.
    for (auto& sim : m_sims) {
        QVERIFY(sim->stop());
    }
    m_sims.clear();
    m_dir.reset();
}

SimProcess& TestCliCommission::startSim()
{
    // A simulator with default options; the tests read its port from address().
    m_sims.push_back(std::make_unique<SimProcess>());
    return *m_sims.back();
}

QString TestCliCommission::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
    return path;
}

void TestCliCommission::secondRunChangesNothing()
{
    SimProcess& a = startSim();
    SimProcess& b = startSim();
    // The third row has no port, so it is left for a bench and does not count among the units.
    const QString plan = writeFile("plan.csv", kHeader + row("LT-101", a.address(), 1, "250") +
                                                   row("LT-102", b.address(), 2, "400") +
                                                   row("LT-103", "", 3, "75"));
    const CliRun first = runCli({"commission", plan});
    // Status 5 when something was changed and verified.
    QCOMPARE(first.exitCode, 5);
    const QStringList out = lines(first.out);
    // One line per unit with a port, then the summary.
    QCOMPARE(out.size(), 3);
    QVERIFY2(out[0].startsWith("LT-101 on " + a.address() +
                               ": changed and verified: baud_rate "
                               "9600 -> 19200, parity None -> Even, ad1_urv 100.0 -> 250 ("),
             qPrintable(out[0]));
    QCOMPARE(out[2], QStringLiteral("2 units: 2 changed and verified"));
    QVERIFY(first.err.contains("1 row without a port left for a bench"));
    QCOMPARE(b.config().value("address"), QStringLiteral("002"));
    QCOMPARE(b.config().value("ad1urv"), QStringLiteral("400.0"));
    // Even reads back as "2" in the simulator's form.
    QCOMPARE(a.config().value("parity"), QStringLiteral("2"));

    // Run again, the plan already holds: nothing is written and the status is 0.
    const CliRun second = runCli({"commission", plan});
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(lines(second.out),
             QStringList({
                 "LT-101 on " + a.address() + ": unchanged (all 14 settings as meant)",
                 "LT-102 on " + b.address() + ": unchanged (all 14 settings as meant)",
                 "2 units: 2 unchanged",
             }));
}

void TestCliCommission::dryRunAndOnlySendNoOtherWrite()
{
    SimProcess& a = startSim();
    SimProcess& b = startSim();
    const QString plan = writeFile("plan.csv", kHeader + row("LT-1", a.address(), 1, "250") +
                                                   row("LT-2", b.address(), 2, "400"));
    // A dry run reports what would change and writes nothing; status 1 since the units differ from
    // the plan.
    const CliRun dry = runCli({"commission", plan, "--dry-run", "--json"});
    QCOMPARE(dry.exitCode, 1);
    const QJsonObject json = QJsonDocument::fromJson(dry.out.toUtf8()).object();
    // The default true makes a missing key fail as well as a true one.
    QCOMPARE(json.value("changed").toBool(true), false);
    const QJsonObject unit = json.value("units").toArray().at(1).toObject();
    QCOMPARE(unit.value("tag").toString(), QStringLiteral("LT-2"));
    QCOMPARE(unit.value("outcome").toString(), QStringLiteral("would_change"));
    // Address, baud, parity and AD1 URV: four settings for LT-2 at address 2.
    QCOMPARE(unit.value("to_change").toArray().size(), 4);
    QCOMPARE(unit.value("as_found").toObject().value("address").toString(), QStringLiteral("001"));
    QCOMPARE(b.config().value("address"), QStringLiteral("001")); // nothing written

    // --only takes the tagged row alone: one line, no other unit touched.
    const CliRun only = runCli({"commission", plan, "--only", "LT-2"});
    QCOMPARE(only.exitCode, 5);
    QCOMPARE(lines(only.out).size(), 1);
    QCOMPARE(b.config().value("address"), QStringLiteral("002"));
    QCOMPARE(a.config().value("ad1urv"), QStringLiteral("100.0")); // not its turn

    // An unknown tag is a usage error, status 2, before anything is sent.
    const CliRun unknown = runCli({"commission", plan, "--only", "LT-9"});
    QCOMPARE(unknown.exitCode, 2);
    QVERIFY(unknown.err.contains("no row has the tag LT-9"));
}

// A refused frame stops the frames after it on that unit: the address, sent last, stays.
void TestCliCommission::refusalStopsTheUnitsLaterFrames()
{
    SimProcess& refusing = startSim();
    SimProcess& fine = startSim();
    // The simulator is set to answer writes with ERR.
    QVERIFY(refusing.apply("refuse"));
    const QString plan = writeFile("plan.csv", kHeader + row("LT-1", refusing.address(), 7, "250") +
                                                   row("LT-2", fine.address(), 8, "250"));
    const CliRun run = runCli({"commission", plan, "--json"});
    QCOMPARE(run.exitCode, 1);
    const QJsonArray units =
        QJsonDocument::fromJson(run.out.toUtf8()).object().value("units").toArray();
    const QJsonObject unit = units.at(0).toObject();
    QCOMPARE(unit.value("outcome").toString(), QStringLiteral("differs"));
    // The first frame sent, carrying AD1 URV, is refused, so AD1 URV is the first refused key and
    // the address is never sent.
    QCOMPARE(unit.value("refused").toArray().at(0).toString(), QStringLiteral("ad1_urv"));
    QVERIFY(unit.value("not_sent").toArray().contains(QJsonValue("address")));
    QCOMPARE(unit.value("frames").toArray().at(0).toObject().value("answer").toString(),
             QStringLiteral("ERR"));
    QCOMPARE(unit.value("as_left").toObject().value("address").toString(), QStringLiteral("001"));
    QCOMPARE(refusing.config().value("address"), QStringLiteral("001"));
    // Baud stays "3", 9600: nothing after the refusal was applied.
    QCOMPARE(refusing.config().value("baud"), QStringLiteral("3"));
    // The other unit is still written; a refusal stops only its own unit.
    QCOMPARE(units.at(1).toObject().value("outcome").toString(), QStringLiteral("changed"));
    QCOMPARE(fine.config().value("address"), QStringLiteral("008"));
}

void TestCliCommission::planProblemsStopEverything()
{
    SimProcess& a = startSim();
    SimProcess& b = startSim();
    // Row 2's AD1 URV is not a number and row 3 reuses row 1's address on the same bus.
    const QString plan = writeFile("plan.csv", kHeader + row("LT-101", a.address(), 5, "250") +
                                                   row("LT-102", b.address(), 5, "0-250") +
                                                   row("LT-103", "", 5, "75"));
    const CliRun run = runCli({"commission", plan});
    // Plan problems are usage errors: status 2, nothing on stdout.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    const QStringList err = lines(run.err);
    QVERIFY2(err.contains("qv418k-cli: " + plan +
                          ": row 2 (LT-102): ad1_urv = \"0-250\": not a number (the unit takes "
                          "-99.9 to 999.9)"),
             qPrintable(run.err));
    QVERIFY2(err.contains("qv418k-cli: " + plan +
                          ": row 3 (LT-103): address 5 is also row 1's (LT-101) on bus north"),
             qPrintable(run.err));
    // The last stderr line counts the problems and says nothing was sent.
    QVERIFY(err.last().endsWith("2 problems; nothing was sent"));
    QCOMPARE(a.config().value("ad1urv"), QStringLiteral("100.0"));
}

void TestCliCommission::secondProcessOnOnePlanIsRefused()
{
    SimProcess& a = startSim();
    const QString plan = writeFile("plan.csv", kHeader + row("LT-1", a.address(), 1, "250"));
    // The test takes the plan's lock itself, as another running commission would hold it.
    QLockFile other(plan + ".lock");
    // A zero timeout fails at once rather than waiting.
    QVERIFY(other.tryLock(0));
    const CliRun run = runCli({"commission", plan});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("already being commissioned by"), qPrintable(run.err));
    QCOMPARE(a.config().value("ad1urv"), QStringLiteral("100.0"));
    other.unlock();
    // Once the lock is released, the same plan runs and writes: status 5.
    QCOMPARE(runCli({"commission", plan}).exitCode, 5);
}

void TestCliCommission::applyTellsChangedByJsonAndStatus()
{
    SimProcess& sim = startSim();
    QByteArray profile = sampleProfile();
    // The sample profile with AD1 URV moved to 250, so the first apply has one change to make.
    profile.replace("\"ad1_urv\": \"100.0\"", "\"ad1_urv\": \"250\"");
    const QString file = writeFile("p.json", profile);
    // The status, the JSON "changed" flag and the unit's outcome expected from one run.
    struct Step
    {
        int status;
        bool changed;
        const char* outcome;
    };
    // The first run writes, the second finds nothing to do.
    for (const Step& step : {Step{5, true, "changed"}, Step{0, false, "unchanged"}}) {
        const CliRun run = runCli({"apply", file, "--port", sim.address(), "--json"});
        QCOMPARE(run.exitCode, step.status);
        const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(json.value("changed").toBool(), step.changed);
        // The JSON carries the same status the process exits with.
        QCOMPARE(json.value("exit_status").toInt(), step.status);
        QCOMPARE(json.value("units").toArray().at(0).toObject().value("outcome").toString(),
                 QString(step.outcome));
    }
    // A value the unit would refuse and the broadcast address are refused before anything
    // is sent.
    profile.replace("\"ad1_urv\": \"250\"", "\"ad1_urv\": \"1200\"");
    profile.replace("\"address\": \"001\"", "\"address\": \"000\"");
    const CliRun refused =
        runCli({"apply", writeFile("bad.json", profile), "--port", sim.address()});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.err.contains("settings.address = \"000\": address 0 is the broadcast address"));
    QVERIFY(refused.err.contains("settings.ad1_urv = \"1200\": beyond what the unit takes"));
    // Still the 250.0 of the first run: the refused profile wrote nothing.
    QCOMPARE(sim.config().value("ad1urv"), QStringLiteral("250.0"));
}

void TestCliCommission::benchTakesUnitsOneAfterAnother()
{
    SimProcess& first = startSim();
    SimProcess& second = startSim();
    // One port whose far end the test connects to a simulator or unplugs.
    UnitSwitch bench;
    QVERIFY(bench.isValid());
    const QString plan =
        writeFile("plan.csv", kHeader + row("LT-1", "", 1, "250") + row("LT-2", "", 2, "400"));

    const QString registerFile = m_dir->filePath("bench.sqlite");
    QProcess cli;
    cli.start(QStringLiteral(QV418K_CLI_PATH),
              {"commission", plan, "--bench", bench.port(), "--register", registerFile});
    QVERIFY(cli.waitForStarted());
    QString out;
    // Reads stdout as it comes, checks every line for the prefix, and returns the ms waited or -1
    // on timeout; QTest::qWait keeps the event loop, and with it the bench's cable, running.
    const auto waitForLine = [&](const QString& start, int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            out += QString::fromUtf8(cli.readAllStandardOutput());
            for (const QString& line : lines(out)) {
                if (line.startsWith(start)) {
                    return clock.elapsed();
                }
            }
            QTest::qWait(20);
        }
        return qint64(-1);
    };
    // Nothing plugged in: the CLI must wait rather than fail.
    QTest::qWait(600); // nobody there yet: the bench waits
    QVERIFY(bench.connectTo(first.address()));
    QVERIFY2(waitForLine("PASS LT-1 ", 5000) >= 0, qPrintable(out));
    QCOMPARE(first.config().value("ad1urv"), QStringLiteral("250.0"));
    // Still connected: the second row waits for this unit to go.
    QTest::qWait(800);
    QVERIFY(!out.contains("LT-2"));
    bench.unplug();
    // Time for the CLI to see that the unit is gone before the next one is plugged in.
    QTest::qWait(1500);
    QVERIFY(bench.connectTo(second.address()));
    QVERIFY2(waitForLine("PASS LT-2 ", 5000) >= 0, qPrintable(out));
    QVERIFY(out.contains("2 of 2 done"));
    // It ends after its last row (it may have ended already while its output was read).
    QTRY_VERIFY_WITH_TIMEOUT(cli.state() == QProcess::NotRunning, 5000);
    QCOMPARE(cli.exitCode(), 5);
    QCOMPARE(second.config().value("address"), QStringLiteral("002"));

    // Each unit's change is in the register under its row's tag: started, then verified,
    // both naming the unit by its Communication Test answer.
    for (const QString tag : {"LT-1", "LT-2"}) {
        const CliRun history =
            runCli({"history", "--json", "--register", registerFile, "--tag", tag});
        const QJsonArray entries = QJsonDocument::fromJson(history.out.toUtf8()).array();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[1].toObject()["result"].toString(), QStringLiteral("started"));
        QCOMPARE(entries[0].toObject()["result"].toString(), QStringLiteral("verified"));
        QCOMPARE(entries[0].toObject()["action"].toString(), QStringLiteral("commission"));
        QCOMPARE(entries[0].toObject()["port"].toString(), bench.port());
        for (const QJsonValue entry : entries)
            QCOMPARE(entry.toObject()["identification"].toString(),
                     QStringLiteral("QV418K-TR SIM V1.0"));
    }

    // A restart: the rows done are read from the register; nothing is kept beside the plan.
    QVERIFY(!QFile::exists(plan + ".done.json"));
    const CliRun again =
        runCli({"commission", plan, "--bench", bench.port(), "--register", registerFile});
    // Every row is done already: status 0 and nothing written.
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.out.startsWith("2 of 2 done: nothing left to do"), qPrintable(describe(again)));

    // Another register knows of no row done: LT-1 is taken again, found as its row says,
    // sent nothing, and recorded "unchanged" with its plan.
    bench.unplug();
    QVERIFY(bench.connectTo(first.address()));
    const QString otherRegister = m_dir->filePath("other.sqlite");
    // (The bench's cable passes bytes only while this test's event loop runs.)
    QProcess unchanged;
    unchanged.start(QStringLiteral(QV418K_CLI_PATH),
                    {"commission", plan, "--bench", bench.port(), "--only", "LT-1", "--register",
                     otherRegister});
    // Waiting by QTRY rather than runCli, since runCli would block the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(unchanged.state() == QProcess::NotRunning, 10000);
    const QString unchangedOut = QString::fromUtf8(unchanged.readAllStandardOutput());
    QCOMPARE(unchanged.exitCode(), 0);
    QVERIFY2(unchangedOut.startsWith("PASS LT-1 ") && unchangedOut.contains("1 of 1 done"),
             qPrintable(unchangedOut));
    const CliRun history =
        runCli({"history", "--json", "--register", otherRegister, "--tag", "LT-1"});
    const QJsonArray entries = QJsonDocument::fromJson(history.out.toUtf8()).array();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].toObject()["result"].toString(), QStringLiteral("unchanged"));
    QCOMPARE(entries[0].toObject()["identification"].toString(),
             QStringLiteral("QV418K-TR SIM V1.0"));
    QCOMPARE(entries[0].toObject()["plan"].toObject()["path"].toString(), plan);
    // No frames: the unit already held its row's settings, so nothing was sent.
    QVERIFY(entries[0].toObject()["frames"].toArray().isEmpty());
}

// 36 units under a limit of 32 open files (soft and hard, so it cannot be raised): all
// at once they could not all be opened; queued, every one is done.
void TestCliCommission::unitsBeyondTheOpenFileLimitWaitTheirTurn()
{
    // Four more units than the 32 open files allowed.
    constexpr int kUnits = 36;
    QByteArray csv = kHeader;
    for (int i = 0; i < kUnits; ++i) {
        SimProcess& sim = startSim();
        QVERIFY(sim.isRunning());
        csv += row(QStringLiteral("LT-%1").arg(i), sim.address(), i + 1, "250");
    }
    const QString plan = writeFile("plan.csv", csv);
    QProcess cli;
    // The CLI path and plan go in as $0 and $1, so a path with spaces stays one word; exec makes
    // the CLI the process that keeps the limit.
    cli.start(QStringLiteral("bash"),
              {"-c", QStringLiteral("ulimit -n 32 && exec \"$0\" commission \"$1\""),
               QStringLiteral(QV418K_CLI_PATH), plan});
    // Up to two minutes for 36 units queued for their turn.
    QVERIFY(cli.waitForFinished(120000));
    const QString out = QString::fromUtf8(cli.readAllStandardOutput());
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), 5);
    QVERIFY2(lines(out).last() == QStringLiteral("36 units: 36 changed and verified"),
             qPrintable(out + err));
    // The last simulator started, the last row of the plan, was written too.
    QCOMPARE(m_sims.back()->config().value("ad1urv"), QStringLiteral("250.0"));
}

void TestCliCommission::summaryKeepsToCountsWithManyFailing_data()
{
    // For each verb, the summary line expected with one unit written and thirty failing.
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("summary");
    QTest::newRow("write") << "write"
                           << "1 of 31 units written and verified; all settings confirmed on 1; "
                              "settings not sent on 30 (see each unit's line)";
    QTest::newRow("apply") << "apply"
                           << "31 units: 1 changed and verified, 30 failed (see each "
                              "unit's line)";
    QTest::newRow("commission") << "commission"
                                << "31 units: 1 changed and verified, 30 failed (see each "
                                   "unit's line)";
}

// One unit written and thirty that cannot be reached: each has its own line naming its
// port, and the summary gives counts only, however many failed.
void TestCliCommission::summaryKeepsToCountsWithManyFailing()
{
    QFETCH(QString, verb);
    QFETCH(QString, summary);
    SimProcess& sim = startSim();
    QStringList ports{sim.address()};
    for (int i = 1; i <= 30; ++i) {
        // Paths under a "gone" folder that does not exist, so none of these ports can be opened.
        ports << m_dir->filePath(QStringLiteral("gone/ttyUSB%1").arg(i));
    }
    QStringList arguments{verb};
    // commission takes its ports from a plan; write and apply take the profile and one --port
    // each.
    if (verb == "commission") {
        QByteArray csv = kHeader;
        for (int i = 0; i < ports.size(); ++i) {
            csv += row(QStringLiteral("LT-%1").arg(i), ports[i], i + 1, "250");
        }
        arguments << writeFile("plan.csv", csv);
    } else {
        QByteArray profile = sampleProfile();
        profile.replace("\"ad1_urv\": \"100.0\"", "\"ad1_urv\": \"250\"");
        arguments << writeFile("p.json", profile);
        for (const QString& port : ports) {
            arguments << "--port" << port;
        }
    }
    const CliRun run = runCli(arguments);
    const QStringList out = lines(run.out);
    // One line per port plus the summary; describe() shows the whole run on failure.
    QVERIFY2(out.size() == ports.size() + 1, qPrintable(describe(run)));
    QCOMPARE(out.last(), summary);
    for (const QString& port : ports) {
        // Matching "port: " keeps ttyUSB1 from matching ttyUSB10's line, so each port is on
        // exactly one line.
        QCOMPARE(out.filter(port + ": ").size(), 1);
    }
    // The reachable unit was written despite the thirty failures.
    QCOMPARE(sim.config().value("ad1urv"), QStringLiteral("250.0"));
}

// Runs the tests with a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCliCommission)
#include "tst_cli_commission.moc"
