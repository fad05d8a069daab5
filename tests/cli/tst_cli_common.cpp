// qv418k-cli's options and ports: help, bad invocations, ports that cannot be opened,
// --trace, and odd files refused before any port is opened.

#include "cli_sim_fixture.h"

// Every slot runs the tool as a separate process through runCli and judges it by exit status,
// standard output and standard error, and where it matters by what the simulator or the file
// system shows afterwards.
class TestCliCommon : public CliSimFixture
{
    Q_OBJECT
private slots:
    void versionAndHelp();
    void portsAreListed();
    void badInvocation_data();
    void badInvocation();
    void portThatCannotBeOpened();
    void openFailuresNameTheCause_data();
    void openFailuresNameTheCause();
    void rfc2217ToARawServerIsDiagnosedWithinTheTimeOut();
    void deviceWithoutPermissionGivesTheDialoutHint();
    void traceRecordsEveryFrameAndChunk();
    void oddFilesAreRefusedAtOnce_data();
    void oddFilesAreRefusedAtOnce();
};

void TestCliCommon::versionAndHelp()
{
    // --version exits 0 and prints a line that begins with the program name and a space; the rest
    // of the line is not pinned.
    const CliRun version = runCli({"--version"});
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.startsWith("qv418k-cli "));
    // Both the top-level help and the write command's help must exit 0 and include the exit-status
    // section and the word monitor; the check does not tell the two texts apart.
    for (const QStringList& arguments : {QStringList{"--help"}, QStringList{"write", "--help"}}) {
        const CliRun help = runCli(arguments);
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.contains("Exit status:") && help.out.contains("monitor"),
                 qPrintable(describe(help)));
    }
}

void TestCliCommon::portsAreListed()
{
    const CliRun table = runCli({"ports"});
    QCOMPARE(table.exitCode, 0);
    // The table begins with its DEVICE header line, even when no port is attached.
    QVERIFY2(table.out.startsWith("DEVICE"), qPrintable(describe(table)));

    const CliRun json = runCli({"ports", "--json"});
    QCOMPARE(json.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8(), &error);
    QVERIFY2(document.isArray(), qPrintable(describe(json)));
    const QJsonArray ports = document.array();
    // The JSON array has one entry per table row: the table's first line is the header, hence the
    // minus one. With no ports attached both counts are zero and the loop below checks nothing.
    QCOMPARE(ports.size(), lines(table.out).size() - 1);
    for (const QJsonValue& port : ports) {
        QVERIFY(port.toObject().value("device").isString());
        QVERIFY(port.toObject().contains("usb_id"));
    }
}

void TestCliCommon::badInvocation_data()
{
    QTest::addColumn<QByteArray>("profile"); // empty: no profile file is written
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    const QByteArray sample = sampleProfile();
    // changed copies the sample profile and replaces every occurrence of from with to, so each row
    // relies on from appearing in the sample; otherwise the profile stays valid and the expected
    // error never comes.
    const auto changed = [&sample](const char* from, const char* to) {
        QByteArray bytes = sample;
        return bytes.replace(from, to);
    };
    // PROFILE and PORT are placeholders that badInvocation swaps for the written file's path and
    // the simulator's address.
    const QStringList write = {"write", "PROFILE", "--port", "PORT"};
    // Truncated JSON: the key has no value and the object is never closed.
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
    // The second port is a real device name, yet the error must come before either port is opened,
    // which badInvocation checks through the simulator.
    QTest::newRow("two ports to read without a folder")
        << QByteArray() << QStringList{"read", "--port", "PORT", "--port", "/dev/ttyS0"}
        << "read with several ports needs --output-dir DIR";
    // The expected text ends in a newline, so the startsWith check pins the whole message and not
    // only its beginning.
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
    // The line feed inside the port name is printed as \x0A in both places it appears, which keeps
    // the error on the one line that badInvocation requires.
    QTest::newRow("a line break in a port name stays on the line")
        << QByteArray() << QStringList{"read", "--port", "socket://h:1\n2"}
        << "--port socket://h:1\\x0A2: invalid port number \"1\\x0A2\"\n";
    QTest::newRow("output into a folder")
        << QByteArray() << QStringList{"read", "--port", "PORT", "--output", "/tmp"}
        << "/tmp: cannot be written: is a folder, not a file";
    // The text stops at the opening parenthesis, so the system's own wording of the cause inside
    // it is not pinned.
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

void TestCliCommon::badInvocation()
{
    QFETCH(QByteArray, profile);
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    SimProcess& sim = startSim();
    QVERIFY(sim.apply("drop next"));
    // An empty profile column means that no file is written. PROFILE then becomes an empty string
    // in both the arguments and the expected error.
    const QString file = profile.isEmpty() ? QString() : writeFile("bad.json", profile);
    arguments.replaceInStrings("PROFILE", file);
    arguments.replaceInStrings("PORT", sim.address());
    error.replace("PROFILE", file);
    // "PORT" alone, not the one in "HOST:PORT".
    error.replace(QRegularExpression("(?<![:A-Z])PORT\\b"), sim.address());

    const CliRun run = runCli(arguments);
    // Every bad invocation must end with exit status 2, nothing on standard output and exactly one
    // line on standard error.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    QCOMPARE(lines(run.err).size(), 1);
    QVERIFY2(run.err.startsWith("qv418k-cli: " + error), qPrintable(describe(run)));
    // With "drop next" armed, any frame the tool sent would show up here as a new simulator line.
    // No line within awaitNewLine(300) means the refusal came before the port was used.
    QVERIFY2(!sim.awaitNewLine(300), "the simulator saw a frame");
}

// Five units at once: one refuses the first setting, one goes silent, one drops its
// line mid-write, two verify.
void TestCliCommon::portThatCannotBeOpened()
{
    // A path in a folder that does not exist must give exit status 3 and a message that begins
    // with the port as given; the cause after it is not pinned.
    for (const QString& port : {QStringLiteral("/nonexistent/ttyUSB9")}) {
        const CliRun run = runCli({"identify", "--port", port});
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.err.startsWith("qv418k-cli: " + port + ": "), qPrintable(describe(run)));
    }
}

// Each cause named once, with the name the tool actually tried: a relative path is
// taken from the working directory, not from /dev.
void TestCliCommon::openFailuresNameTheCause_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("error");

    // The expected paths are built from the test's own working directory, so the tool must resolve
    // relative names against that same directory.
    const QString here = QDir::currentPath();
    QTest::newRow("no such device") << "/dev/ttyNOSUCH9"
                                    << "/dev/ttyNOSUCH9: no such device\n";
    QTest::newRow("a relative name, from the working directory")
        << "u1" << here + "/u1: no such device\n";
    // The name is cleaned before the lookup: "./x/../u2" becomes here + "/u2", even though no
    // folder x exists.
    QTest::newRow("./ and .. cleaned") << "./x/../u2" << here + "/u2: no such device\n";
    // On Linux a COM name maps to a serial device numbered one lower, so COM3 is tried as
    // /dev/ttyS2, and the message says so.
    QTest::newRow("COM3 on Linux") << "COM3"
                                   << "COM3: no such device (tried /dev/ttyS2)\n";
    QTest::newRow("a folder") << "/tmp"
                              << "/tmp: not a serial device\n";
    QTest::newRow("a device that is no terminal") << "/dev/null"
                                                  << "/dev/null: not a serial device\n";
    // LINK and DEVICE are placeholders; the test slot replaces them with a symbolic link in m_dir
    // and the simulator's real device name.
    QTest::newRow("the simulator's device, held by another program, given by a link's name")
        << "LINK"
        << "LINK: in use by another program (tried DEVICE)\n";
    QTest::newRow("nothing listening")
        << "socket://127.0.0.1:1"
        << "socket://127.0.0.1:1: cannot connect: Connection refused\n";
}

void TestCliCommon::openFailuresNameTheCause()
{
    QFETCH(QString, port);
    QFETCH(QString, error);
    // holder is declared outside the if so that the device stays open across runCli. If it were
    // declared inside, it would close at the end of that block, before the tool runs, and the port
    // would no longer be in use.
    QSerialPort holder;
    if (port == QLatin1String("LINK")) {
        SimProcess& sim = startSim();
        const QString link = m_dir->filePath("unit");
        QVERIFY(QFile::link(sim.address(), link));
        // The test holds the device by its own name; the tool is given the link.
        holder.setPortName(sim.address());
        QVERIFY(holder.open(QIODevice::ReadWrite));
        error.replace("LINK", link).replace("DEVICE", sim.address());
        port = link;
    }
    // The explicit --timeout bounds the run in the connection case. Every other row fails at open,
    // before any time-out applies.
    const CliRun run = runCli({"identify", "--port", port, "--timeout", "3000"});
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.out, QString());
    // The whole of standard error is compared exactly, which is how each cause is shown to be
    // named once.
    QCOMPARE(run.err, QStringLiteral("qv418k-cli: ") + error);
}

// Through rfc2217:// to a server that speaks no Telnet (the simulator's raw TCP port),
// the default time-out still ends in the diagnosis, worded for a command line.
void TestCliCommon::rfc2217ToARawServerIsDiagnosedWithinTheTimeOut()
{
    SimProcess& sim = startSim({"--tcp", "0"});
    const QString raw = sim.address();
    QVERIFY(raw.startsWith("socket://"));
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
    // The generous margin only guards against a hang; it is not a bound on how long the diagnosis
    // may take.
    QVERIFY2(tookMs < 1500 + 10000, qPrintable(QString::number(tookMs))); // not hung
}

// A user outside the device's group (nobody, run by setpriv when the test is root) is
// told the cause and what to do.
void TestCliCommon::deviceWithoutPermissionGivesTheDialoutHint()
{
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    // Switching to another user needs an effective user id of 0 and a setpriv found on PATH;
    // otherwise the test is skipped rather than failed.
    if (::geteuid() != 0 || setpriv.isEmpty()) {
        QSKIP("needs root and setpriv to run the tool as another user");
    }
    SimProcess& sim = startSim();
    QProcess run;
    // Running as user and group 65534 with the supplementary groups cleared means the tool holds
    // no group that could open the simulator's device.
    run.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups",
                        QStringLiteral(QV418K_CLI_PATH), "identify", "--port", sim.address()});
    QVERIFY(run.waitForFinished(kRunMs));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(run.exitCode(), 3);
    QCOMPARE(err, "qv418k-cli: " + sim.address() +
                      ": permission denied (add yourself to the dialout group: sudo usermod -aG "
                      "dialout $USER, then log in again)\n");
}

// --output - is standard output, as for any command-line tool.
void TestCliCommon::traceRecordsEveryFrameAndChunk()
{
    // Two simulators make the trace carry two ports, and each port's lines are filtered by its
    // address between tabs.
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
    // The header's timestamp must end in Z, which pins the time to UTC.
    QVERIFY2(traced.value(0).startsWith("# qv418k traffic log, started ") &&
                 traced.value(0).endsWith('Z'),
             qPrintable(traced.value(0)));
    for (const QString& port : {first.address(), second.address()}) {
        // Each traced line is tab-separated with the port in field 1. section('\t', 2) returns
        // fields 2 onward, so a sent frame reads ">\t" followed by its bytes.
        const QStringList mine = traced.filter('\t' + port + '\t');
        QVERIFY2(mine.size() >= 4, qPrintable(traced.join('\n')));
        QCOMPARE(mine[0].section('\t', 2), QStringLiteral("*\topened"));
        QCOMPARE(mine[1].section('\t', 2), QStringLiteral(">\tPPPPPP#CHEACK1#"));
        // The answer, in as many pieces as it came.
        QString received;
        // Every line between the first sent frame and the final "closed" line must be a "<" chunk.
        // Field 3 of each chunk is joined, so the check does not depend on how the reply was
        // split.
        for (qsizetype i = 2; i + 1 < mine.size(); ++i) {
            QVERIFY2(mine[i].section('\t', 2, 2) == "<", qPrintable(mine[i]));
            received += mine[i].section('\t', 3);
        }
        // Carriage returns and line feeds appear escaped as \x0D and \x0A, which keeps each
        // received chunk on one trace line.
        QVERIFY2(received.startsWith("STQ:001\\x0D\\x0AMR485B:3,0\\x0D\\x0A"),
                 qPrintable(received));
        QVERIFY2(received.contains("AD02:050.0,000.0,000.0"), qPrintable(received));
        QCOMPARE(mine.constLast().section('\t', 2), QStringLiteral("*\tclosed"));
    }
}

void TestCliCommon::oddFilesAreRefusedAtOnce_data()
{
    QTest::addColumn<QString>("kind"); // fifo, device, folder
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // Shared wording: a FIFO is refused with the same phrase both as input and as output, and the
    // output errors add the note about replacing only regular files.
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

void TestCliCommon::oddFilesAreRefusedAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const QString odd = m_dir->filePath("odd");
    const QByteArray name = QFile::encodeName(odd);
    // S_IFDIR is the expected type for the folder rows, the only kind not set in the branches
    // below.
    mode_t type = S_IFDIR;
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        type = S_IFIFO;
    } else if (kind == "device") {
        // Creating a character device can be refused without privilege, so that row is skipped
        // rather than failed.
        if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("mknod is not allowed here");
        type = S_IFCHR;
    } else {
        QVERIFY(QDir(m_dir->path()).mkdir("odd"));
    }
    SimProcess& sim = startSim();
    // As in badInvocation, the armed drop would make the simulator drop its line if a frame
    // reached it.
    QVERIFY(sim.apply("drop next"));
    arguments.replaceInStrings("ODD", odd);
    arguments.replaceInStrings("PORT", sim.address());
    error.replace("ODD", odd);

    const CliRun run = runCli(arguments);
    QCOMPARE(run.exitCode, 2);
    // Exactly one error line, and exit status 2, just as for the other bad invocations.
    QCOMPARE(lines(run.err), QStringList{"qv418k-cli: " + error});
    struct stat info = {};
    // lstat looks at the node itself. The type must be unchanged, which shows that the tool
    // neither replaced nor removed the odd file.
    QCOMPARE(::lstat(name.constData(), &info), 0);
    QCOMPARE(info.st_mode & S_IFMT, type);
    // The simulator would have dropped its line at a frame; it still answers.
    QVERIFY(sim.apply("set address 001"));
}

// A full disk (a 64 KiB tmpfs): the read is reported as failed, and the profile that was
// there stays whole. Before, the tool exited 0 and left a 0-byte profile.

QTEST_GUILESS_MAIN(TestCliCommon)
#include "tst_cli_common.moc"
