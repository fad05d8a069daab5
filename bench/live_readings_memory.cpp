// Memory of the real window while Live Readings polls qv418k-sim at the shortest
// interval (0.5 s) for a long time: VmRSS once a minute, with the traffic entries the
// log keeps, the received chunks among them and the bytes those chunks hold, and as the
// result the RSS at 10 minutes against the RSS at the end.
//
//   bench_live_readings_memory [MINUTES]     (default 60; at least 11)
//
// Run it under Xvfb or with QT_QPA_PLATFORM=offscreen. One line a minute goes to stdout
// as it is taken, so a run cut short still says what it saw.

#include "bench_table.h"
#include "form_extras.h"
#include "live_readings_window.h"
#include "mainform1.h"
#include "sim_process.h"
#include "traffic_log.h"
#include "traffic_view.h"
#include "window_driver.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFile>

#include <cmath>
#include <cstdio>

namespace {

constexpr int kMinuteMs = 60 * 1000;
constexpr int kFirstSampleMinute = 10;

// VmRSS of this process in MiB.
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return NAN;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return NAN;
}

struct LogFigures
{
    qsizetype entries = 0;
    qsizetype receivedChunks = 0;
    qint64 receivedBytes = 0;
};

LogFigures figuresOf(const qv::TrafficLog& log)
{
    LogFigures figures;
    figures.entries = log.size();
    for (qsizetype i = 0; i < log.size(); ++i) {
        const qv::TrafficEntry& entry = log.at(i);
        if (entry.kind == qv::TrafficEntry::Kind::Received) {
            ++figures.receivedChunks;
            figures.receivedBytes += entry.data.size();
        }
    }
    return figures;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const int minutes = argc > 1 ? std::max(kFirstSampleMinute + 1, std::atoi(argv[1])) : 60;

    SimProcess sim({});
    Tmainform1 window;
    window.show();
    if (!sim.isReady() || !openPort(window, sim.address())) {
        std::fprintf(stderr, "could not open the simulator's line\n");
        return 1;
    }
    window.extras().showLiveReadings();
    qv::LiveReadingsWindow* live = window.extras().liveReadings();
    auto* interval = live->findChild<QDoubleSpinBox*>(QStringLiteral("intervalBox"));
    interval->setValue(0.5);

    std::printf("# minute  VmRSS(MiB)  traffic-entries  received-chunks  received-bytes  "
                "polling\n");
    std::printf("# %6d  %10.1f  %15d  %15d  %14d  %s\n", 0, residentMiB(), 0, 0, 0,
                live->isPolling() ? "yes" : "no");
    std::fflush(stdout);
    double atFirstSample = NAN;
    double atEnd = NAN;
    LogFigures last;
    for (int minute = 1; minute <= minutes; ++minute) {
        runEventLoopFor(kMinuteMs);
        const double rss = residentMiB();
        last = figuresOf(window.extras().traffic().log());
        std::printf("# %6d  %10.1f  %15lld  %15lld  %14lld  %s\n", minute, rss,
                    static_cast<long long>(last.entries),
                    static_cast<long long>(last.receivedChunks),
                    static_cast<long long>(last.receivedBytes), live->isPolling() ? "yes" : "no");
        std::fflush(stdout);
        if (minute == kFirstSampleMinute)
            atFirstSample = rss;
        atEnd = rss;
    }

    const std::string span = std::to_string(minutes);
    bench::printRow("Live Readings at 0.5 s: VmRSS at 10 min (MiB)", bench::fixed(atFirstSample, 1),
                    "-", "-", "for the record", "-");
    bench::printRow("Live Readings at 0.5 s: VmRSS at " + span +
                        " min (MiB), and its ratio to 10 min",
                    bench::fixed(atEnd, 1), "-", bench::fixed(atEnd / atFirstSample, 3) + "x",
                    "flat once the log is full", "-");
    bench::printRow("Live Readings at 0.5 s: bytes of the received chunks kept at " + span + " min",
                    std::to_string(last.receivedBytes), "-",
                    std::to_string(last.receivedChunks) + " chunks", "for the record", "-");
    return 0;
}
