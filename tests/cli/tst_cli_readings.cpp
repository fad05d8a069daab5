// qv418k-cli write, apply and commission with --readings, run as programs against the
// simulator: once the unit holds what was meant, one Real-Time Data reading goes into the
// result entry with the time it was taken; without --readings no such frame is sent; a
// reading that fails (the connection dropped, no answer) changes neither the result nor
// the exit status, is said on stderr, and the entry has no readings.
#include "cli_run.h"
#include "sim_process.h"
#include "unit_switch.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <atomic>

namespace {

// The values pinned in the simulator. The tests expect them back as UTODV 12.345, AD01 042.50 and
// AD02 -07.25.
const QStringList kPinnedReadings = {"set a01 12.345", "set a02 042.50", "set a03 -07.25"};

// A plan of one row for `commission`: the unit on `port`, the sample profile's settings.
QString writePlan(const QTemporaryDir& dir, const QString& port)
{
    // Writes a semicolon-separated plan with CRLF line ends, a header and one row. The port may be
    // empty, as the bench test passes QString().
    const QString path = dir.filePath(QStringLiteral("plan.csv"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("tag;port;address;baud_rate;parity;output_variable;output_4ma;output_20ma;"
               "ad1_urv;ad1_lrv;ad1_start;ad2_urv;ad2_lrv;ad2_start;ad1_fine_tuning;"
               "ad2_fine_tuning\r\n" +
               QStringLiteral("LT-7;%1;1;9600;None;0 AD1;04.00;20.00;100.0;0;4;50;0;0;000;000\r\n")
                   .arg(port)
                   .toUtf8());
    return path;
}

// The register's entries as `history --json` prints them, newest first.
QJsonArray historyOf(const QString& registerFile)
{
    // If history fails, the run is logged and an empty array is returned, so the callers' size and
    // content checks fail.
    const CliRun run = runCli({"history", "--json", "--register", registerFile});
    if (run.exitCode != 0) {
        qWarning("%s", qPrintable(describe(run)));
        return {};
    }
    return QJsonDocument::fromJson(run.out.toUtf8()).array();
}

// How many Real-Time Data frames a --trace file shows sent.
int statusFramesIn(const QString& trace)
{
    // Returns -1 when the trace cannot be opened, which never matches the 0 or 1 that the tests
    // expect.
    QFile file(trace);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return int(file.readAll().count("#STATUS#"));
}

// Between the program and the simulator's TCP port: passes every byte both ways until the
// program sends a Real-Time Data frame, which it then drops with the connection, or
// swallows so that no answer comes. On a thread of its own, since the test waits for the
// program to end.
class ReadingBreaker : public QThread
{
public:
    // Drop aborts both sockets when the frame is seen. Swallow only stops forwarding it, so the
    // program waits until its timeout.
    enum class Way { Drop, Swallow };
    // Blocks until run() has started listening and set m_port, so address() is valid as soon as
    // the constructor returns.
    ReadingBreaker(quint16 simPort, Way way) : m_simPort(simPort), m_way(way)
    {
        start();
        m_ready.acquire();
    }
    ~ReadingBreaker() override
    {
        // Ends the event loop in run() and joins the thread, so the sockets on the thread's stack
        // are gone before the object is destroyed.
        quit();
        wait();
    }
    QString address() const { return QStringLiteral("socket://127.0.0.1:%1").arg(m_port); }
    bool sawStatus() const { return m_sawStatus; }

protected:
    void run() override
    {
        // Server and sockets live on the breaker thread. The lambdas capture run()'s locals by
        // reference, which stay alive while exec() runs.
        QTcpServer server;
        // Port 0 lets the system choose a free port, which serverPort() then reports.
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        QTcpSocket upstream;
        QTcpSocket* client = nullptr;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            client = server.nextPendingConnection();
            upstream.connectToHost(QHostAddress::LocalHost, m_simPort);
            // Connects to the simulator only once the program has connected, waiting at most 3 s.
            // If that fails, the program's connection is aborted.
            if (!upstream.waitForConnected(3000)) {
                client->abort();
                return;
            }
            QObject::connect(client, &QTcpSocket::readyRead, [&] {
                const QByteArray bytes = client->readAll();
                // The check is on each chunk read from the program; a frame containing "STATUS" is
                // never forwarded, under either way.
                if (bytes.contains("STATUS")) {
                    m_sawStatus = true;
                    if (m_way == Way::Drop) {
                        client->abort();
                        upstream.abort();
                    }
                    return;
                }
                upstream.write(bytes);
            });
            QObject::connect(&upstream, &QTcpSocket::readyRead,
                             [&] { client->write(upstream.readAll()); });
        });
        // Released only after the handlers are in place and m_port is set.
        m_ready.release();
        exec();
    }

private:
    quint16 m_simPort;
    Way m_way;
    quint16 m_port = 0;
    QSemaphore m_ready;
    // Atomic because the breaker thread writes it and the test thread reads it.
    std::atomic_bool m_sawStatus = false;
};

} // namespace

class TestCliReadings : public QObject
{
    Q_OBJECT
private slots:
    void theReadingGoesIntoTheResultEntry_data();
    void theReadingGoesIntoTheResultEntry();
    void aReadingThatFailsChangesNoResult_data();
    void aReadingThatFailsChangesNoResult();
    void readingsNeedARegister();
    void theBenchReadsEachUnitThatHoldsWhatWasMeant_data();
    void theBenchReadsEachUnitThatHoldsWhatWasMeant();

private:
    // One directory is shared by all tests; file names carry the data tag so rows do not overwrite
    // each other's files.
    QTemporaryDir m_dir;
};

void TestCliReadings::theReadingGoesIntoTheResultEntry_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<bool>("readings");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("write --readings") << "write" << true << 0;
    QTest::newRow("write without --readings") << "write" << false << 0;
    // apply and commission end with exit 5 here, while write ends with 0.
    QTest::newRow("apply --readings") << "apply" << true << 5;
    QTest::newRow("apply without --readings") << "apply" << false << 5;
    QTest::newRow("commission --readings") << "commission" << true << 5;
}

void TestCliReadings::theReadingGoesIntoTheResultEntry()
{
    QFETCH(QString, verb);
    QFETCH(bool, readings);
    QFETCH(int, exitCode);
    SimProcess sim;
    // The unit's ad1urv differs from the sample profile's 100.0, so the run has something to
    // change.
    QVERIFY(sim.apply("set ad1urv 120.5"));
    for (const QString& pin : kPinnedReadings) {
        QVERIFY(sim.apply(pin));
    }
    const QString registerFile = m_dir.filePath(QTest::currentDataTag() + QString(".sqlite"));
    const QString trace = m_dir.filePath(QTest::currentDataTag() + QString(".trace"));
    QStringList command =
        verb == "commission"
            ? QStringList{"commission", writePlan(m_dir, sim.address())}
            : QStringList{verb, writeSampleProfile(m_dir.path()), "--port", sim.address()};
    command << "--register" << registerFile << "--trace" << trace;
    if (readings) {
        command << "--readings";
    }
    // The window is widened by 1 ms on each side so the millisecond-rounded time stamp still falls
    // inside it.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const CliRun run = runCli(command);
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
    QVERIFY2(run.exitCode == exitCode, qPrintable(describe(run)));
    // --readings sends exactly one Real-Time Data frame; without it, none is sent.
    QCOMPARE(statusFramesIn(trace), readings ? 1 : 0);

    const QJsonArray entries = historyOf(registerFile);
    // Newest first: the result entry, then the "started" entry, which never holds readings.
    QCOMPARE(entries.size(), 2);
    const QJsonObject result = entries[0].toObject();
    QCOMPARE(result["result"].toString(), QStringLiteral("verified"));
    QCOMPARE(entries[1].toObject()["readings"].toObject(), QJsonObject()); // started
    const QJsonObject kept = result["readings"].toObject();
    if (!readings) {
        QCOMPARE(kept, QJsonObject());
        return;
    }
    QCOMPARE(kept["UTODV"].toString(), QStringLiteral("12.345"));
    QCOMPARE(kept["AD01"].toString(), QStringLiteral("042.50"));
    QCOMPARE(kept["AD02"].toString(), QStringLiteral("-07.25"));
    const QDateTime taken =
        QDateTime::fromString(kept["taken_at_utc"].toString(), Qt::ISODateWithMs);
    QVERIFY2(taken.isValid() && taken.timeSpec() == Qt::UTC && taken >= before && taken <= after,
             qPrintable(kept["taken_at_utc"].toString()));
    QVERIFY(!kept["taken_at_local"].toString().isEmpty());
    QVERIFY2(!run.err.contains("no reading"), qPrintable(run.err));
    // The register must still pass its own check after an entry with readings is added.
    QCOMPARE(runCli({"register", "verify", "--register", registerFile}).exitCode, 0);
}

void TestCliReadings::aReadingThatFailsChangesNoResult_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("why");
    QTest::newRow("the connection dropped") << int(ReadingBreaker::Way::Drop) << "lost";
    QTest::newRow("no answer") << int(ReadingBreaker::Way::Swallow) << "no complete answer";
}

void TestCliReadings::aReadingThatFailsChangesNoResult()
{
    QFETCH(int, way);
    QFETCH(QString, why);
    SimProcess sim({"--tcp", "0"});
    // QUrl gives port() -1 when the address has no port, hence the check that it is greater than
    // 0.
    const QUrl simUrl(sim.address());
    QVERIFY2(simUrl.port() > 0, qPrintable(sim.address()));
    ReadingBreaker breaker(quint16(simUrl.port()), ReadingBreaker::Way(way));
    const QString registerFile = m_dir.filePath(QTest::currentDataTag() + QString(".sqlite"));
    const CliRun run =
        runCli({"write", writeSampleProfile(m_dir.path()), "--port", breaker.address(),
                "--register", registerFile, "--readings", "--timeout", "1500"});
    // Shows the failure happened at the reading step, after the write and its verification.
    QVERIFY(breaker.sawStatus());
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    // The write still succeeds with exit 0, and "NOT RECORDED" is absent, so the register entry
    // was made.
    QVERIFY2(run.out.contains(": written and verified (") && !run.out.contains("NOT RECORDED"),
             qPrintable(run.out));
    QVERIFY2(run.err.contains(": no reading for the register entry (the write's result "
                              "stands): ") &&
                 run.err.contains(why, Qt::CaseInsensitive),
             qPrintable(run.err));
    const QJsonArray entries = historyOf(registerFile);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].toObject()["result"].toString(), QStringLiteral("verified"));
    QCOMPARE(entries[0].toObject()["readings"].toObject(), QJsonObject());
}

void TestCliReadings::readingsNeedARegister()
{
    const CliRun run = runCli({"write", writeSampleProfile(m_dir.path()), "--port", "/dev/null",
                               "--no-register", "--readings"});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("--readings keeps a reading in the register entry"),
             qPrintable(run.err));
}

void TestCliReadings::theBenchReadsEachUnitThatHoldsWhatWasMeant_data()
{
    QTest::addColumn<QString>("ad1urv"); // the unit's before the bench takes it
    QTest::addColumn<QString>("result");
    QTest::newRow("changed and verified") << "120.5"
                                          << "verified";
    // The unit already holds the profile's 100.0, so nothing is written and the result is
    // "unchanged", yet it is still read.
    QTest::newRow("found as meant") << "100.0"
                                    << "unchanged";
}

// commission --bench --readings: the unit plugged into the bench is commissioned, read
// once, and its entry holds the reading.
void TestCliReadings::theBenchReadsEachUnitThatHoldsWhatWasMeant()
{
    QFETCH(QString, ad1urv);
    QFETCH(QString, result);
    SimProcess sim;
    QVERIFY(sim.apply("set ad1urv " + ad1urv));
    for (const QString& pin : kPinnedReadings) {
        QVERIFY(sim.apply(pin));
    }
    UnitSwitch bench;
    QVERIFY(bench.isValid());
    QTemporaryDir dir;
    const QString registerFile = dir.filePath("bench.sqlite");
    QProcess cli;
    cli.start(QStringLiteral(QV418K_CLI_PATH),
              {"commission", writePlan(dir, QString()), "--bench", bench.port(), "--register",
               registerFile, "--readings"});
    QVERIFY(cli.waitForStarted());
    // The simulator is plugged into the bench only after the program has started.
    QVERIFY(bench.connectTo(sim.address()));
    // The bench's cable passes bytes only while this test's event loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(cli.state() == QProcess::NotRunning, 15000);
    const QString out = QString::fromUtf8(cli.readAllStandardOutput());
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    // "LT-7" is the tag from the plan row written by writePlan.
    QVERIFY2(out.startsWith("PASS LT-7 "), qPrintable(out + err));
    QVERIFY2(!err.contains("no reading"), qPrintable(err));
    const QJsonArray entries = historyOf(registerFile);
    QVERIFY(!entries.isEmpty());
    const QJsonObject entry = entries[0].toObject();
    QCOMPARE(entry["result"].toString(), result);
    // -07.25 is the pinned a03 value, reported as AD02.
    QCOMPARE(entry["readings"].toObject()["AD02"].toString(), QStringLiteral("-07.25"));
    QVERIFY(QDateTime::fromString(entry["readings"].toObject()["taken_at_utc"].toString(),
                                  Qt::ISODateWithMs)
                .isValid());
}

QTEST_MAIN(TestCliReadings)
#include "tst_cli_readings.moc"
