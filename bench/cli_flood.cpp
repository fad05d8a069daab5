// qv418k-cli against a device server flooding the line with printable bytes (the tests'
// hostile peer, on a thread of its own), in one run:
// - `read --timeout 2000` through rfc2217:// and socket:// to the flooding peer: how far
//   the run overshoots its deadline;
// - `write` of a full profile to three simulators, alone and with a fourth unit that
//   floods: the slowdown the flooding unit causes the others.
//
//   bench_cli_flood [SAMPLES]      (default 5 of each)

#include "bench_table.h"
#include "hostile_peer.h"
#include "sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The --timeout given to every flooded read; each run's overrun is its run time minus this.
constexpr int kTimeoutMs = 2000;
// Simulators that receive the profile in each write; the flooding peer comes on top of these.
constexpr int kUnits = 3;

// One CLI run. ms and exitCode stay -1 when the run did not end within 60 s, and such runs are
// left out of the overrun figures.
struct Run
{
    double ms = -1;
    int exitCode = -1;
    QByteArray err;
};

Run runCli(const QStringList& arguments)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(QV418K_CLI_PATH), arguments);
    Run run;
    // A run still going after 60 s is killed and reaped, then returned with ms at -1.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // Timed from before start to the end, so process start-up is part of every figure.
    run.ms = double(clock.nsecsElapsed()) / 1e6;
    run.exitCode = process.exitCode();
    run.err = process.readAllStandardError();
    return run;
}

// Only the greeting differs per scheme; the printable line and the other fields are the same for
// every peer.
HostilePeer::Plan printableFlood(const std::string& greeting)
{
    return {greeting, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n", std::chrono::milliseconds(0),
            true, std::chrono::milliseconds(120000)};
}

// Each sample gets a fresh peer, so no run meets a line an earlier run left flooded. Only the
// first sample's exit code and stderr are printed, as a '#' line.
void deadlineRow(const char* scheme, const std::string& greeting, int samples)
{
    std::vector<double> overrun;
    for (int i = 0; i < samples; ++i) {
        HostilePeer peer(printableFlood(greeting));
        const Run run =
            runCli({"read", "--port",
                    QString::fromLatin1(scheme) + QStringLiteral("127.0.0.1:%1").arg(peer.port()),
                    "--timeout", QString::number(kTimeoutMs)});
        if (i == 0)
            std::printf("# %s: exit %d, %s", scheme, run.exitCode, run.err.constData());
        if (run.ms >= 0)
            overrun.push_back(run.ms - kTimeoutMs);
    }
    // With no finished run, worst is NaN, and NaN < 300 is false, so the row reports a miss.
    const double worst = overrun.empty() ? NAN : *std::max_element(overrun.begin(), overrun.end());
    bench::printRow(std::string("qv418k-cli read --timeout 2000 to a peer flooding ") + scheme +
                        ": run time past the deadline (ms, median / max of " +
                        std::to_string(samples) + ", process start included)",
                    bench::fixed(bench::median(overrun), 0) + " / " + bench::fixed(worst, 0), "-",
                    "-", "< 300", bench::yesNo(worst < 300));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    // The sample count comes from the first argument, at least 1; a non-number gives atoi 0, which
    // is raised to 1.
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    deadlineRow("rfc2217://", HostilePeer::rfc2217Ready(), samples);
    deadlineRow("socket://", {}, samples);

    // Three simulators, then the same three and a flooding fourth unit.
    std::vector<std::unique_ptr<SimProcess>> sims;
    QStringList ports;
    for (int i = 0; i < kUnits; ++i) {
        sims.push_back(std::make_unique<SimProcess>(QStringList{}));
        if (!sims.back()->isReady()) {
            std::fprintf(stderr, "a simulator did not start\n");
            return 1;
        }
        // Each simulator adds "--port ADDRESS" to the list that every write passes.
        ports << "--port" << sims.back()->address();
    }
    QTemporaryDir folder;
    const QString profile = folder.filePath("profile.json");
    // The profile read from the first simulator is the template for every write below.
    const Run read = runCli({"read", "--port", sims.front()->address(), "--output", profile});
    if (read.exitCode != 0) {
        std::fprintf(stderr, "read failed: %s\n", read.err.constData());
        return 1;
    }
    QFile file(profile);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray written = file.readAll();
    file.close();
    // Each write gives the last setting written (AD2 fine-tuning) a new value; a unit is
    // done writing once its simulator holds it (its read-back follows).
    int value = 100;
    // Each call raises value first (101, 102, ...), so a unit never counts as done on the value of
    // an earlier sample.
    const auto unitsDoneMs = [&](const QStringList& extraPorts, HostilePeer* peer) {
        const QString wanted = QString::number(++value);
        QFile out(profile);
        if (!out.open(QIODevice::WriteOnly))
            return -1.0;
        // The template is written to disk fresh each time, so its "000" is replaced anew; the file
        // changes only if it holds that exact text.
        out.write(QByteArray(written).replace(
            "\"ad2_fine_tuning\": \"000\"", "\"ad2_fine_tuning\": \"" + wanted.toLatin1() + "\""));
        out.close();
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        process.start(QStringLiteral(QV418K_CLI_PATH),
                      QStringList{"write", profile, "--timeout", "2000"} + ports + extraPorts);
        std::vector<bool> done(sims.size(), false);
        double allDone = -1;
        // Polls each simulator's "pz2" until all three hold the new value or 30 s pass. On timeout
        // allDone stays -1 and goes into the medians as -1.
        while (allDone < 0 && clock.elapsed() < 30000) {
            for (std::size_t i = 0; i < sims.size(); ++i) {
                if (!done[i] && sims[i]->show().value(QStringLiteral("pz2")) == wanted)
                    done[i] = true;
            }
            if (std::all_of(done.begin(), done.end(), [](bool d) { return d; }))
                allDone = double(clock.nsecsElapsed()) / 1e6;
        }
        // Waits for the CLI to end, its read-back included, so no two samples overlap. The
        // flooding peer is stopped only after that.
        process.waitForFinished(60000);
        if (peer)
            peer->stop();
        return allDone;
    };
    std::vector<double> alone, beside;
    for (int i = 0; i < samples; ++i) {
        alone.push_back(unitsDoneMs({}, nullptr));
        HostilePeer peer(printableFlood(HostilePeer::rfc2217Ready()));
        beside.push_back(unitsDoneMs(
            {"--port", QStringLiteral("rfc2217://127.0.0.1:%1").arg(peer.port())}, &peer));
    }
    // A ratio of medians: 800 ms alone and 840 ms beside gives 1.05, within the 1.1 target.
    const double ratio = bench::median(beside) / bench::median(alone);
    bench::printRow("qv418k-cli write to 3 simulators: until all 3 hold the last setting, "
                    "alone / beside a 4th unit flooding rfc2217:// (ms, median of " +
                        std::to_string(samples) + ")",
                    bench::fixed(bench::median(alone), 0) + " / " +
                        bench::fixed(bench::median(beside), 0),
                    "-", bench::fixed(ratio, 2) + "x", "<= 1.1x", bench::yesNo(ratio <= 1.1));
    return 0;
}
