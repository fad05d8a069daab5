// Opening a device server behind TLS, measured on the link (no window): from open() to
// the first whole answer of "Communication Test", over Debian's ser2net with a
// telnet(rfc2217) accepter, plain (rfc2217://) and with ssl (rfc2217+tls://, the server
// verified against a CA file), to the same simulated instrument; the samples alternate
// between the two so a load on the machine falls on both alike. Then UNITS units over TLS
// at once (a simulator and a ser2net each, run by a child process of this program), until
// the last has answered, against one; with the CPU time this program, the ser2net
// processes and the simulators took for them.
//
//   bench_tls_open [SAMPLES] [UNITS]      (default 30 samples, 64 units)

#include "bench_table.h"
#include "command_builder.h"
#include "ser2net_process.h"
#include "serial_link.h"
#include "sim_process.h"
#include "tls_certificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

using Mode = Ser2netProcess::Mode;
constexpr int kTimeoutMs = 20000;

struct Sample
{
    double opened = 0;   // open() to opened()
    double answered = 0; // open() to the answer's last byte
};

// One unit's open and first answer, timed; runs the event loop until both came.
class TimedOpen : public QObject
{
public:
    TimedOpen(const QString& address) : m_address(address)
    {
        connect(&m_link, &qv::SerialLink::opened, this, [this] {
            m_sample.opened = m_clock.nsecsElapsed() / 1e6;
            const qv::CommandFrame frame = qv::buildCommand(qv::Command::LinkTest, {});
            m_link.beginCommand(*frame.requestCode);
            m_link.send(QByteArray::fromStdString(frame.bytes));
        });
        connect(&m_link, &qv::SerialLink::bytesReceived, this, [this](const QByteArray& bytes) {
            m_answer += bytes;
            if (m_answer.endsWith("\r\n") && !m_done) {
                m_sample.answered = m_clock.nsecsElapsed() / 1e6;
                m_done = true;
            }
        });
        connect(&m_link, &qv::SerialLink::openFailed, this, [this](const qv::OpenFailure& f) {
            std::fprintf(stderr, "open failed: %s\n", qPrintable(f.message));
            m_failed = true;
        });
    }
    void start()
    {
        m_answer.clear();
        m_done = false;
        m_clock.start();
        m_link.open(m_address);
    }
    void stop() { m_link.close(); }
    bool done() const { return m_done; }
    bool failed() const { return m_failed; }
    Sample sample() const { return m_sample; }

private:
    QString m_address;
    qv::SerialLink m_link;
    QElapsedTimer m_clock;
    QByteArray m_answer;
    Sample m_sample;
    bool m_done = false;
    bool m_failed = false;
};

bool waitAll(const std::vector<std::unique_ptr<TimedOpen>>& opens)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kTimeoutMs) {
        bool all = true;
        for (const auto& open : opens) {
            if (open->failed())
                return false;
            all = all && open->done();
        }
        if (all)
            return true;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return false;
}

// The CPU time (ms, user and system) the child processes of `parent` have used so far, by
// program name ("ser2net", "qv418k-sim"), from /proc/PID/stat.
std::map<std::string, double> childCpuMs(qint64 parent)
{
    std::map<std::string, double> cpu;
    const double msPerTick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        QFile file(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // "PID (NAME) STATE PPID ...": utime and stime are the 14th and 15th fields.
        const QByteArray stat = file.readAll();
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 13 || fields.at(1).toLongLong() != parent)
            continue;
        cpu[stat.mid(open + 1, close - open - 1).toStdString()] +=
            (fields.at(11).toDouble() + fields.at(12).toDouble()) * msPerTick;
    }
    return cpu;
}

struct Unit
{
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Ser2netProcess> server;
};

std::optional<Unit> startUnit(const QString& certificateFolder, bool tls, bool noDelay = false)
{
    Unit unit;
    unit.sim = std::make_unique<SimProcess>();
    unit.server = std::make_unique<Ser2netProcess>();
    Ser2netProcess::Tls files{
        certificateFolder + "/server.crt", certificateFolder + "/server.key", {}};
    files.noDelay = noDelay;
    const bool started = tls ? unit.server->startTls(Mode::Rfc2217, Ser2netProcess::freePort(),
                                                     unit.sim->address(), "9600n81", files)
                             : unit.server->start(Mode::Rfc2217, Ser2netProcess::freePort(),
                                                  unit.sim->address(), "9600n81");
    if (!started)
        return std::nullopt;
    return unit;
}

// The units of the "at once" measure, run by a child process of this program (started
// with --farm UNITS CERTIFICATE-FOLDER): it prints each unit's address, then "ready", and
// stops them all when its input ends. Held here, the 128 processes' pipes and process
// handles would be watched by the same event loop as the links, and their cost counted
// as the program's.
int runFarm(int units, const QString& certificateFolder)
{
    std::vector<Unit> farm;
    for (int i = 0; i < units; ++i) {
        std::optional<Unit> unit = startUnit(certificateFolder, true);
        if (!unit)
            return 1;
        std::printf("%s\n", qPrintable(unit->server->address()));
        farm.push_back(std::move(*unit));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--farm") == 0)
        return runFarm(std::max(1, atoi(argv[2])), QString::fromLocal8Bit(argv[3]));
    const int samples = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    const int units = argc > 2 ? std::max(2, atoi(argv[2])) : 64;

    TlsCertificates certificates;
    if (!certificates.make())
        return 1;
    const QString query = QStringLiteral("?ca=") + certificates.path("ca.crt");

    std::optional<Unit> plain = startUnit(certificates.folder(), false);
    std::optional<Unit> tls = startUnit(certificates.folder(), true);
    std::optional<Unit> tlsNoDelay = startUnit(certificates.folder(), true, true);
    if (!plain || !tls || !tlsNoDelay)
        return 1;
    // The three roads in turn: plain, TLS, TLS with ser2net's tcp(nodelay).
    std::vector<double> opened[3], answered[3];
    for (int i = 0; i < samples; ++i) {
        for (int road = 0; road < 3; ++road) {
            const QString address = road == 0   ? plain->server->address()
                                    : road == 1 ? tls->server->address() + query
                                                : tlsNoDelay->server->address() + query;
            std::vector<std::unique_ptr<TimedOpen>> one;
            one.push_back(std::make_unique<TimedOpen>(address));
            one.front()->start();
            if (!waitAll(one))
                return 1;
            opened[road].push_back(one.front()->sample().opened);
            answered[road].push_back(one.front()->sample().answered);
            one.front()->stop();
        }
    }
    tlsNoDelay.reset();
    const std::vector<double>& plainOpened = opened[0];
    const std::vector<double>& plainAnswered = answered[0];
    const std::vector<double>& tlsOpened = opened[1];
    const std::vector<double>& tlsAnswered = answered[1];
    const double plainMedian = bench::percentile(plainAnswered, 0.5);
    const double tlsMedian = bench::percentile(tlsAnswered, 0.5);
    const double handshake =
        bench::percentile(tlsOpened, 0.5) - bench::percentile(plainOpened, 0.5);
    const std::string of = " of " + std::to_string(samples) + ")";
    bench::printRow("Open to first answer, rfc2217+tls:// vs rfc2217:// to the same ser2net (ms, "
                    "median" +
                        of,
                    bench::fixed(tlsMedian, 1), "rfc2217:// " + bench::fixed(plainMedian, 1),
                    bench::fixed(tlsMedian / plainMedian, 2) + "x", "for the record", "-");
    bench::printRow("Open to opened (connect, TLS handshake, RFC 2217 set-up) (ms, median" + of,
                    bench::fixed(bench::percentile(tlsOpened, 0.5), 1),
                    "rfc2217:// " + bench::fixed(bench::percentile(plainOpened, 0.5), 1),
                    "handshake +" + bench::fixed(handshake, 1) + " ms, " +
                        bench::fixed(100.0 * handshake / tlsMedian, 0) + " % of open to answer",
                    "for the record", "-");
    const double noDelayMedian = bench::percentile(answered[2], 0.5);
    const double noDelayHandshake =
        bench::percentile(opened[2], 0.5) - bench::percentile(plainOpened, 0.5);
    bench::printRow("Open to first answer, rfc2217+tls:// to ser2net with tcp(nodelay) (ms, "
                    "median" +
                        of,
                    bench::fixed(noDelayMedian, 1), "rfc2217:// " + bench::fixed(plainMedian, 1),
                    bench::fixed(noDelayMedian / plainMedian, 2) + "x", "for the record", "-");
    bench::printRow("Open to opened, ser2net with tcp(nodelay) (ms, median" + of,
                    bench::fixed(bench::percentile(opened[2], 0.5), 1),
                    "rfc2217:// " + bench::fixed(bench::percentile(plainOpened, 0.5), 1),
                    "handshake +" + bench::fixed(noDelayHandshake, 1) + " ms, " +
                        bench::fixed(100.0 * noDelayHandshake / noDelayMedian, 0) +
                        " % of open to answer",
                    "for the record", "-");
    plain.reset();

    // UNITS at once against one.
    tls.reset();
    QProcess farm;
    farm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    farm.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--farm"), QString::number(units), certificates.folder()});
    QStringList addresses;
    while (!addresses.contains(QStringLiteral("ready"))) {
        if (!farm.canReadLine() && !farm.waitForReadyRead(120000))
            return 1;
        while (farm.canReadLine())
            addresses << QString::fromLocal8Bit(farm.readLine()).trimmed();
    }
    addresses.removeAll(QStringLiteral("ready"));
    std::vector<double> alone, together, clientCpu, serverCpu, simCpu;
    for (int round = 0; round < 5; ++round) {
        std::vector<std::unique_ptr<TimedOpen>> one;
        one.push_back(std::make_unique<TimedOpen>(addresses.front() + query));
        one.front()->start();
        if (!waitAll(one))
            return 1;
        alone.push_back(one.front()->sample().answered);
        one.front()->stop();

        std::vector<std::unique_ptr<TimedOpen>> all;
        for (const QString& address : addresses)
            all.push_back(std::make_unique<TimedOpen>(address + query));
        std::map<std::string, double> children = childCpuMs(farm.processId());
        QElapsedTimer clock;
        clock.start();
        const std::clock_t cpuBefore = std::clock();
        for (const auto& open : all)
            open->start();
        if (!waitAll(all))
            return 1;
        together.push_back(clock.nsecsElapsed() / 1e6);
        clientCpu.push_back(1000.0 * double(std::clock() - cpuBefore) / CLOCKS_PER_SEC);
        const std::map<std::string, double> childrenAfter = childCpuMs(farm.processId());
        serverCpu.push_back(childrenAfter.at("ser2net") - children["ser2net"]);
        simCpu.push_back(childrenAfter.at("qv418k-sim") - children["qv418k-sim"]);
        for (const auto& open : all)
            open->stop();
    }
    farm.closeWriteChannel();
    farm.waitForFinished(60000);
    const double aloneMedian = bench::percentile(alone, 0.5);
    const double togetherMedian = bench::percentile(together, 0.5);
    bench::printRow(std::to_string(units) + " units over rfc2217+tls:// at once, open to the last "
                                            "first answer (ms, median of 5)",
                    bench::fixed(togetherMedian, 1), "one unit " + bench::fixed(aloneMedian, 1),
                    bench::fixed(togetherMedian / aloneMedian, 2) + "x", "<= 1.3x",
                    bench::yesNo(togetherMedian / aloneMedian <= 1.3));
    bench::printRow("The program's own CPU time for those " + std::to_string(units) +
                        " opens (ms, median of 5)",
                    bench::fixed(bench::percentile(clientCpu, 0.5), 1), "-",
                    bench::fixed(bench::percentile(clientCpu, 0.5) / units, 2) + " ms a unit",
                    "for the record", "-");
    const double servers = bench::percentile(serverCpu, 0.5);
    const double sims = bench::percentile(simCpu, 0.5);
    bench::printRow("ser2net's CPU time for those opens, all " + std::to_string(units) +
                        " processes (ms, median of 5)",
                    bench::fixed(servers, 0), "-", bench::fixed(servers / units, 2) + " ms a unit",
                    "for the record", "-");
    bench::printRow("The simulators' CPU time for those opens (ms, median of 5)",
                    bench::fixed(sims, 0), "-", bench::fixed(sims / units, 2) + " ms a unit",
                    "for the record", "-");
    // What all of it would take on the machine's cores alone, were nothing else running.
    const double cores = double(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    const double floor = (bench::percentile(clientCpu, 0.5) + servers + sims) / cores;
    bench::printRow("That CPU time spread over this machine's " + bench::fixed(cores, 0) +
                        " cores: the least the " + std::to_string(units) + " opens can take (ms)",
                    bench::fixed(floor, 1), "one unit " + bench::fixed(aloneMedian, 1),
                    bench::fixed(floor / aloneMedian, 2) + "x", "for the record", "-");
    return 0;
}
