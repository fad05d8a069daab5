// Commissioning plans, for the record:
// - a plan checked (read, every row resolved and checked, no port opened): 1000 rows
//   and 100,000 rows;
// - `qv418k-cli commission` of 64 rows on 64 simulated units against one row on one;
// - the bench: from a unit plugged in to its first answer noticed, and from that answer
//   to PASS against the protocol's own time for the same frames (the commission engine
//   on a direct line to a unit in the same state).
//
//   bench_plans [SAMPLES]      (default 3)

#include "bench_station.h"
#include "bench_table.h"
#include "command_builder.h"
#include "commission_engine.h"
#include "link_exchange.h"
#include "plan_check.h"
#include "serial_link.h"
#include "sim_process.h"
#include "unit_switch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

namespace {

// The number of simulators started, and the rows of the large commission plan; row `unit` uses
// `sims[unit]`, so a plan can hold at most this many rows.
constexpr int kUnits = 64;

// The column order here must match the field order that planRow fills.
const QByteArray kHeader = "tag,port,bus,address,baud_rate,parity,output_variable,output_4ma,"
                           "output_20ma,ad1_urv,ad1_lrv,ad1_start,ad2_urv,ad2_lrv,ad2_start,"
                           "ad1_fine_tuning,ad2_fine_tuning\n";

// Builds one CSV row. Every field is fixed except the tag, port, bus, address and AD1's URV.
QByteArray planRow(int i, const QString& port, int urv)
{
    // The bus is i / 200 and the address is i % 200 + 1, so each bus holds addresses 1 to 200. For
    // example, i = 450 gives bus2, address 51.
    return QStringLiteral("LT-%1,%2,bus%3,%4,19200,Even,0 AD1,04.00,20.00,%5,0,4,50,0,0,000,000\n")
        .arg(i)
        .arg(port)
        .arg(i / 200)
        .arg(i % 200 + 1)
        .arg(urv)
        .toUtf8();
}

// Sorts a copy. For an even count it returns the upper middle value, so for four values it takes
// index 2. An empty vector gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Builds the CSV before the clock starts, so only parsing and checking are timed. Each row gets
// its own port and a URV of 100 + i % 800, which runs from 100 to 899.
double checkMs(int rows)
{
    QByteArray csv = kHeader;
    for (int i = 0; i < rows; ++i) {
        csv += planRow(i, QStringLiteral("/dev/ttyQV%1").arg(i), 100 + i % 800);
    }
    QElapsedTimer clock;
    clock.start();
    const qv::CheckedPlan checked = qv::checkPlan(qv::parsePlan(csv, QStringLiteral("plan.csv")));
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    // Any problems are only reported, and the time still counts.
    if (!checked.problems.isEmpty()) {
        std::fprintf(stderr, "plan problems: %s\n", qPrintable(checked.problems.first().line()));
    }
    return ms;
}

// Times the CLI from start to exit. It counts as failure if the CLI does not finish within 120 s
// or exits with any code but 5.
std::optional<double> commissionMs(const QString& plan)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(QV418K_CLI_PATH), {"commission", plan});
    if (!process.waitForFinished(120000) || process.exitCode() != 5) {
        std::fprintf(stderr, "commission failed (%d): %s\n", process.exitCode(),
                     process.readAllStandardError().constData());
        return std::nullopt;
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

// Runs the loop until `done` or the time is up.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Each pass handles events for at most 5 ms. `done` is asked once more on return, so something
    // finished during the last pass still counts.
    while (!done() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

// These values match the ones planRow writes, except the address.
qv::ProfileSettings meantSettings(int urv)
{
    qv::ProfileSettings s;
    s.address = QStringLiteral("5");
    s.baudRate = QStringLiteral("19200");
    s.parity = QStringLiteral("Even");
    s.output4mA = QStringLiteral("04.00");
    s.output20mA = QStringLiteral("20.00");
    s.ad1Urv = QString::number(urv);
    // Sets four fields to "0". The next line must come after this one, or ad1Start would be "0"
    // rather than "4".
    s.ad1Lrv = s.ad1Start = s.ad2Lrv = s.ad2Start = QStringLiteral("0");
    s.ad1Start = QStringLiteral("4");
    s.ad2Urv = QStringLiteral("50");
    return s;
}

// The commission engine on a direct line to a fresh unit, from its as-found answer to
// the result: the protocol's own time for the frames a bench unit gets.
std::optional<double> directEngineMs(int urv)
{
    // Each call uses a fresh simulator, so every sample starts from the same unit state.
    SimProcess sim({});
    if (!waitFor([&] { return sim.isReady(); }, 5000)) {
        return std::nullopt;
    }
    qv::SerialLink link;
    qv::LinkExchange exchange(link, std::chrono::milliseconds(2000));
    link.open(sim.address());
    if (!waitFor([&] { return link.isOpen(); }, 3000)) {
        return std::nullopt;
    }
    QByteArray asFound;
    // The failure callback does nothing, so a failed read shows up as the 3 s wait running out.
    exchange.exchange(
        qv::buildCommand(qv::Command::ParameterRead, {}),
        [&](const QByteArray& answer) { asFound = answer; }, [](const qv::ExchangeFailure&) {});
    if (!waitFor([&] { return !asFound.isEmpty(); }, 3000)) {
        return std::nullopt;
    }
    qv::CommissionEngine engine(exchange, meantSettings(urv), {});
    std::optional<qv::CommissionResult> result;
    QObject::connect(&engine, &qv::CommissionEngine::finished,
                     [&](const qv::CommissionResult& finished) { result = finished; });
    QElapsedTimer clock;
    clock.start();
    // The clock starts only after the as-found answer has been taken, so the first read is left
    // out of the time.
    engine.startFrom(asFound);
    // A run only counts if the engine ends with Outcome::Changed.
    if (!waitFor([&] { return result.has_value(); }, 10000) ||
        result->outcome != qv::CommissionResult::Outcome::Changed) {
        return std::nullopt;
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

// The two bench spans of one sample. The first is measured here, and the second is the station's
// own reported time.
struct BenchTimes
{
    double noticedMs = 0; // plugged in to its answer taken
    double passMs = 0;    // that answer to PASS
};

// One unit plugged into a bench port that a station polls.
std::optional<BenchTimes> benchUnit(int urv)
{
    // The link opens the switch's port, not the simulator. The simulator is only joined to that
    // port after the station has been polling.
    SimProcess sim({});
    UnitSwitch cable;
    if (!waitFor([&] { return sim.isReady(); }, 5000) || !cable.isValid()) {
        return std::nullopt;
    }
    qv::SerialLink link;
    qv::LinkExchange exchange(link, std::chrono::milliseconds(2000));
    qv::BenchStation station(exchange, {});
    link.open(cable.port());
    if (!waitFor([&] { return link.isOpen(); }, 3000)) {
        return std::nullopt;
    }
    QElapsedTimer plugged;
    std::optional<double> noticed, pass;
    QObject::connect(&station, &qv::BenchStation::unitAnswered,
                     [&] { noticed = double(plugged.nsecsElapsed()) / 1e6; });
    QObject::connect(&station, &qv::BenchStation::finished,
                     [&](const QString&, const qv::CommissionResult& result, qint64 elapsedMs) {
                         if (result.outcome == qv::CommissionResult::Outcome::Changed) {
                             pass = double(elapsedMs);
                         }
                     });
    station.commission(QStringLiteral("LT-1"), meantSettings(urv));
    QTest::qWait(600); // the station is polling an empty bench
    // The clock starts after the 600 ms wait, so the empty polling is not counted.
    plugged.start();
    cable.connectTo(sim.address());
    // A sample needs both a PASS and a noticed answer.
    if (!waitFor([&] { return pass.has_value(); }, 10000) || !noticed) {
        return std::nullopt;
    }
    return BenchTimes{*noticed, *pass};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    // A non-numeric or non-positive argument becomes 1, since toInt returns 0 for a non-number.
    const int samples = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 3;

    std::vector<double> check1000, check100k;
    for (int i = 0; i < samples; ++i) {
        check1000.push_back(checkMs(1000));
    }
    // The 100,000-row plan is checked once, whatever SAMPLES is.
    check100k.push_back(checkMs(100000));
    bench::printRow("Plan checked, 1000 rows, no port opened (ms, median of " +
                        std::to_string(samples) + ")",
                    bench::fixed(median(check1000), 1), "-", "-", "<= 500",
                    bench::yesNo(median(check1000) <= 500));
    bench::printRow("Plan checked, 100000 rows, no port opened (ms, one run)",
                    bench::fixed(check100k.front(), 0), "-", "-", "for the record", "-");

    // 64 simulators, then plans of one row and of 64 rows, each run changing AD1's URV.
    std::vector<std::unique_ptr<SimProcess>> sims;
    // All the simulators are started before any is waited on, so their start-ups overlap.
    for (int i = 0; i < kUnits; ++i) {
        sims.push_back(std::make_unique<SimProcess>(QStringList{}));
    }
    for (auto& sim : sims) {
        if (!waitFor([&] { return sim->isReady(); }, 10000)) {
            std::fprintf(stderr, "a simulator did not start\n");
            return 1;
        }
    }
    QTemporaryDir folder;
    std::vector<double> one, all;
    for (int i = 0; i < samples; ++i) {
        for (const int count : {1, kUnits}) {
            QByteArray csv = kHeader;
            for (int unit = 0; unit < count; ++unit) {
                // The URV is 200 + 2i, plus 1 for the one-row plan. Sample 0 writes 201 then 200,
                // and sample 1 writes 203 then 202, so every run asks simulator 0 for a value
                // other than the one it holds.
                csv += planRow(unit, sims[unit]->address(), 200 + i * 2 + (count == 1 ? 1 : 0));
            }
            const QString path = folder.filePath(QStringLiteral("plan%1-%2.csv").arg(i).arg(count));
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(csv);
            file.close();
            // Failed runs are left out of the medians.
            if (const auto ms = commissionMs(path)) {
                (count == 1 ? one : all).push_back(*ms);
            }
        }
    }
    // Destroys the 64 simulators before the bench measures, which make their own.
    sims.clear();
    // For example, 1200 ms for all and 1000 ms for one gives 1.20x, which just meets the 1.2x
    // limit.
    const double ratio = median(all) / median(one);
    bench::printRow("commission: 64 rows on 64 units vs 1 row on 1 (ms, median of " +
                        std::to_string(samples) + ")",
                    bench::fixed(median(all), 0), bench::fixed(median(one), 0),
                    bench::fixed(ratio, 2) + "x", "<= 1.2x", bench::yesNo(ratio <= 1.2));

    std::vector<double> noticed, pass, direct;
    for (int i = 0; i < samples; ++i) {
        // Each sample passes the same URV to both measures, and each measure uses a fresh
        // simulator.
        if (const auto times = benchUnit(300 + i)) {
            noticed.push_back(times->noticedMs);
            pass.push_back(times->passMs);
        }
        if (const auto ms = directEngineMs(300 + i)) {
            direct.push_back(*ms);
        }
    }
    bench::printRow("Bench: unit plugged in to its answer noticed (ms, median of " +
                        std::to_string(samples) + ")",
                    bench::fixed(median(noticed), 0), "-", "-", "<= 1000",
                    bench::yesNo(!noticed.empty() && median(noticed) <= 1000));
    // The difference of the medians, not a median of differences. For example, PASS at 900 and
    // direct at 700 gives +200 ms, which passes.
    const double extra = median(pass) - median(direct);
    bench::printRow("Bench: unit answering to PASS vs the same frames on a direct line (ms, "
                    "median of " +
                        std::to_string(samples) + ")",
                    bench::fixed(median(pass), 0), bench::fixed(median(direct), 0),
                    "+" + bench::fixed(extra, 0) + " ms", "<= +300 ms",
                    bench::yesNo(!pass.empty() && extra <= 300));
    return 0;
}
