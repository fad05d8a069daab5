// qv418k-cli identify, read and diff against running simulators: what units hold, answers
// that cannot be used, profiles written safely.

#include "cli_sim_fixture.h"

// Tests that run the qv418k-cli program against simulator processes started through the fixture,
// then check its exit code, its stdout and stderr text, and the profiles it prints or writes. Each
// test starts its own simulator, optionally changes it with apply() (settings via "set …", faults
// such as "silence" or "garbage"), runs one or more CLI commands, and compares the results. The
// exit codes asserted are 0 for success, 1 when diff finds differences, 3 when one of several
// ports does not exist, 4 for an answer that cannot be used, and non-zero for a failed write.
class TestCliRead : public CliSimFixture
{
    Q_OBJECT
private slots:
    void identifyPrintsTheAnswer();
    void readOverASocket();
    void diffListsWhatDiffers();
    void unusableAnswers_data();
    void unusableAnswers();
    void splitAnswerIsStillTaken();
    void outputDashIsStandardOutput();
    void identifyRefusesWhatIsNoIdentification();
    void readDiffAndMonitorTakeManyPorts();
    void numbersCompareAsNumbers();
    void fullDiskKeepsTheEarlierProfile();
};

void TestCliRead::identifyPrintsTheAnswer()
{
    SimProcess& sim = startSim();
    // identify must print the simulator's identification text followed by exactly one newline, and
    // must leave stderr empty.
    const CliRun run = runCli({"identify", "--port", sim.address()});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("QV418K-TR SIM V1.0\n"));
    QCOMPARE(run.err, QString());
}

void TestCliRead::readOverASocket()
{
    SimProcess& sim = startSim({"--tcp", "0"});
    QVERIFY(sim.address().startsWith("socket://127.0.0.1:"));
    const CliRun run = runCli({"read", "--port", sim.address()});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    // The read's stdout is parsed back as a profile, so the output must be a complete, valid
    // profile and not just text containing the value.
    QCOMPARE(qv::parseProfile(run.out.toUtf8(), "stdout").settings.ad1Urv, QStringLiteral("100.0"));
}

// Nothing is sent: the simulator is armed to drop its line at the first frame, which
// would announce a new line.
void TestCliRead::diffListsWhatDiffers()
{
    SimProcess& sim = startSim();
    const QString file = writeFile("p.json", sampleProfile());
    // diff against the unchanged simulator: exit 0 and no output at all, not even a "same" line,
    // when only one port is given.
    const CliRun same = runCli({"diff", file, "--port", sim.address()});
    QCOMPARE(same.exitCode, 0);
    QCOMPARE(same.out, QString());

    QVERIFY(sim.apply("set ad1urv 120.5"));
    QVERIFY(sim.apply("set parity 1"));
    QVERIFY(sim.apply("set pz2 7")); // shown as 007, and the profile's 000 differs
    // The expected lines are not in the order of the set commands (ad1urv, parity, pz2), so the
    // order comes from the CLI's output and not from the sequence of changes.
    const CliRun changed = runCli({"diff", file, "--port", sim.address()});
    QCOMPARE(changed.exitCode, 1);
    QCOMPARE(lines(changed.out),
             QStringList({"settings.parity: profile \"None\", instrument \"Odd\"",
                          "settings.ad1_urv: profile \"100.0\", instrument \"120.5\"",
                          "settings.ad2_fine_tuning: profile \"000\", instrument \"007\""}));
}

void TestCliRead::unusableAnswers_data()
{
    // Each row gives the faults applied in order, the verb to run, and a substring the single
    // stderr line must contain.
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("error");

    // The 800 in the expected message is the value that unusableAnswers passes as --timeout.
    QTest::newRow("read: silence") << QStringList{"silence"} << "read"
                                   << "no complete answer to PPPPPP#CHEACK1# within 800 ms "
                                      "(nothing received)";
    QTest::newRow("read: letter in place of the baud digit")
        << QStringList{"badindex"} << "read"
        << "unusable answer to PPPPPP#CHEACK1#: 'x' is not a valid integer value (received";
    QTest::newRow("read: garbage") << QStringList{"garbage"} << "read"
                                   << "the parameter answer lacks some of its tags";
    // The simulator is made to report baud index 7, outside the valid range 0 to 4, and the read
    // must refuse it.
    QTest::newRow("read: baud index without an item")
        << QStringList{"set baud 7"} << "read"
        << "the unit sent baud rate index 7, which is not in the list (0 to 4)";
    QTest::newRow("monitor: garbage is no answer")
        << QStringList{"garbage"} << "monitor"
        << "no complete answer to PPPPPP#STATUS# within 800 ms (received";
    QTest::newRow("identify: silence") << QStringList{"silence"} << "identify"
                                       << "no complete answer to PPPPPP#VAR#";
    QTest::newRow("monitor: silence") << QStringList{"silence"} << "monitor"
                                      << "no complete answer to PPPPPP#STATUS#";
}

void TestCliRead::unusableAnswers()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, verb);
    QFETCH(QString, error);
    SimProcess& sim = startSim();
    for (const QString& fault : faults) {
        QVERIFY(sim.apply(fault));
    }
    // Every row runs with --timeout 800 so that the "silence" rows fail after a bounded wait.
    const CliRun run = runCli({verb, "--port", sim.address(), "--timeout", "800"});
    QCOMPARE(run.exitCode, 4);
    // Exactly one stderr line is required, prefixed with the program name and the port, so an
    // unusable answer gives one error and not a cascade.
    QCOMPARE(lines(run.err).size(), 1);
    QVERIFY2(run.err.startsWith("qv418k-cli: " + sim.address() + ": "), qPrintable(run.err));
    QVERIFY2(run.err.contains(error), qPrintable(describe(run)));
}

// A pause in the middle of the answer, longer than the chunk gap: taken whole all the same.
void TestCliRead::splitAnswerIsStillTaken()
{
    SimProcess& sim = startSim();
    // "split 400" makes the simulator pause 400 ms in the middle of its answer.
    QVERIFY(sim.apply("split 400"));
    const CliRun run = runCli({"read", "--port", sim.address()});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    // ad2Urv appears in the answer after the pause, so its value 050.0 shows the tail of the
    // answer was kept.
    QCOMPARE(qv::parseProfile(run.out.toUtf8(), "stdout").settings.ad2Urv, QStringLiteral("050.0"));
}

void TestCliRead::outputDashIsStandardOutput()
{
    SimProcess& sim = startSim();
    // "--output -" must send the profile to stdout, with readFrom set to the port, and must not
    // create a file named "-" in the working directory.
    const CliRun run = runCli({"read", "--port", sim.address(), "--output", "-"});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(qv::parseProfile(run.out.toUtf8(), "stdout").readFrom, sim.address());
    QVERIFY(!QFile::exists("-"));
}

// An identification is one line of printable text: anything else is no identification.
void TestCliRead::identifyRefusesWhatIsNoIdentification()
{
    SimProcess& sim = startSim();
    // After the "garbage" fault, identify must fail with exit 4 and print nothing on stdout.
    QVERIFY(sim.apply("garbage"));
    const CliRun run = runCli({"identify", "--port", sim.address()});
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith("qv418k-cli: " + sim.address() +
                                ": the identification does not end its line"),
             qPrintable(describe(run)));
    // The same simulator then serves "read --identify", and the resulting profile carries the
    // identification line without its newline.
    const CliRun read = runCli({"read", "--port", sim.address(), "--identify"});
    QVERIFY2(read.exitCode == 0, qPrintable(describe(read)));
    QCOMPARE(qv::parseProfile(read.out.toUtf8(), "stdout").identification,
             QStringLiteral("QV418K-TR SIM V1.0"));
}

// read, diff and monitor on several units at once: each unit's result its own, the exit
// status the highest.
void TestCliRead::readDiffAndMonitorTakeManyPorts()
{
    SimProcess& first = startSim();
    SimProcess& second = startSim({"--tcp", "0"});
    QVERIFY(second.apply("set pz2 007"));
    // A device path that does not exist, so the read fails for this port only.
    const QString missing = QStringLiteral("/dev/ttyNOSUCH7");
    const QString folder = m_dir->filePath("units");
    QVERIFY(QDir().mkpath(folder));

    const CliRun read = runCli({"read", "--port", first.address(), "--port", second.address(),
                                "--port", missing, "--output-dir", folder, "--identify"});
    // The exit status is 3 although two of the three ports succeeded.
    QCOMPARE(read.exitCode, 3);
    const QString secondFile =
        folder + "/socket_127.0.0.1_" + second.address().section(':', -1) + ".json";
    QCOMPARE(lines(read.out), QStringList({first.address() + ": read into " + folder + "/" +
                                               QString(first.address()).replace('/', '_') + ".json",
                                           second.address() + ": read into " + secondFile}));
    // Only the failed port appears on stderr, as exactly one line.
    QCOMPARE(lines(read.err), QStringList({"qv418k-cli: " + missing + ": no such device"}));
    const qv::Profile secondProfile = qv::loadProfile(secondFile);
    QCOMPARE(secondProfile.readFrom, second.address());
    QCOMPARE(secondProfile.identification, QStringLiteral("QV418K-TR SIM V1.0"));
    QCOMPARE(secondProfile.settings.ad2FineTuning, QStringLiteral("007"));

    const QString profile = writeFile("p.json", sampleProfile());
    const CliRun diff =
        runCli({"diff", profile, "--port", first.address(), "--port", second.address()});
    // diff also takes several ports: one "same" line and one "differs" line, and exit 1 because
    // one port differs.
    QCOMPARE(diff.exitCode, 1);
    QCOMPARE(lines(diff.out),
             QStringList({first.address() + ": same as the profile",
                          second.address() + ": differs: settings.ad2_fine_tuning: profile "
                                             "\"000\", instrument \"007\""}));

    const CliRun monitor = runCli({"monitor", "--port", first.address(), "--port", second.address(),
                                   "--interval", "100", "--count", "2"});
    QCOMPARE(monitor.exitCode, 0);
    const QStringList rows = lines(monitor.out);
    // With --count 2 and two ports: one header plus 2 rows per port gives 5 lines, and the header
    // gains a port column.
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows[0], QStringLiteral("time,port,address,UTODV,AD01,AD02"));
    QMap<QString, int> perPort;
    for (int i = 1; i < rows.size(); ++i) {
        QString row = rows[i];
        const QString port = row.section(',', 1, 1);
        ++perPort[port];
        // The erase starts just after the first comma and takes the port plus its trailing comma,
        // so "t,P,1,…" becomes "t,1,…", which is the single-port row form that isReadingRow
        // checks.
        QVERIFY2(isReadingRow(row.remove(row.indexOf(',') + 1, port.size() + 1)),
                 qPrintable(rows[i]));
    }
    QCOMPARE(perPort.value(first.address()), 2);
    QCOMPARE(perPort.value(second.address()), 2);
}

// --trace FILE: the traffic log's format, every port of the command in one file.
void TestCliRead::numbersCompareAsNumbers()
{
    SimProcess& sim = startSim();
    // The unit starts away from the profile in both fields, so the write must change them.
    QVERIFY(sim.apply("set ma4 03.50"));
    QVERIFY(sim.apply("set ad1lrv 010.0"));
    QByteArray profile = sampleProfile();
    // The profile gives the values in short forms ("4", "0", "+0"), which must be taken as the
    // same numbers as the unit's fixed-width forms.
    profile.replace("\"output_4ma\": \"04.00\"", "\"output_4ma\": \"4\"");
    profile.replace("\"ad1_lrv\": \"000.0\"", "\"ad1_lrv\": \"0\"");
    profile.replace("\"ad2_fine_tuning\": \"000\"", "\"ad2_fine_tuning\": \"+0\"");
    const QString file = writeFile("p.json", profile);
    const CliRun write = runCli({"write", file, "--port", sim.address()});
    QVERIFY2(write.exitCode == 0, qPrintable(describe(write)));
    // value(0) returns an empty string when there is no output, so the check fails cleanly instead
    // of indexing past the end.
    QVERIFY(lines(write.out).value(0).startsWith(sim.address() + ": written and verified ("));
    // After the write, the simulator holds the fixed-width forms 04.00 and 000.0, not the
    // profile's text.
    QCOMPARE(sim.config().value("ma4"), QStringLiteral("04.00"));
    QCOMPARE(sim.config().value("ad1lrv"), QStringLiteral("000.0"));

    const CliRun same = runCli({"diff", file, "--port", sim.address()});
    QVERIFY2(same.exitCode == 0 && same.out.isEmpty(), qPrintable(describe(same)));
    // 04.01 differs from 4 as a number, and the diff line shows the profile's own text "4".
    QVERIFY(sim.apply("set ma4 04.01"));
    const CliRun differs = runCli({"diff", file, "--port", sim.address()});
    QCOMPARE(differs.exitCode, 1);
    QCOMPARE(lines(differs.out),
             QStringList({"settings.output_4ma: profile \"4\", instrument \"04.01\""}));
}

// Files that are not regular files, as profiles and as the output of a read: refused at
// once with the reason, nothing sent, and the odd file left what it was. Before, a FIFO
// as the profile hung in open() for ever, and an output that was a FIFO or a device node
// was replaced by a regular file.
void TestCliRead::fullDiskKeepsTheEarlierProfile()
{
    const QByteArray folder = QFile::encodeName(m_dir->path());
    // Mounts a 64 KiB tmpfs over the test directory; this needs privileges, and the test is
    // skipped when the mount fails.
    if (::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here (%1)")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    // The guard detaches the mount on every way out of the test, including a failed QVERIFY.
    const auto unmount = qScopeGuard([&] { ::umount2(folder.constData(), MNT_DETACH); });
    // The profile is written before the disk is filled, so an earlier file exists for the read to
    // overwrite.
    const QString profile = writeFile("prof.json", sampleProfile());
    QFile filler(m_dir->filePath("filler"));
    // Unbuffered writes reach the file system at once, so the loop stops at the first short or
    // failed 4096-byte write, when the disk is full.
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    while (filler.write(QByteArray(4096, 'f')) == 4096) {
    }
    filler.close();

    SimProcess& sim = startSim();
    // Reading onto the existing profile on a full disk must fail and report the error on stderr.
    const CliRun run = runCli({"read", "--port", sim.address(), "--output", profile});
    QVERIFY2(run.exitCode != 0, qPrintable(describe(run)));
    QCOMPARE(lines(run.err),
             QStringList{"qv418k-cli: " + profile +
                         ": cannot be written (No space left on device); the earlier file, if "
                         "any, is unchanged"});
    QFile kept(profile);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The earlier profile must be unchanged byte for byte.
    QCOMPARE(kept.readAll(), sampleProfile());
    // QDir::Hidden is included so that a leftover hidden temporary file would show up and fail the
    // comparison.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"filler", "prof.json"}));
}

// --record DIR: one JSON file per unit (the read-back profile and the result with its
// three sets) and one line per unit in DIR/records.csv.

QTEST_GUILESS_MAIN(TestCliRead)
#include "tst_cli_read.moc"
