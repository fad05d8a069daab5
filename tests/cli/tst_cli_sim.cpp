// qv418k-cli run as a program against running simulators, as a script would run it:
// exit statuses, stdout and stderr, and what the simulators ended up holding.

#include "cli_run.h"
#include "profile.h"
#include "sim_process.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// A well-formed monitor row: an ISO time and four readings, the address 001.
bool isReadingRow(const QString& line)
{
    // Monitor rows for a single port have five comma-separated fields: the time, the address 001,
    // then three values that must parse as numbers. Anything else is rejected, including the
    // header, so callers start at row 1.
    const QStringList fields = line.split(u',');
    if (fields.size() != 5 || fields[1] != QLatin1String("001")) {
        return false;
    }
    // The time must parse as ISO 8601 with milliseconds.
    if (!QDateTime::fromString(fields[0], Qt::ISODateWithMs).isValid()) {
        return false;
    }
    for (int i = 2; i < 5; ++i) {
        bool number = false;
        fields[i].toDouble(&number);
        if (!number) {
            return false;
        }
    }
    return true;
}

// What the simulator's `show` calls each profile setting, and how it shows it.
const QList<QPair<QString, QString>> kSimKeys = {
    {"address", "address"},          {"baud_rate", "baud"},      {"parity", "parity"},
    {"output_variable", "variable"}, {"output_4ma", "ma4"},      {"output_20ma", "ma20"},
    {"ad1_urv", "ad1urv"},           {"ad1_lrv", "ad1lrv"},      {"ad1_start", "ad1start"},
    {"ad2_urv", "ad2urv"},           {"ad2_lrv", "ad2lrv"},      {"ad2_start", "ad2start"},
    {"ad1_fine_tuning", "pz1"},      {"ad2_fine_tuning", "pz2"},
};

// A configuration other than the simulator's factory one, in the instrument's form.
const QList<QPair<QString, QString>> kOtherSettings = {
    {"address", "042"},    {"baud", "4"},       {"parity", "2"},     {"variable", "1"},
    {"ma4", "03.50"},      {"ma20", "19.75"},   {"ad1urv", "120.5"}, {"ad1lrv", "-01.5"},
    {"ad1start", "002.0"}, {"ad2urv", "080.0"}, {"ad2lrv", "010.0"}, {"ad2start", "011.5"},
    {"pz1", "150"},        {"pz2", "007"},
};

// The three sets and the answers of a unit whose every frame was answered "OK".
const QString kAllConfirmed = " (confirmed: all 14 settings; refused: none; sent without an "
                              "answer, may have been applied: none; not "
                              "sent: none; each write answered OK)";

// Each of the seven frames' answers in a result line, in the window's order.
QString answersOf(const QStringList& answers)
{
    // The seven groups are the write frames in order, each listing the profile keys it carries.
    // answers[i] is paired with frame i, so answersOf({"ERR", "OK"}) gives "address: answered ERR,
    // baud_rate parity: answered OK". More than seven answers would index past the list.
    const QStringList steps = {"address",
                               "baud_rate parity",
                               "output_variable output_4ma output_20ma",
                               "ad1_urv ad1_lrv ad1_start",
                               "ad2_urv ad2_lrv ad2_start",
                               "ad1_fine_tuning",
                               "ad2_fine_tuning"};
    QStringList parts;
    for (qsizetype i = 0; i < answers.size(); ++i) {
        parts << steps[i] + ": answered " + answers[i];
    }
    return parts.join(QStringLiteral(", "));
}

// The profile keys from the n-th on, in the window's order: a "not sent" set.
QString keysFrom(qsizetype first)
{
    // kSimKeys holds the keys in frame order. keysFrom(1) lists the 13 keys after address;
    // keysFrom(3) starts at output_variable, the keys left unsent after the first two frames.
    QStringList keys;
    for (qsizetype i = first; i < kSimKeys.size(); ++i) {
        keys << kSimKeys[i].first;
    }
    return keys.join(QStringLiteral(", "));
}

} // namespace

// Each slot starts its simulators, runs the CLI as a separate program, and checks the exit status,
// stdout, stderr and what the simulators hold afterwards.
class TestCliAgainstSimulator : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void versionAndHelp();
    void portsAreListed();
    void identifyPrintsTheAnswer();
    void readWriteReadGivesTheSameSettings();
    void readOverASocket();
    void badInvocation_data();
    void badInvocation();
    void parallelWriteKeepsEachUnitsFailureItsOwn();
    void refusedValueShowsInTheReadBack();
    void diffListsWhatDiffers();
    void unusableAnswers_data();
    void unusableAnswers();
    void splitAnswerIsStillTaken();
    void portThatCannotBeOpened();
    void openFailuresNameTheCause_data();
    void openFailuresNameTheCause();
    void rfc2217ToARawServerIsDiagnosedWithinTheTimeOut();
    void deviceWithoutPermissionGivesTheDialoutHint();
    void outputDashIsStandardOutput();
    void identifyRefusesWhatIsNoIdentification();
    void readDiffAndMonitorTakeManyPorts();
    void traceRecordsEveryFrameAndChunk();
    void writeAndDiffKeepARecordOfEachUnit();
    void recordsFromTwoCommandsAtOnceLoseNoLine();
    void monitorPrintsTheRowsAskedFor();
    void monitorEndsWhenTheLineIsLost();
    void ctrlCEndsMonitorWithWholeRows();
    void ctrlCStopsWriteAfterTheFrameOnTheLine();
    void frameWithoutAnswerMayHaveBeenApplied();
    void noVerifyShowsEachAnswer();
    void numbersCompareAsNumbers();
    void oddFilesAreRefusedAtOnce_data();
    void oddFilesAreRefusedAtOnce();
    void fullDiskKeepsTheEarlierProfile();

private:
    SimProcess& startSim(const QStringList& options = {});
    QString writeFile(const QString& name, const QByteArray& bytes);
    // The simulator's configuration in profile keys.
    QMap<QString, QString> simSettings(SimProcess& sim);

    // Every simulator started in the current test; cleanup stops them all.
    std::vector<std::unique_ptr<SimProcess>> m_sims;
    // A fresh temporary folder per test, made in init and dropped in cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCliAgainstSimulator::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCliAgainstSimulator::cleanup()
{
    // Each simulator must stop, or the test is marked failed. They are stopped before the folder
    // goes, since the folder can hold a link to one of them.
    for (auto& sim : m_sims) {
        QVERIFY(sim->stop());
    }
    m_sims.clear();
    m_dir.reset();
}

// The vector holds unique_ptrs, so growing it moves only pointers, and the returned reference
// stays valid until cleanup. A failed start is only logged here because a reference must be
// returned; the checks that use the address then fail instead.
SimProcess& TestCliAgainstSimulator::startSim(const QStringList& options)
{
    m_sims.push_back(std::make_unique<SimProcess>(options));
    SimProcess& sim = *m_sims.back();
    if (!sim.isRunning() || sim.address().isEmpty()) {
        qWarning("the simulator did not start");
    }
    return sim;
}

QString TestCliAgainstSimulator::writeFile(const QString& name, const QByteArray& bytes)
{
    // The path is returned even when the file could not be opened, in which case nothing was
    // written to it.
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
    return path;
}

QMap<QString, QString> TestCliAgainstSimulator::simSettings(SimProcess& sim)
{
    const QMap<QString, QString> config = sim.config();
    QMap<QString, QString> settings;
    // The configuration is rebuilt under profile keys through kSimKeys. A key the simulator does
    // not show becomes an empty string, so two maps compare only the fourteen settings.
    for (const auto& [profileKey, simKey] : kSimKeys) {
        settings.insert(profileKey, config.value(simKey));
    }
    return settings;
}

void TestCliAgainstSimulator::versionAndHelp()
{
    const CliRun version = runCli({"--version"});
    QCOMPARE(version.exitCode, 0);
    // The version text must start with the program's name.
    QVERIFY(version.out.startsWith("qv418k-cli "));
    // Both the global help and a verb's help exit 0 and mention the exit statuses and the monitor
    // verb.
    for (const QStringList& arguments : {QStringList{"--help"}, QStringList{"write", "--help"}}) {
        const CliRun help = runCli(arguments);
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.contains("Exit status:") && help.out.contains("monitor"),
                 qPrintable(describe(help)));
    }
}

void TestCliAgainstSimulator::portsAreListed()
{
    const CliRun table = runCli({"ports"});
    QCOMPARE(table.exitCode, 0);
    QVERIFY2(table.out.startsWith("DEVICE"), qPrintable(describe(table)));

    const CliRun json = runCli({"ports", "--json"});
    QCOMPARE(json.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8(), &error);
    QVERIFY2(document.isArray(), qPrintable(describe(json)));
    const QJsonArray ports = document.array();
    // One JSON object per table row, not counting the header line.
    QCOMPARE(ports.size(), lines(table.out).size() - 1);
    for (const QJsonValue& port : ports) {
        QVERIFY(port.toObject().value("device").isString());
        QVERIFY(port.toObject().contains("usb_id"));
    }
}

void TestCliAgainstSimulator::identifyPrintsTheAnswer()
{
    SimProcess& sim = startSim();
    const CliRun run = runCli({"identify", "--port", sim.address()});
    QCOMPARE(run.exitCode, 0);
    // The identification is printed alone on its line, with nothing on stderr.
    QCOMPARE(run.out, QStringLiteral("QV418K-TR SIM V1.0\n"));
    QCOMPARE(run.err, QString());
}

void TestCliAgainstSimulator::readWriteReadGivesTheSameSettings()
{
    SimProcess& golden = startSim();
    SimProcess& blank = startSim();
    // golden gets every setting changed away from the factory values while blank keeps them, so
    // the write must change all fourteen.
    for (const auto& [key, value] : kOtherSettings) {
        QVERIFY(golden.apply(QStringLiteral("set %1 %2").arg(key, value)));
    }
    const QString goldenFile = m_dir->filePath("golden.json");
    // --identify stores the identification in the file. With --output given, read prints nothing
    // on stdout.
    const CliRun read =
        runCli({"read", "--port", golden.address(), "--output", goldenFile, "--identify"});
    QVERIFY2(read.exitCode == 0 && read.out.isEmpty(), qPrintable(describe(read)));

    const CliRun write = runCli({"write", goldenFile, "--port", blank.address()});
    QVERIFY2(write.exitCode == 0, qPrintable(describe(write)));
    QCOMPARE(lines(write.out),
             QStringList({blank.address() + ": written and verified" + kAllConfirmed,
                          "1 of 1 units written and verified; all settings confirmed on 1"}));

    // Without --output the profile goes to stdout, and without --identify it carries no
    // identification.
    const CliRun readBack = runCli({"read", "--port", blank.address()});
    QVERIFY2(readBack.exitCode == 0, qPrintable(describe(readBack)));
    const qv::Profile written = qv::loadProfile(goldenFile);
    // "stdout" is the name the parser uses for this text in its messages.
    const qv::Profile copy = qv::parseProfile(readBack.out.toUtf8(), "stdout");
    QCOMPARE(copy.settings, written.settings);
    QCOMPARE(written.readFrom, golden.address());
    QCOMPARE(written.identification, QStringLiteral("QV418K-TR SIM V1.0"));
    QVERIFY(copy.identification.isEmpty());
    // The instrument's values are kept as it shows them: -01.5 is not rewritten, and baud index 4
    // comes out as 19200.
    QCOMPARE(written.settings.ad1Lrv, QStringLiteral("-01.5"));
    QCOMPARE(written.settings.baudRate, QStringLiteral("19200"));
    // Both simulators end up with the same fourteen settings.
    QCOMPARE(simSettings(blank), simSettings(golden));
}

void TestCliAgainstSimulator::readOverASocket()
{
    // --tcp 0 makes the simulator listen on a free TCP port, which the tool reaches as a device
    // server.
    SimProcess& sim = startSim({"--tcp", "0"});
    QVERIFY(sim.address().startsWith("socket://127.0.0.1:"));
    const CliRun run = runCli({"read", "--port", sim.address()});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(qv::parseProfile(run.out.toUtf8(), "stdout").settings.ad1Urv, QStringLiteral("100.0"));
}

// Nothing is sent: the simulator is armed to drop its line at the first frame, which
// would announce a new line.
void TestCliAgainstSimulator::badInvocation_data()
{
    QTest::addColumn<QByteArray>("profile"); // empty: no profile file is written
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    const QByteArray sample = sampleProfile();
    // Returns a copy of the sample with every occurrence of `from` replaced; each row breaks one
    // thing this way.
    const auto changed = [&sample](const char* from, const char* to) {
        QByteArray bytes = sample;
        return bytes.replace(from, to);
    };
    // PROFILE and PORT are placeholders that the test fills in for each run.
    const QStringList write = {"write", "PROFILE", "--port", "PORT"};
    QTest::newRow("not JSON") << QByteArray("{\"format\": ") << write << "PROFILE: not JSON";
    QTest::newRow("newer version") << changed("\"version\": 1", "\"version\": 2") << write
                                   << "PROFILE: version = 2: written by a newer program";
    QTest::newRow("baud rate not in the list")
        << changed("\"9600\"", "\"9601\"") << write << "PROFILE: settings.baud_rate = \"9601\"";
    QTest::newRow("range value with a delimiter")
        << changed("\"100.0\"", "\"10#.0\"") << write << "PROFILE: settings.ad1_urv = \"10#.0\"";
    QTest::newRow("fine-tuning not an integer")
        << changed("\"ad2_fine_tuning\": \"000\"", "\"ad2_fine_tuning\": \"0x\"") << write
        << "PROFILE: settings.ad2_fine_tuning = \"0x\"";
    QTest::newRow("setting missing")
        << changed("\"parity\": \"None\",", "") << write << "PROFILE: settings.parity: missing";
    QTest::newRow("unknown key") << changed("\"model\"", "\"colour\": \"red\", \"model\"") << write
                                 << "PROFILE: colour = \"red\": unknown key";
    QTest::newRow("key given twice") << changed("\"model\"", "\"model\": \"QV418K-TR\", \"model\"")
                                     << write << "PROFILE: model: given twice";
    QTest::newRow("diff with a bad profile")
        << changed("\"None\"", "\"none\"") << QStringList{"diff", "PROFILE", "--port", "PORT"}
        << "PROFILE: settings.parity = \"none\"";
    QTest::newRow("profile file missing")
        << QByteArray() << QStringList{"write", "/nonexistent/p.json", "--port", "PORT"}
        << "/nonexistent/p.json: cannot be read";
    QTest::newRow("output folder missing")
        << QByteArray() << QStringList{"read", "--port", "PORT", "--output", "/nonexistent/p.json"}
        << "/nonexistent/p.json: cannot be written";
    QTest::newRow("the same port twice")
        << sample << QStringList{"write", "PROFILE", "--port", "PORT", "--port", "PORT"}
        << "--port PORT is given twice";
    QTest::newRow("no port") << QByteArray() << QStringList{"read"} << "--port is required";
    QTest::newRow("two ports to read without a folder")
        << QByteArray() << QStringList{"read", "--port", "PORT", "--port", "/dev/ttyS0"}
        << "read with several ports needs --output-dir DIR";
    // An expected error that ends with \n must match the whole line, not only its start.
    QTest::newRow("a value missing, said in the tool's own style")
        << QByteArray() << QStringList{"read", "--port"} << "missing value after '--port'\n";
    QTest::newRow("an unknown scheme")
        << QByteArray() << QStringList{"identify", "--port", "tcp://127.0.0.1:4001"}
        << "--port tcp://127.0.0.1:4001: unknown scheme \"tcp://\" (use socket://HOST:PORT or "
           "rfc2217://HOST:PORT, socket+tls:// or rfc2217+tls:// behind TLS)";
    QTest::newRow("a device server without its port")
        << QByteArray() << QStringList{"identify", "--port", "socket://127.0.0.1"}
        << "--port socket://127.0.0.1: expected socket://HOST:PORT";
    QTest::newRow("a port number with a plus sign")
        << QByteArray() << QStringList{"read", "--port", "socket://127.0.0.1:+1"}
        << "--port socket://127.0.0.1:+1: invalid port number \"+1\"";
    QTest::newRow("a port number after a blank")
        << QByteArray() << QStringList{"monitor", "--port", "socket://127.0.0.1: 1"}
        << "--port socket://127.0.0.1: 1: invalid port number \" 1\"";
    // The newline in the port name comes back escaped, so the message stays on one line.
    QTest::newRow("a line break in a port name stays on the line")
        << QByteArray() << QStringList{"read", "--port", "socket://h:1\n2"}
        << "--port socket://h:1\\x0A2: invalid port number \"1\\x0A2\"\n";
    QTest::newRow("output into a folder")
        << QByteArray() << QStringList{"read", "--port", "PORT", "--output", "/tmp"}
        << "/tmp: cannot be written: is a folder, not a file";
    // The expected text stops at the opening parenthesis; what follows it is not compared.
    QTest::newRow("output where no file can be made")
        << QByteArray() << QStringList{"read", "--port", "PORT", "--output", "/proc/version"}
        << "/proc/version: cannot be written: no new file can be made in /proc (";
    QTest::newRow("output folder for several units missing")
        << QByteArray() << QStringList{"read",       "--port",       "PORT",        "--port",
                                       "/dev/ttyS0", "--output-dir", "/nonexistent"}
        << "/nonexistent: cannot be written: no such folder";
    QTest::newRow("unknown option")
        << QByteArray() << QStringList{"read", "--port", "PORT", "--fast"}
        << "unknown option 'fast'";
    QTest::newRow("time-out not a number")
        << QByteArray() << QStringList{"read", "--port", "PORT", "--timeout", "soon"}
        << "--timeout takes a whole number from 1";
    QTest::newRow("count of zero")
        << QByteArray() << QStringList{"monitor", "--port", "PORT", "--count", "0"}
        << "--count takes a whole number from 1";
    QTest::newRow("unknown command")
        << QByteArray() << QStringList{"flash", "--port", "PORT"} << "unknown command \"flash\"";
    QTest::newRow("write without a profile")
        << QByteArray() << QStringList{"write", "--port", "PORT"} << "a profile FILE is required";
}

void TestCliAgainstSimulator::badInvocation()
{
    QFETCH(QByteArray, profile);
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    SimProcess& sim = startSim();
    QVERIFY(sim.apply("drop next"));
    // A row with an empty profile writes no file. PROFILE then becomes an empty string, which
    // those rows do not use.
    const QString file = profile.isEmpty() ? QString() : writeFile("bad.json", profile);
    arguments.replaceInStrings("PROFILE", file);
    arguments.replaceInStrings("PORT", sim.address());
    error.replace("PROFILE", file);
    // "PORT" alone, not the one in "HOST:PORT".
    error.replace(QRegularExpression("(?<![:A-Z])PORT\\b"), sim.address());

    const CliRun run = runCli(arguments);
    // Every bad invocation exits 2, with exactly one line on stderr and nothing on stdout.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    QCOMPARE(lines(run.err).size(), 1);
    QVERIFY2(run.err.startsWith("qv418k-cli: " + error), qPrintable(describe(run)));
    // 300 ms pass without a new line being announced, so no frame reached the simulator.
    QVERIFY2(!sim.awaitNewLine(300), "the simulator saw a frame");
}

// Five units at once: one refuses the first setting, one goes silent, one drops its
// line mid-write, two verify.
void TestCliAgainstSimulator::parallelWriteKeepsEachUnitsFailureItsOwn()
{
    SimProcess& first = startSim();
    SimProcess& refusing = startSim();
    SimProcess& silent = startSim();
    // These two units are reached over TCP, so the dropped unit's loss reads as a closed
    // connection.
    SimProcess& dropped = startSim({"--tcp", "0"});
    SimProcess& last = startSim({"--tcp", "0"});
    // The same value the others take, turned down once: the address frame goes first.
    QVERIFY(refusing.apply("refuse"));
    QVERIFY(silent.apply("silence"));
    // The first answer is slow (2500 bytes of filler first); once the first frame has
    // been acted on, the line is armed to drop at the second.
    QVERIFY(dropped.apply("long"));
    QByteArray profile = sampleProfile();
    // Address 001 becomes 017 and every 100.0 becomes 120.5, so each unit has frames to apply.
    profile.replace("\"001\"", "\"017\"").replace("\"100.0\"", "\"120.5\"");
    const QString file = writeFile("unit.json", profile);

    // The faults are armed for the first write frames: no register, so no as-found read.
    QProcess write;
    write.start(QStringLiteral(QV418K_CLI_PATH),
                {"write", file, "--timeout", "5000", "--port", first.address(), "--port",
                 refusing.address(), "--port", silent.address(), "--port", dropped.address(),
                 "--port", last.address(), "--no-register"});
    // Waits until the dropped unit has taken address 017, meaning the first frame was acted on,
    // and only then arms the drop for the next frame.
    QVERIFY(QTest::qWaitFor([&] { return dropped.config().value("address") == "017"; }, kRunMs));
    QVERIFY(dropped.apply("drop next"));
    QVERIFY(write.waitForFinished(kRunMs));
    const CliRun run = {write.exitCode(), QString::fromUtf8(write.readAllStandardOutput()),
                        QString::fromUtf8(write.readAllStandardError())};

    QCOMPARE(run.exitCode, 4); // the highest of 0, 1, 4, 3, 0
    const QStringList out = lines(run.out);
    // One line per unit in --port order, then the summary.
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
    // The long answer is shortened in the line, so only its start and the closing "...)" are
    // checked.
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
    // Each failed unit's error line names its own port exactly once.
    QVERIFY(err.filter(silent.address()).size() == 1 && err.filter(dropped.address()).size() == 1);
    QCOMPARE(first.config().value("ad1urv"), QStringLiteral("120.5"));
    QCOMPARE(last.config().value("ad1urv"), QStringLiteral("120.5"));
    // The refusal stopped nothing on that unit: the later settings went in.
    QCOMPARE(refusing.config().value("address"), QStringLiteral("001"));
    QCOMPARE(refusing.config().value("ad1urv"), QStringLiteral("120.5"));
}

// The simulator refuses a fine-tuning below 0 (the window sends -005 without a
// question); the write goes on, and the read-back names the setting.
void TestCliAgainstSimulator::refusedValueShowsInTheReadBack()
{
    SimProcess& sim = startSim();
    QByteArray profile = sampleProfile();
    // -5 is a fine-tuning the simulator refuses. Every 050.0 becomes 060.0, so the later ad2_urv
    // frame shows whether frames after the refused one still went in.
    profile.replace("\"ad1_fine_tuning\": \"000\"", "\"ad1_fine_tuning\": \"-5\"");
    profile.replace("\"050.0\"", "\"060.0\"");
    const CliRun run = runCli({"write", writeFile("p.json", profile), "--port", sim.address()});
    // A difference after writing gives 1, not a failure status.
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

void TestCliAgainstSimulator::diffListsWhatDiffers()
{
    SimProcess& sim = startSim();
    const QString file = writeFile("p.json", sampleProfile());
    const CliRun same = runCli({"diff", file, "--port", sim.address()});
    QCOMPARE(same.exitCode, 0);
    // A unit equal to the profile gives exit 0 and no output at all.
    QCOMPARE(same.out, QString());

    QVERIFY(sim.apply("set ad1urv 120.5"));
    QVERIFY(sim.apply("set parity 1"));
    QVERIFY(sim.apply("set pz2 7")); // shown as 007, and the profile's 000 differs
    const CliRun changed = runCli({"diff", file, "--port", sim.address()});
    QCOMPARE(changed.exitCode, 1);
    // Differences are listed in profile order, and parity 1 shows as Odd.
    QCOMPARE(lines(changed.out),
             QStringList({"settings.parity: profile \"None\", instrument \"Odd\"",
                          "settings.ad1_urv: profile \"100.0\", instrument \"120.5\"",
                          "settings.ad2_fine_tuning: profile \"000\", instrument \"007\""}));
}

void TestCliAgainstSimulator::unusableAnswers_data()
{
    // faults are commands for the simulator, applied in order; error is a piece of the expected
    // message.
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("error");

    QTest::newRow("read: silence") << QStringList{"silence"} << "read"
                                   << "no complete answer to PPPPPP#CHEACK1# within 800 ms "
                                      "(nothing received)";
    QTest::newRow("read: letter in place of the baud digit")
        << QStringList{"badindex"} << "read"
        << "unusable answer to PPPPPP#CHEACK1#: 'x' is not a valid integer value (received";
    QTest::newRow("read: garbage") << QStringList{"garbage"} << "read"
                                   << "the parameter answer lacks some of its tags";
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

void TestCliAgainstSimulator::unusableAnswers()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, verb);
    QFETCH(QString, error);
    SimProcess& sim = startSim();
    for (const QString& fault : faults) {
        QVERIFY(sim.apply(fault));
    }
    // --timeout 800 makes silence fail quickly and matches the 800 ms in the expected messages.
    const CliRun run = runCli({verb, "--port", sim.address(), "--timeout", "800"});
    // Unusable answers exit 4, with one error line starting with the port.
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(lines(run.err).size(), 1);
    QVERIFY2(run.err.startsWith("qv418k-cli: " + sim.address() + ": "), qPrintable(run.err));
    QVERIFY2(run.err.contains(error), qPrintable(describe(run)));
}

// A pause in the middle of the answer, longer than the chunk gap: taken whole all the same.
void TestCliAgainstSimulator::splitAnswerIsStillTaken()
{
    SimProcess& sim = startSim();
    // The simulator pauses 400 ms inside its answer.
    QVERIFY(sim.apply("split 400"));
    const CliRun run = runCli({"read", "--port", sim.address()});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(qv::parseProfile(run.out.toUtf8(), "stdout").settings.ad2Urv, QStringLiteral("050.0"));
}

void TestCliAgainstSimulator::portThatCannotBeOpened()
{
    for (const QString& port : {QStringLiteral("/nonexistent/ttyUSB9")}) {
        const CliRun run = runCli({"identify", "--port", port});
        // A port that cannot be opened exits 3, with an error line naming it.
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.err.startsWith("qv418k-cli: " + port + ": "), qPrintable(describe(run)));
    }
}

// Each cause named once, with the name the tool actually tried: a relative path is
// taken from the working directory, not from /dev.
void TestCliAgainstSimulator::openFailuresNameTheCause_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("error");

    // The expected absolute names assume the tool runs in the test's own working directory.
    const QString here = QDir::currentPath();
    QTest::newRow("no such device") << "/dev/ttyNOSUCH9"
                                    << "/dev/ttyNOSUCH9: no such device\n";
    QTest::newRow("a relative name, from the working directory")
        << "u1" << here + "/u1: no such device\n";
    QTest::newRow("./ and .. cleaned") << "./x/../u2" << here + "/u2: no such device\n";
    // COM3 is tried as /dev/ttyS2, one number lower, and the message says which device was tried.
    QTest::newRow("COM3 on Linux") << "COM3"
                                   << "COM3: no such device (tried /dev/ttyS2)\n";
    QTest::newRow("a folder") << "/tmp"
                              << "/tmp: not a serial device\n";
    QTest::newRow("a device that is no terminal") << "/dev/null"
                                                  << "/dev/null: not a serial device\n";
    QTest::newRow("the simulator's device, held by another program, given by a link's name")
        << "LINK"
        << "LINK: in use by another program (tried DEVICE)\n";
    QTest::newRow("nothing listening")
        << "socket://127.0.0.1:1"
        << "socket://127.0.0.1:1: cannot connect: Connection refused\n";
}

void TestCliAgainstSimulator::openFailuresNameTheCause()
{
    QFETCH(QString, port);
    QFETCH(QString, error);
    // Declared outside the branch so the test keeps the device open while the tool runs.
    QSerialPort holder;
    if (port == QLatin1String("LINK")) {
        SimProcess& sim = startSim();
        const QString link = m_dir->filePath("unit");
        // A symbolic link in the test folder that points at the simulator's device.
        QVERIFY(QFile::link(sim.address(), link));
        // The test holds the device by its own name; the tool is given the link.
        holder.setPortName(sim.address());
        QVERIFY(holder.open(QIODevice::ReadWrite));
        // The message must name the link as given and the device it leads to.
        error.replace("LINK", link).replace("DEVICE", sim.address());
        port = link;
    }
    const CliRun run = runCli({"identify", "--port", port, "--timeout", "3000"});
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.out, QString());
    // Stderr is compared whole, so each cause appears exactly once.
    QCOMPARE(run.err, QStringLiteral("qv418k-cli: ") + error);
}

// Through rfc2217:// to a server that speaks no Telnet (the simulator's raw TCP port),
// the default time-out still ends in the diagnosis, worded for a command line.
void TestCliAgainstSimulator::rfc2217ToARawServerIsDiagnosedWithinTheTimeOut()
{
    SimProcess& sim = startSim({"--tcp", "0"});
    const QString raw = sim.address();
    QVERIFY(raw.startsWith("socket://"));
    // The same host and port, reached through the rfc2217 scheme.
    const QString port = QString(raw).replace("socket://", "rfc2217://");
    QElapsedTimer clock;
    clock.start();
    const CliRun run = runCli({"identify", "--port", port, "--timeout", "1500"});
    const qint64 tookMs = clock.elapsed();
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.startsWith("qv418k-cli: " + port + ": cannot connect: the server sent "),
             qPrintable(run.err));
    QVERIFY2(run.err.contains("within 1500 ms; for a plain connection use " + raw + "\n"),
             qPrintable(run.err));
    // The run may take up to 10 s beyond the time-out before it counts as hung.
    QVERIFY2(tookMs < 1500 + 10000, qPrintable(QString::number(tookMs))); // not hung
}

// A user outside the device's group (nobody, run by setpriv when the test is root) is
// told the cause and what to do.
void TestCliAgainstSimulator::deviceWithoutPermissionGivesTheDialoutHint()
{
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (::geteuid() != 0 || setpriv.isEmpty()) {
        QSKIP("needs root and setpriv to run the tool as another user");
    }
    SimProcess& sim = startSim();
    QProcess run;
    // setpriv starts the tool as uid and gid 65534 with no supplementary groups, so the device
    // group's rights do not apply.
    run.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups",
                        QStringLiteral(QV418K_CLI_PATH), "identify", "--port", sim.address()});
    QVERIFY(run.waitForFinished(kRunMs));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(run.exitCode(), 3);
    // The whole of stderr is compared: the cause and the hint on one line.
    QCOMPARE(err, "qv418k-cli: " + sim.address() +
                      ": permission denied (add yourself to the dialout group: sudo usermod -aG "
                      "dialout $USER, then log in again)\n");
}

// --output - is standard output, as for any command-line tool.
void TestCliAgainstSimulator::outputDashIsStandardOutput()
{
    SimProcess& sim = startSim();
    const CliRun run = runCli({"read", "--port", sim.address(), "--output", "-"});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QCOMPARE(qv::parseProfile(run.out.toUtf8(), "stdout").readFrom, sim.address());
    // No file named "-" appears in the working directory.
    QVERIFY(!QFile::exists("-"));
}

// An identification is one line of printable text: anything else is no identification.
void TestCliAgainstSimulator::identifyRefusesWhatIsNoIdentification()
{
    SimProcess& sim = startSim();
    QVERIFY(sim.apply("garbage"));
    const CliRun run = runCli({"identify", "--port", sim.address()});
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith("qv418k-cli: " + sim.address() +
                                ": the identification does not end its line"),
             qPrintable(describe(run)));
    // Afterwards, a read with --identify on the same simulator still gets the identification.
    const CliRun read = runCli({"read", "--port", sim.address(), "--identify"});
    QVERIFY2(read.exitCode == 0, qPrintable(describe(read)));
    QCOMPARE(qv::parseProfile(read.out.toUtf8(), "stdout").identification,
             QStringLiteral("QV418K-TR SIM V1.0"));
}

// read, diff and monitor on several units at once: each unit's result its own, the exit
// status the highest.
void TestCliAgainstSimulator::readDiffAndMonitorTakeManyPorts()
{
    SimProcess& first = startSim();
    SimProcess& second = startSim({"--tcp", "0"});
    // second shows 007 where the profile has 000.
    QVERIFY(second.apply("set pz2 007"));
    // A device that does not exist. Its open failure makes the status 3, the highest of the three
    // units.
    const QString missing = QStringLiteral("/dev/ttyNOSUCH7");
    const QString folder = m_dir->filePath("units");
    QVERIFY(QDir().mkpath(folder));

    const CliRun read = runCli({"read", "--port", first.address(), "--port", second.address(),
                                "--port", missing, "--output-dir", folder, "--identify"});
    QCOMPARE(read.exitCode, 3);
    const QString secondFile =
        folder + "/socket_127.0.0.1_" + second.address().section(':', -1) + ".json";
    QCOMPARE(lines(read.out), QStringList({first.address() + ": read into " + folder + "/" +
                                               QString(first.address()).replace('/', '_') + ".json",
                                           second.address() + ": read into " + secondFile}));
    // Only the missing unit writes to stderr.
    QCOMPARE(lines(read.err), QStringList({"qv418k-cli: " + missing + ": no such device"}));
    const qv::Profile secondProfile = qv::loadProfile(secondFile);
    QCOMPARE(secondProfile.readFrom, second.address());
    QCOMPARE(secondProfile.identification, QStringLiteral("QV418K-TR SIM V1.0"));
    QCOMPARE(secondProfile.settings.ad2FineTuning, QStringLiteral("007"));

    const QString profile = writeFile("p.json", sampleProfile());
    const CliRun diff =
        runCli({"diff", profile, "--port", first.address(), "--port", second.address()});
    // One differing unit is enough to make the status 1.
    QCOMPARE(diff.exitCode, 1);
    QCOMPARE(lines(diff.out),
             QStringList({first.address() + ": same as the profile",
                          second.address() + ": differs: settings.ad2_fine_tuning: profile "
                                             "\"000\", instrument \"007\""}));

    const CliRun monitor = runCli({"monitor", "--port", first.address(), "--port", second.address(),
                                   "--interval", "100", "--count", "2"});
    QCOMPARE(monitor.exitCode, 0);
    const QStringList rows = lines(monitor.out);
    // A header plus two rows from each unit, in whatever order they arrive.
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows[0], QStringLiteral("time,port,address,UTODV,AD01,AD02"));
    QMap<QString, int> perPort;
    for (int i = 1; i < rows.size(); ++i) {
        QString row = rows[i];
        const QString port = row.section(',', 1, 1);
        ++perPort[port];
        // The port field is cut out so the single-port layout of isReadingRow applies. For
        // "T,P,001,...", removing P and its comma after the first comma leaves "T,001,...".
        QVERIFY2(isReadingRow(row.remove(row.indexOf(',') + 1, port.size() + 1)),
                 qPrintable(rows[i]));
    }
    QCOMPARE(perPort.value(first.address()), 2);
    QCOMPARE(perPort.value(second.address()), 2);
}

// --trace FILE: the traffic log's format, every port of the command in one file.
void TestCliAgainstSimulator::traceRecordsEveryFrameAndChunk()
{
    SimProcess& first = startSim();
    SimProcess& second = startSim();
    const QString trace = m_dir->filePath("trace.log");
    const QString profile = writeFile("p.json", sampleProfile());
    const CliRun run = runCli(
        {"diff", profile, "--port", first.address(), "--port", second.address(), "--trace", trace});
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList traced = lines(QString::fromUtf8(file.readAll()));
    // The first line is the log header, ending in Z for UTC.
    QVERIFY2(traced.value(0).startsWith("# qv418k traffic log, started ") &&
                 traced.value(0).endsWith('Z'),
             qPrintable(traced.value(0)));
    for (const QString& port : {first.address(), second.address()}) {
        // Lines are tab-separated with the port as the second field. Taking everything from the
        // third field on gives the direction mark and the text.
        const QStringList mine = traced.filter('\t' + port + '\t');
        QVERIFY2(mine.size() >= 4, qPrintable(traced.join('\n')));
        QCOMPARE(mine[0].section('\t', 2), QStringLiteral("*\topened"));
        QCOMPARE(mine[1].section('\t', 2), QStringLiteral(">\tPPPPPP#CHEACK1#"));
        // The answer, in as many pieces as it came.
        QString received;
        // Every line between the sent frame and the closing line must be a received chunk, marked
        // "<"; the chunks are joined.
        for (qsizetype i = 2; i + 1 < mine.size(); ++i) {
            QVERIFY2(mine[i].section('\t', 2, 2) == "<", qPrintable(mine[i]));
            received += mine[i].section('\t', 3);
        }
        // Control characters appear escaped in the log.
        QVERIFY2(received.startsWith("STQ:001\\x0D\\x0AMR485B:3,0\\x0D\\x0A"),
                 qPrintable(received));
        QVERIFY2(received.contains("AD02:050.0,000.0,000.0"), qPrintable(received));
        QCOMPARE(mine.constLast().section('\t', 2), QStringLiteral("*\tclosed"));
    }
}

void TestCliAgainstSimulator::monitorPrintsTheRowsAskedFor()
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
void TestCliAgainstSimulator::monitorEndsWhenTheLineIsLost()
{
    SimProcess& sim = startSim();
    QProcess monitor;
    monitor.start(QStringLiteral(QV418K_CLI_PATH),
                  {"monitor", "--port", sim.address(), "--interval", "100"});
    // Waits until the header and two rows are in the output. peek leaves them in the buffer for
    // the later read.
    QTRY_VERIFY_WITH_TIMEOUT(monitor.peek(1 << 16).count('\n') >= 3, kRunMs);
    // Unlike "drop next", "drop" drops the line at once.
    QVERIFY(sim.apply("drop"));
    QVERIFY(monitor.waitForFinished(kRunMs));
    // A lost line exits 3, and the rows printed before it stay.
    QCOMPARE(monitor.exitCode(), 3);
    const QStringList rows = lines(QString::fromUtf8(monitor.readAllStandardOutput()));
    QVERIFY(rows.size() >= 3);
    for (int i = 1; i < rows.size(); ++i) {
        QVERIFY2(isReadingRow(rows[i]), qPrintable(rows[i]));
    }
    const QString err = QString::fromUtf8(monitor.readAllStandardError());
    // The port exactly as passed, at index 2 of the arguments.
    const QString port = monitor.arguments().at(2);
    QVERIFY2(err.startsWith("qv418k-cli: " + port + ": connection lost: "), qPrintable(err));
}

void TestCliAgainstSimulator::ctrlCEndsMonitorWithWholeRows()
{
    SimProcess& sim = startSim();
    QProcess monitor;
    monitor.start(QStringLiteral(QV418K_CLI_PATH),
                  {"monitor", "--port", sim.address(), "--interval", "50"});
    QTRY_VERIFY_WITH_TIMEOUT(monitor.peek(1 << 16).count('\n') >= 3, kRunMs);
    ::kill(static_cast<pid_t>(monitor.processId()), SIGINT);
    QVERIFY(monitor.waitForFinished(kRunMs));
    // A normal exit with status 0 and output ending on a newline show that no row was cut off.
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
void TestCliAgainstSimulator::ctrlCStopsWriteAfterTheFrameOnTheLine()
{
    SimProcess& sim = startSim();
    QVERIFY(sim.apply("long"));
    QByteArray profile = sampleProfile();
    // The same change as in the parallel test: address 017, with every 100.0 turned into 120.5.
    profile.replace("\"001\"", "\"017\"").replace("\"100.0\"", "\"120.5\"");
    QProcess write;
    write.start(QStringLiteral(QV418K_CLI_PATH),
                {"write", writeFile("p.json", profile), "--port", sim.address(), "--timeout",
                 "10000", "--no-register"});
    QVERIFY(write.waitForStarted());
    // 500 ms in, well inside the roughly 2.6 s that the first answer takes.
    QTest::qWait(500);
    ::kill(static_cast<pid_t>(write.processId()), SIGINT);
    QVERIFY(write.waitForFinished(kRunMs));
    // An interrupted write exits 130.
    QCOMPARE(write.exitCode(), 130);
    const QStringList out = lines(QString::fromUtf8(write.readAllStandardOutput()));
    const QString interrupted =
        sim.address() +
        ": interrupted (confirmed: address; refused: none; sent without an answer, may "
        "have been applied: none; not sent: " +
        keysFrom(1) + "; address: answered ";
    QVERIFY2(out.value(0).startsWith(interrupted), qPrintable(out.value(0)));
    // The address frame that was on the line when interrupted was applied.
    QCOMPARE(sim.config().value("address"), QStringLiteral("017"));
    QCOMPARE(sim.config().value("ad1urv"), QStringLiteral("100.0")); // never sent
}

// The unit applies the address frame and the line drops before its answer: the address
// is named as sent without an answer (it may have been applied, and here it was), the
// rest as not sent.
void TestCliAgainstSimulator::frameWithoutAnswerMayHaveBeenApplied()
{
    SimProcess& sim = startSim();
    // The address is set to 1 so the write's 007 is a real change.
    QVERIFY(sim.apply("set address 1"));
    QVERIFY(sim.apply("drop next"));
    QByteArray profile = sampleProfile();
    profile.replace("\"001\"", "\"007\"");
    // The fault is armed for the first write frame: no register, so no as-found read first.
    const CliRun run =
        runCli({"write", writeFile("p.json", profile), "--port", sim.address(), "--no-register"});
    // The lost line makes the status 3.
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
    // The simulator did apply the frame that got no answer.
    QCOMPARE(sim.config().value("address"), QStringLiteral("007"));
}

// Without a read-back the answers are all there is: a refusal shows as the unit's own
// answer, and the result says that nothing was verified.
void TestCliAgainstSimulator::noVerifyShowsEachAnswer()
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
    // The address stays 001: the refusal held.
    QCOMPARE(sim.config().value("address"), QStringLiteral("001"));
}

// "4" and "04.00", "0" and "000.0" are the same numbers: written, verified, and no
// difference in diff; a number that is really different still shows.
void TestCliAgainstSimulator::numbersCompareAsNumbers()
{
    SimProcess& sim = startSim();
    QVERIFY(sim.apply("set ma4 03.50"));
    // Both values differ from the profile, so the write must send them.
    QVERIFY(sim.apply("set ad1lrv 010.0"));
    QByteArray profile = sampleProfile();
    profile.replace("\"output_4ma\": \"04.00\"", "\"output_4ma\": \"4\"");
    profile.replace("\"ad1_lrv\": \"000.0\"", "\"ad1_lrv\": \"0\"");
    // +0 is the same number as the simulator's 000.
    profile.replace("\"ad2_fine_tuning\": \"000\"", "\"ad2_fine_tuning\": \"+0\"");
    const QString file = writeFile("p.json", profile);
    const CliRun write = runCli({"write", file, "--port", sim.address()});
    QVERIFY2(write.exitCode == 0, qPrintable(describe(write)));
    QVERIFY(lines(write.out).value(0).startsWith(sim.address() + ": written and verified ("));
    // The simulator shows the values in its own form.
    QCOMPARE(sim.config().value("ma4"), QStringLiteral("04.00"));
    QCOMPARE(sim.config().value("ad1lrv"), QStringLiteral("000.0"));

    const CliRun same = runCli({"diff", file, "--port", sim.address()});
    QVERIFY2(same.exitCode == 0 && same.out.isEmpty(), qPrintable(describe(same)));
    // 04.01 is a real difference from 4 and must show in diff.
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
void TestCliAgainstSimulator::oddFilesAreRefusedAtOnce_data()
{
    QTest::addColumn<QString>("kind"); // fifo, device, folder
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // Message pieces shared by several rows.
    const QString fifo = "a FIFO (named pipe), not a regular file";
    const QString replaced = "; only a regular file is replaced";
    QTest::newRow("FIFO as the profile to write")
        << "fifo" << QStringList{"write", "ODD", "--port", "PORT"} << "ODD: is " + fifo;
    QTest::newRow("FIFO as the profile to compare")
        << "fifo" << QStringList{"diff", "ODD", "--port", "PORT"} << "ODD: is " + fifo;
    QTest::newRow("folder as the profile")
        << "folder" << QStringList{"write", "ODD", "--port", "PORT"}
        << "ODD: is a folder, not a regular file";
    QTest::newRow("FIFO as the output")
        << "fifo" << QStringList{"read", "--port", "PORT", "--output", "ODD"}
        << "ODD: cannot be written: is " + fifo + replaced;
    QTest::newRow("device node as the output")
        << "device" << QStringList{"read", "--port", "PORT", "--output", "ODD"}
        << "ODD: cannot be written: is a device, not a regular file" + replaced;
}

void TestCliAgainstSimulator::oddFilesAreRefusedAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const QString odd = m_dir->filePath("odd");
    const QByteArray name = QFile::encodeName(odd);
    // The folder case keeps this default type.
    mode_t type = S_IFDIR;
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        type = S_IFIFO;
    } else if (kind == "device") {
        // A character device node. Making it needs privileges, so the test skips where mknod is
        // refused.
        if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("mknod is not allowed here");
        type = S_IFCHR;
    } else {
        QVERIFY(QDir(m_dir->path()).mkdir("odd"));
    }
    SimProcess& sim = startSim();
    // If the tool sent a frame, the simulator would drop its line; the last step checks it still
    // answers.
    QVERIFY(sim.apply("drop next"));
    arguments.replaceInStrings("ODD", odd);
    arguments.replaceInStrings("PORT", sim.address());
    error.replace("ODD", odd);

    const CliRun run = runCli(arguments);
    // Odd files are refused like other bad invocations, with status 2 and one error line.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(lines(run.err), QStringList{"qv418k-cli: " + error});
    struct stat info = {};
    // lstat looks at the node itself, so the check shows it kept its type and was not replaced by
    // a regular file.
    QCOMPARE(::lstat(name.constData(), &info), 0);
    QCOMPARE(info.st_mode & S_IFMT, type);
    // The simulator would have dropped its line at a frame; it still answers.
    QVERIFY(sim.apply("set address 001"));
}

// A full disk (a 64 KiB tmpfs): the read is reported as failed, and the profile that was
// there stays whole. Before, the tool exited 0 and left a 0-byte profile.
void TestCliAgainstSimulator::fullDiskKeepsTheEarlierProfile()
{
    const QByteArray folder = QFile::encodeName(m_dir->path());
    // Mounting a 64 KiB tmpfs over the test folder needs privileges. Otherwise the test skips,
    // giving the system's reason.
    if (::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here (%1)")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    // The guard detaches the mount whichever check ends the test, so the folder's own contents are
    // back before it is removed.
    const auto unmount = qScopeGuard([&] { ::umount2(folder.constData(), MNT_DETACH); });
    // The earlier profile, written before the disk is filled.
    const QString profile = writeFile("prof.json", sampleProfile());
    QFile filler(m_dir->filePath("filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // Unbuffered 4096-byte writes continue until one falls short, so no free space is left.
    while (filler.write(QByteArray(4096, 'f')) == 4096) {
    }
    filler.close();

    SimProcess& sim = startSim();
    const CliRun run = runCli({"read", "--port", sim.address(), "--output", profile});
    QVERIFY2(run.exitCode != 0, qPrintable(describe(run)));
    // One error line names the cause and says the earlier file is unchanged.
    QCOMPARE(lines(run.err),
             QStringList{"qv418k-cli: " + profile +
                         ": cannot be written (No space left on device); the earlier file, if "
                         "any, is unchanged"});
    QFile kept(profile);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The earlier profile is intact, byte for byte.
    QCOMPARE(kept.readAll(), sampleProfile());
    // No temporary or partial file is left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"filler", "prof.json"}));
}

// --record DIR: one JSON file per unit (the read-back profile and the result with its
// three sets) and one line per unit in DIR/records.csv.
void TestCliAgainstSimulator::writeAndDiffKeepARecordOfEachUnit()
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
    // The refusing unit differs after writing, so the status is 1.
    QCOMPARE(write.exitCode, 1);
    const QStringList jsonFiles = QDir(folder).entryList({"*.json"}, QDir::Files, QDir::Name);
    // One JSON record per unit.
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
        // Records are keyed by the port they hold, so the order of the files does not matter.
        byPort.insert(record.value("port").toString(), record);
    }
    const QJsonObject verified = byPort.value(first.address());
    QCOMPARE(verified.value("identification").toString(), QStringLiteral("QV418K-TR SIM V1.0"));
    QCOMPARE(verified.value("result").toObject().value("result").toString(),
             QStringLiteral("verified"));
    // All 14 settings are confirmed and none was sent without an answer.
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
    // Split at CR LF: a header, two rows from the write and one from the diff.
    const QStringList rows = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 4);
    QVERIFY2(rows[0].startsWith("time,port,identification,result,address,baud_rate,"),
             qPrintable(rows[0]));
    // Fields 1 to 3 of the diff's row are the port, the identification and the result.
    QCOMPARE(rows[3].section(',', 1, 3),
             first.address() + QStringLiteral(",QV418K-TR SIM V1.0,same"));
    // Field 4 is the address, 017, left by the earlier write.
    QCOMPARE(rows[3].section(',', 4, 4), QStringLiteral("017"));
}

// Two commands keep records in one folder at the same moment: every line arrives whole.
void TestCliAgainstSimulator::recordsFromTwoCommandsAtOnceLoseNoLine()
{
    // Four units per command, eight simulators in all.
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
    // Both commands start before either is waited on, so their records are written at the same
    // time.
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
    // The file ends on a whole line.
    QVERIFY(bytes.endsWith("\r\n"));
    const QStringList rows = QString::fromUtf8(bytes).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 1 + 2 * kUnitsEach);
    // Exactly one header line, even though either of the two writers could have started the file.
    QCOMPARE(rows.filter(QRegularExpression("^time,port,")).size(), 1);
    QStringList seen;
    for (int i = 1; i < rows.size(); ++i) {
        // Every row has the header's comma count, so no two lines were mixed together.
        QCOMPARE(rows[i].count(','), rows[0].count(','));
        seen << rows[i].section(',', 1, 1);
    }
    seen.sort();
    QStringList all = ports[0] + ports[1];
    all.sort();
    // Every port appears exactly once.
    QCOMPARE(seen, all);
    QCOMPARE(QDir(folder).entryList({"*.json"}, QDir::Files).size(), 2 * kUnitsEach);
}

QTEST_GUILESS_MAIN(TestCliAgainstSimulator)
#include "tst_cli_sim.moc"
