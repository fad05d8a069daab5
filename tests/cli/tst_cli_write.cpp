// qv418k-cli write against running simulators: what reached each unit (confirmed, refused,
// sent without an answer, not sent), Ctrl+C, records.

#include "cli_sim_fixture.h"

#include <algorithm>

class TestCliWrite : public CliSimFixture
{
    Q_OBJECT
private slots:
    void readWriteReadGivesTheSameSettings();
    void parallelWriteKeepsEachUnitsFailureItsOwn();
    void refusedValueShowsInTheReadBack();
    void ctrlCStopsWriteAfterTheFrameOnTheLine();
    void frameWithoutAnswerMayHaveBeenApplied();
    void noVerifyShowsEachAnswer();
    void writeAndDiffKeepARecordOfEachUnit();
    void recordsFromTwoCommandsAtOnceLoseNoLine();
};

void TestCliWrite::readWriteReadGivesTheSameSettings()
{
    SimProcess& golden = startSim();
    SimProcess& blank = startSim();
    for (const auto& [key, value] : kOtherSettings) {
        QVERIFY(golden.apply(QStringLiteral("set %1 %2").arg(key, value)));
    }
    const QString goldenFile = m_dir->filePath("golden.json");
    const CliRun read =
        runCli({"read", "--port", golden.address(), "--output", goldenFile, "--identify"});
    QVERIFY2(read.exitCode == 0 && read.out.isEmpty(), qPrintable(describe(read)));

    const CliRun write = runCli({"write", goldenFile, "--port", blank.address()});
    QVERIFY2(write.exitCode == 0, qPrintable(describe(write)));
    QCOMPARE(lines(write.out),
             QStringList({blank.address() + ": written and verified" + kAllConfirmed,
                          "1 of 1 units written and verified; all settings confirmed on 1"}));

    const CliRun readBack = runCli({"read", "--port", blank.address()});
    QVERIFY2(readBack.exitCode == 0, qPrintable(describe(readBack)));
    const qv::Profile written = qv::loadProfile(goldenFile);
    const qv::Profile copy = qv::parseProfile(readBack.out.toUtf8(), "stdout");
    QCOMPARE(copy.settings, written.settings);
    QCOMPARE(written.readFrom, golden.address());
    QCOMPARE(written.identification, QStringLiteral("QV418K-TR SIM V1.0"));
    QVERIFY(copy.identification.isEmpty());
    QCOMPARE(written.settings.ad1Lrv, QStringLiteral("-01.5"));
    QCOMPARE(written.settings.baudRate, QStringLiteral("19200"));
    QCOMPARE(simSettings(blank), simSettings(golden));
}

void TestCliWrite::parallelWriteKeepsEachUnitsFailureItsOwn()
{
    SimProcess& first = startSim();
    SimProcess& refusing = startSim();
    SimProcess& silent = startSim();
    SimProcess& dropped = startSim({"--tcp", "0"});
    SimProcess& last = startSim({"--tcp", "0"});
    // The same value the others take, turned down once: the address frame goes first.
    QVERIFY(refusing.apply("refuse"));
    QVERIFY(silent.apply("silence"));
    // The first answer is slow (2500 bytes of filler first); once the first frame has
    // been acted on, the line is armed to drop at the second.
    QVERIFY(dropped.apply("long"));
    QByteArray profile = sampleProfile();
    profile.replace("\"001\"", "\"017\"").replace("\"100.0\"", "\"120.5\"");
    const QString file = writeFile("unit.json", profile);

    // The faults are armed for the first write frames: no register, so no as-found read.
    QProcess write;
    write.start(QStringLiteral(QV418K_CLI_PATH),
                {"write", file, "--timeout", "5000", "--port", first.address(), "--port",
                 refusing.address(), "--port", silent.address(), "--port", dropped.address(),
                 "--port", last.address(), "--no-register"});
    QVERIFY(QTest::qWaitFor([&] { return dropped.config().value("address") == "017"; }, kRunMs));
    QVERIFY(dropped.apply("drop next"));
    QVERIFY(write.waitForFinished(kRunMs));
    const CliRun run = {write.exitCode(), QString::fromUtf8(write.readAllStandardOutput()),
                        QString::fromUtf8(write.readAllStandardError())};

    QCOMPARE(run.exitCode, 4); // the highest of 0, 1, 4, 3, 0
    const QStringList out = lines(run.out);
    QCOMPARE(out.size(), 6);
    QCOMPARE(out[0], first.address() + ": written and verified" + kAllConfirmed);
    // The refusal is the unit's answer, shown as it came; the read-back tells the rest.
    QCOMPARE(out[1], refusing.address() +
                         ": differs after writing: settings.address: profile \"017\", instrument "
                         "\"001\" (confirmed: " +
                         keysFrom(1) +
                         "; refused: address; sent without an answer, may have "
                         "been applied: none; not sent: none; " +
                         answersOf({"ERR", "OK", "OK", "OK", "OK", "OK", "OK"}) + ")");
    // The silent unit may have acted on the first frame: it left the program.
    QCOMPARE(out[2], silent.address() +
                         ": failed: no complete answer to TARVEN#ST:017# within "
                         "5000 ms (nothing received) (confirmed: none; refused: none; sent "
                         "without an answer, may have been applied: address; not "
                         "sent: " +
                         keysFrom(1) + ")");
    // Its address answer came after 2500 bytes of filler: shown cut short.
    const QString droppedLine =
        dropped.address() +
        ": failed: connection lost: The remote host closed the "
        "connection (confirmed: "
        "address; refused: none; sent without an answer, may have been applied: "
        "baud_rate, parity; not sent: " +
        keysFrom(3) + "; address: answered ";
    QVERIFY2(out[3].startsWith(droppedLine) && out[3].endsWith("...)"), qPrintable(out[3]));
    QCOMPARE(out[4], last.address() + ": written and verified" + kAllConfirmed);
    // The summary counts; the lines above say which unit is which.
    QCOMPARE(out[5], "2 of 5 units written and verified; all settings confirmed on 2; settings "
                     "refused on 1; settings sent without an answer (may have been applied) on "
                     "2; settings not sent on 2 (see each unit's line); no register kept "
                     "(--no-register)");
    // One error line each for the two that failed, naming the port; a difference is a
    // result, not an error.
    const QStringList err = lines(run.err);
    QCOMPARE(err.size(), 2);
    QVERIFY(err.filter(silent.address()).size() == 1 && err.filter(dropped.address()).size() == 1);
    QCOMPARE(first.config().value("ad1urv"), QStringLiteral("120.5"));
    QCOMPARE(last.config().value("ad1urv"), QStringLiteral("120.5"));
    // The refusal stopped nothing on that unit: the later settings went in.
    QCOMPARE(refusing.config().value("address"), QStringLiteral("001"));
    QCOMPARE(refusing.config().value("ad1urv"), QStringLiteral("120.5"));
}

// The simulator refuses a fine-tuning below 0 (the window sends -005 without a
// question); the write goes on, and the read-back names the setting.
void TestCliWrite::refusedValueShowsInTheReadBack()
{
    SimProcess& sim = startSim();
    QByteArray profile = sampleProfile();
    profile.replace("\"ad1_fine_tuning\": \"000\"", "\"ad1_fine_tuning\": \"-5\"");
    profile.replace("\"050.0\"", "\"060.0\"");
    const CliRun run = runCli({"write", writeFile("p.json", profile), "--port", sim.address()});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(lines(run.out),
             QStringList({sim.address() +
                              ": differs after writing: settings.ad1_fine_tuning: "
                              "profile \"-5\", instrument \"000\" (confirmed: "
                              "address, baud_rate, parity, output_variable, output_4ma, "
                              "output_20ma, ad1_urv, ad1_lrv, ad1_start, ad2_urv, ad2_lrv, "
                              "ad2_start, ad2_fine_tuning; refused: ad1_fine_tuning; sent "
                              "without an answer, may have been applied: none; not sent: none; " +
                              answersOf({"OK", "OK", "OK", "OK", "OK", "ERR", "OK"}) + ")",
                          "0 of 1 units written and verified; all settings confirmed on 0; "
                          "settings refused on 1 (see each unit's line)"}));
    QCOMPARE(sim.config().value("ad2urv"), QStringLiteral("060.0")); // later frames went on
}

void TestCliWrite::ctrlCStopsWriteAfterTheFrameOnTheLine()
{
    SimProcess& sim = startSim();
    QVERIFY(sim.apply("long"));
    QByteArray profile = sampleProfile();
    profile.replace("\"001\"", "\"017\"").replace("\"100.0\"", "\"120.5\"");
    QProcess write;
    write.start(QStringLiteral(QV418K_CLI_PATH),
                {"write", writeFile("p.json", profile), "--port", sim.address(), "--timeout",
                 "10000", "--no-register"});
    QVERIFY(write.waitForStarted());
    QTest::qWait(500);
    ::kill(static_cast<pid_t>(write.processId()), SIGINT);
    QVERIFY(write.waitForFinished(kRunMs));
    QCOMPARE(write.exitCode(), 130);
    const QStringList out = lines(QString::fromUtf8(write.readAllStandardOutput()));
    const QString interrupted =
        sim.address() +
        ": interrupted (confirmed: address; refused: none; sent without an answer, may "
        "have been applied: none; not sent: " +
        keysFrom(1) + "; address: answered ";
    QVERIFY2(out.value(0).startsWith(interrupted), qPrintable(out.value(0)));
    QCOMPARE(sim.config().value("address"), QStringLiteral("017"));
    QCOMPARE(sim.config().value("ad1urv"), QStringLiteral("100.0")); // never sent
}

// The unit applies the address frame and the line drops before its answer: the address
// is named as sent without an answer (it may have been applied, and here it was), the
// rest as not sent.
void TestCliWrite::frameWithoutAnswerMayHaveBeenApplied()
{
    SimProcess& sim = startSim();
    QVERIFY(sim.apply("set address 1"));
    QVERIFY(sim.apply("drop next"));
    QByteArray profile = sampleProfile();
    profile.replace("\"001\"", "\"007\"");
    // The fault is armed for the first write frame: no register, so no as-found read first.
    const CliRun run =
        runCli({"write", writeFile("p.json", profile), "--port", sim.address(), "--no-register"});
    QCOMPARE(run.exitCode, 3);
    const QStringList out = lines(run.out);
    QCOMPARE(out.size(), 2);
    QVERIFY2(out[0].startsWith(sim.address() + ": failed: connection lost: "), qPrintable(out[0]));
    QVERIFY2(out[0].endsWith(
                 " (confirmed: none; refused: none; sent without an answer, may have been applied: "
                 "address; not sent: " +
                 keysFrom(1) + ")"),
             qPrintable(out[0]));
    QCOMPARE(out[1], "0 of 1 units written and verified; all settings confirmed on 0; settings "
                     "sent without an answer (may have been applied) on 1; settings not sent on "
                     "1 (see each unit's line); no register kept (--no-register)");
    QCOMPARE(sim.config().value("address"), QStringLiteral("007"));
}

// Without a read-back the answers are all there is: a refusal shows as the unit's own
// answer, and the result says that nothing was verified.
void TestCliWrite::noVerifyShowsEachAnswer()
{
    SimProcess& sim = startSim();
    QVERIFY(sim.apply("refuse"));
    QByteArray profile = sampleProfile();
    profile.replace("\"001\"", "\"017\"");
    const CliRun run =
        runCli({"write", writeFile("p.json", profile), "--port", sim.address(), "--no-verify"});
    // A refusal is no confirmation: the unit did not take the address.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(lines(run.out),
             QStringList({sim.address() +
                              ": sent, refused by the unit: address (confirmed: " + keysFrom(1) +
                              "; refused: address; sent without an answer, may have been "
                              "applied: none; not sent: none; " +
                              answersOf({"ERR", "OK", "OK", "OK", "OK", "OK", "OK"}) + ")",
                          "0 of 1 units sent, not verified; all settings confirmed on 0; "
                          "settings refused on 1 (see each unit's line)"}));
    QCOMPARE(sim.config().value("address"), QStringLiteral("001"));
}

// "4" and "04.00", "0" and "000.0" are the same numbers: written, verified, and no
// difference in diff; a number that is really different still shows.
void TestCliWrite::writeAndDiffKeepARecordOfEachUnit()
{
    SimProcess& first = startSim();
    SimProcess& refusing = startSim();
    QVERIFY(refusing.apply("refuse"));
    QByteArray profile = sampleProfile();
    profile.replace("\"001\"", "\"017\"");
    const QString file = writeFile("p.json", profile);
    const QString folder = m_dir->filePath("records");
    QVERIFY(QDir().mkpath(folder));

    const CliRun write = runCli({"write", file, "--port", first.address(), "--port",
                                 refusing.address(), "--record", folder});
    QCOMPARE(write.exitCode, 1);
    const QStringList jsonFiles = QDir(folder).entryList({"*.json"}, QDir::Files, QDir::Name);
    QCOMPARE(jsonFiles.size(), 2);
    // Named by the time and the port, each "/" a "_" ("/dev/pts/3": "..._dev_pts_3.json").
    for (const QString& port : {first.address(), refusing.address()}) {
        const QString end = "Z_" + QString(port).replace('/', '_') + ".json";
        QVERIFY2(std::any_of(jsonFiles.begin(), jsonFiles.end(),
                             [&](const QString& name) { return name.endsWith(end); }),
                 qPrintable(jsonFiles.join(", ")));
    }
    QMap<QString, QJsonObject> byPort;
    for (const QString& name : jsonFiles) {
        QFile json(QDir(folder).filePath(name));
        QVERIFY(json.open(QIODevice::ReadOnly));
        const QJsonObject record = QJsonDocument::fromJson(json.readAll()).object();
        byPort.insert(record.value("port").toString(), record);
    }
    const QJsonObject verified = byPort.value(first.address());
    QCOMPARE(verified.value("identification").toString(), QStringLiteral("QV418K-TR SIM V1.0"));
    QCOMPARE(verified.value("result").toObject().value("result").toString(),
             QStringLiteral("verified"));
    QCOMPARE(verified.value("result").toObject().value("confirmed").toArray().size(), 14);
    QCOMPARE(verified.value("result").toObject().value("sent_without_answer").toArray().size(), 0);
    const QJsonObject readBack = verified.value("read_back").toObject();
    QCOMPARE(readBack.value("read_from").toString(), first.address());
    QVERIFY(readBack.value("read_at").toString().endsWith('Z'));
    QCOMPARE(readBack.value("identification").toString(), QStringLiteral("QV418K-TR SIM V1.0"));
    QCOMPARE(readBack.value("settings").toObject().value("address").toString(),
             QStringLiteral("017"));
    const QJsonObject differs = byPort.value(refusing.address()).value("result").toObject();
    QCOMPARE(differs.value("result").toString(), QStringLiteral("differs"));
    QCOMPARE(differs.value("answers").toObject().value("address").toString(),
             QStringLiteral("ERR"));
    QCOMPARE(differs.value("differences").toArray().at(0).toObject().value("key").toString(),
             QStringLiteral("settings.address"));

    const CliRun diff = runCli({"diff", file, "--port", first.address(), "--record", folder});
    QCOMPARE(diff.exitCode, 0);
    QFile csv(QDir(folder).filePath("records.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 4);
    QVERIFY2(rows[0].startsWith("time,port,identification,result,address,baud_rate,"),
             qPrintable(rows[0]));
    QCOMPARE(rows[3].section(',', 1, 3),
             first.address() + QStringLiteral(",QV418K-TR SIM V1.0,same"));
    QCOMPARE(rows[3].section(',', 4, 4), QStringLiteral("017"));
}

// Two commands keep records in one folder at the same moment: every line arrives whole.
void TestCliWrite::recordsFromTwoCommandsAtOnceLoseNoLine()
{
    constexpr int kUnitsEach = 4;
    QStringList ports[2];
    for (auto& list : ports) {
        for (int i = 0; i < kUnitsEach; ++i) {
            list << startSim().address();
        }
    }
    const QString file = writeFile("p.json", sampleProfile());
    const QString folder = m_dir->filePath("records");
    QVERIFY(QDir().mkpath(folder));
    QProcess commands[2];
    for (int c = 0; c < 2; ++c) {
        QStringList arguments = {"diff", file, "--record", folder};
        for (const QString& port : ports[c]) {
            arguments << "--port" << port;
        }
        commands[c].start(QStringLiteral(QV418K_CLI_PATH), arguments);
    }
    for (auto& command : commands) {
        QVERIFY(command.waitForFinished(kRunMs));
        QCOMPARE(command.exitCode(), 0);
    }
    QFile csv(QDir(folder).filePath("records.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    QVERIFY(bytes.endsWith("\r\n"));
    const QStringList rows = QString::fromUtf8(bytes).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 1 + 2 * kUnitsEach);
    QCOMPARE(rows.filter(QRegularExpression("^time,port,")).size(), 1);
    QStringList seen;
    for (int i = 1; i < rows.size(); ++i) {
        QCOMPARE(rows[i].count(','), rows[0].count(','));
        seen << rows[i].section(',', 1, 1);
    }
    seen.sort();
    QStringList all = ports[0] + ports[1];
    all.sort();
    QCOMPARE(seen, all);
    QCOMPARE(QDir(folder).entryList({"*.json"}, QDir::Files).size(), 2 * kUnitsEach);
}

QTEST_GUILESS_MAIN(TestCliWrite)
#include "tst_cli_write.moc"
