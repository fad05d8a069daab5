// apply and commission: the options, the checks made before anything is sent, and the
// units run side by side as descriptors allow. The bench (one port, units one after
// another) is bench_run.cpp.

#include "commission_command.h"

#include "bench_run.h"
#include "bus_check.h"
#include "cli_options.h"
#include "commission_job.h"
#include "commission_output.h"
#include "console.h"
#include "descriptor_budget.h"
#include "interrupt_notifier.h"
#include "job_queue.h"
#include "plan_check.h"
#include "plan_lock.h"
#include "safe_file.h"
#include "trace_file.h"
#include "unit_session.h"
#include "unit_values.h"
#include "write_register.h"

#include <QCommandLineParser>
#include <QSet>

#include <memory>
#include <vector>

namespace qv::cli {

namespace {

// Repeatable under apply; each value becomes one job.
const QCommandLineOption kPort(QStringLiteral("port"), QStringLiteral("A unit's port."),
                               QStringLiteral("P"));
// The default is kCommandAnswerTimeout's count, read as milliseconds; parse refuses values that
// are not whole numbers or are below 1.
const QCommandLineOption kTimeout(QStringLiteral("timeout"), QStringLiteral("Answer time-out."),
                                  QStringLiteral("MS"),
                                  QString::number(kCommandAnswerTimeout.count()));
const QCommandLineOption kTrace(QStringLiteral("trace"), QStringLiteral("Traffic into FILE."),
                                QStringLiteral("FILE"));
const QCommandLineOption kAll(QStringLiteral("all"),
                              QStringLiteral("Send all seven frames, not just those that differ."));
// Besides sending no write, a dry run skips the register, the plan lock and every MODBUS check.
const QCommandLineOption kDryRun(QStringLiteral("dry-run"),
                                 QStringLiteral("Read and show what would change; send no write."));
const QCommandLineOption kJson(QStringLiteral("json"), QStringLiteral("Print JSON."));
// Offered by apply only; settingProblems decides with it whether address 0 counts as a problem.
const QCommandLineOption kBroadcast(QStringLiteral("allow-broadcast-address"),
                                    QStringLiteral("Let the profile give address 0."));
// Repeatable; commission refuses every value that names no row of the plan.
const QCommandLineOption kOnly(QStringLiteral("only"), QStringLiteral("Only the row TAG."),
                               QStringLiteral("TAG"));
// With --bench, rows are not resolved to ports here, and the whole selection goes to runBench
// instead of the queue.
const QCommandLineOption kBench(QStringLiteral("bench"),
                                QStringLiteral("One port, units connected one after another."),
                                QStringLiteral("PORT"));
// A row's own modbus_port takes the place of this one for that row.
const QCommandLineOption
    kModbusPort(QStringLiteral("modbus-port"),
                QStringLiteral("The RS-485 adapter through which each unit is checked on its bus."),
                QStringLiteral("PORT"));
// Kept as text with a default of 20; both verbs check it even when no adapter is given.
const QCommandLineOption kModbusAnswerMs(
    QStringLiteral("modbus-answer-ms"),
    QStringLiteral("What a unit takes to answer on its bus beyond the frame's silent interval."),
    QStringLiteral("MS"), QStringLiteral("20"));

// --modbus-answer-ms as apply and commission take it: refused as a usage error when it
// is not a whole number from 1 to 10000.
int checkedBusAnswerMs(const QCommandLineParser& parser)
{
    // busAnswerMs answers a negative number for text it refuses; that is the only case treated as
    // an error here.
    const int answerMs = busAnswerMs(parser.value(kModbusAnswerMs));
    if (answerMs < 0) {
        throw UsageError(QStringLiteral("--modbus-answer-ms takes a whole number from 1 to "
                                        "10000, not \"%1\"")
                             .arg(parser.value(kModbusAnswerMs))
                             .toStdString());
    }
    return answerMs;
}
// runCommissionVerbs answers --help and -h before parsing, so here the option only lets the parser
// accept them.
const QCommandLineOption kHelp({QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("This text."));

// What parse hands both verbs: the one positional file and the shared options, already checked.
struct Common
{
    QString file; // the profile or the plan
    // parse overwrites this with the checked --timeout value.
    std::chrono::milliseconds timeout = kCommandAnswerTimeout;
    QString trace;
    // Carries allFrames and dryRun, which parse refuses together.
    CommissionEngine::Options options;
    bool json = false;
    // Read by registerChoice; openRegister passes it to WriteRegister::open.
    RegisterChoice changes;
};

// Parses the options shared by both verbs plus `extra` (and --tag with `withTag`); throws
// UsageError.
Common parse(QCommandLineParser& parser, const QStringList& arguments,
             const QList<QCommandLineOption>& extra, const char* fileName, bool withTag)
{
    // Lets a single dash carry a long option, so -timeout 500 reads as --timeout 500.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({kHelp, kTimeout, kTrace, kAll, kDryRun, kJson});
    parser.addOptions(registerOptions(withTag));
    parser.addOptions(extra);
    // A program name is put first because QCommandLineParser::parse skips the first element; the
    // verb then becomes the first positional argument.
    if (!parser.parse(QStringList{QStringLiteral("qv418k-cli")} + arguments)) {
        QString text = parser.errorText();
        // Rewords the parser's message in the tool's style: first letter lowered, one trailing
        // period dropped.
        text[0] = text[0].toLower();
        throw UsageError(text.chopped(text.endsWith(u'.') ? 1 : 0).toStdString());
    }
    QStringList positional = parser.positionalArguments();
    // Drops the verb: for apply prof.json --port COM3 the positional list is apply, prof.json, and
    // prof.json alone remains.
    positional.removeFirst();
    // Exactly one file: none names what is required, and more names the first extra one, so a.json
    // b.json reports unexpected argument "b.json".
    if (positional.size() != 1) {
        throw UsageError(
            positional.isEmpty()
                ? QStringLiteral("a %1 is required").arg(fileName).toStdString()
                : QStringLiteral("unexpected argument \"%1\"").arg(positional.at(1)).toStdString());
    }
    Common common;
    common.file = positional.first();
    bool ok = false;
    // An empty or non-numeric value leaves ok false; zero and negative numbers are refused by the
    // same message.
    const int timeout = parser.value(kTimeout).toInt(&ok);
    if (!ok || timeout < 1) {
        throw UsageError(QStringLiteral("--timeout takes a whole number from 1, not \"%1\"")
                             .arg(parser.value(kTimeout))
                             .toStdString());
    }
    common.timeout = std::chrono::milliseconds(timeout);
    common.trace = parser.value(kTrace);
    // isSet tells --trace given with an empty value from no --trace, since both leave the value
    // empty.
    if (parser.isSet(kTrace) && common.trace.isEmpty()) {
        throw UsageError("--trace is empty");
    }
    common.options.allFrames = parser.isSet(kAll);
    common.options.dryRun = parser.isSet(kDryRun);
    common.json = parser.isSet(kJson);
    // --all sends every frame while --dry-run sends none, so the pair is refused before any file
    // or port is touched.
    if (common.options.allFrames && common.options.dryRun) {
        throw UsageError("--all and --dry-run exclude each other");
    }
    common.changes = registerChoice(parser, withTag);
    return common;
}

// No change without its record: the register is opened before any port (a dry run
// sends no write and records nothing). False, the reason said, when it cannot be.
bool openRegister(WriteRegister& changes, const Common& common)
{
    // A dry run leaves the register unopened; the jobs are still given it through setRegister.
    if (common.options.dryRun) {
        return true;
    }
    // open answers empty on success; no job exists yet, so nothing has been sent.
    if (const QString problem = changes.open(common.changes); !problem.isEmpty()) {
        printError(problem);
        printError(QStringLiteral("nothing was sent (--no-register writes without a register)"));
        return false;
    }
    return true;
}

// Runs the jobs, as many at once as descriptors allow, then prints their lines (or the
// JSON) and the summary; returns the worst status.
int runJobs(const std::vector<std::unique_ptr<CommissionJob>>& jobs, const Common& common,
            const WriteRegister& changes)
{
    // The trace file is made before any job runs, so one that cannot be made ends the command with
    // a usage status and no unit touched.
    std::unique_ptr<TraceFile> trace;
    if (!common.trace.isEmpty()) {
        try {
            trace = std::make_unique<TraceFile>(common.trace);
        } catch (const FileError& error) {
            printError(QString::fromStdString(error.what()));
            return exitCode(ExitStatus::UsageError);
        }
        // Each session's link is attached before the run, so all units' traffic lands in the one
        // file from the start.
        for (const auto& job : jobs) {
            trace->attach(job->session().link());
        }
    }
    // unitsAtOnce sets how many jobs run at the same time; the results below are read only after
    // this returns.
    runQueued(jobs, unitsAtOnce());

    // Lines follow the order the jobs were made, not the order they finished.
    ExitStatus worst = ExitStatus::Done;
    QList<const CommissionJob*> done;
    for (const auto& job : jobs) {
        worst = worseOf(worst, job->status());
        done << job.get();
        if (!common.json) {
            printResult(unitLine(*job));
        }
    }
    if (trace) {
        // A trace that cannot be written lifts the status to at least UsageError, but every unit's
        // result is still printed.
        if (const QString failure = trace->finish(); !failure.isEmpty()) {
            printError(QStringLiteral("trace not written: ") + failure);
            worst = worseOf(worst, ExitStatus::UsageError);
        }
    }
    // --json replaces the per-unit lines with one document; otherwise a summary follows only for
    // more than one unit.
    if (common.json) {
        printText(resultsJson(done, worst));
    } else if (jobs.size() > 1) {
        printResult(summaryLine(done));
    }
    // Printed after the results, so it is the last line on the error stream.
    if (changes.isOff() && !common.options.dryRun) {
        printError(QStringLiteral("no register kept (--no-register)"));
    }
    return exitCode(worst);
}

// One profile for every --port; each check comes before the register is opened and before any port
// is used.
int runApply(const QStringList& arguments)
{
    QCommandLineParser parser;
    Common common = parse(parser, arguments, {kPort, kBroadcast, kModbusPort, kModbusAnswerMs},
                          "profile FILE", true);
    // The answer time is checked even without --modbus-port, so a bad value is refused either way.
    const QString modbusPort = parser.value(kModbusPort);
    const int answerMs = checkedBusAnswerMs(parser);
    if (!modbusPort.isEmpty()) {
        if (const QString problem = busPortProblem(modbusPort); !problem.isEmpty()) {
            throw UsageError(("--modbus-port " + problem).toStdString());
        }
    }
    // Ports are compared after portToOpen, so two spellings it turns into the same port count as
    // given twice; its own UsageError reaches runCommissionVerbs.
    QStringList ports;
    for (const QString& port : parser.values(kPort)) {
        const QString opened = portToOpen(port);
        if (ports.contains(opened)) {
            throw UsageError(QStringLiteral("--port %1 is given twice").arg(port).toStdString());
        }
        ports << opened;
    }
    if (ports.isEmpty()) {
        throw UsageError("--port is required");
    }
    // A profile that cannot be loaded is reported and ends the command with a usage status rather
    // than an exception.
    Profile profile;
    try {
        profile = loadProfile(common.file);
    } catch (const ProfileError& error) {
        printError(QString::fromStdString(error.what()));
        return exitCode(ExitStatus::UsageError);
    }
    // Every setting problem is printed before giving up, its column renamed through settingPath
    // and prefixed with the profile file.
    const QList<PlanProblem> problems = settingProblems(profile.settings, parser.isSet(kBroadcast));
    for (PlanProblem problem : problems) {
        problem.column = settingPath(problem.column);
        printError(common.file + QStringLiteral(": ") + problem.line());
    }
    if (!problems.isEmpty()) {
        printError(QStringLiteral("nothing was sent"));
        return exitCode(ExitStatus::UsageError);
    }
    // Shown only when more than one unit may be written; a dry run writes no address.
    if (ports.size() > 1 && !common.options.dryRun) {
        // One profile gives every unit one address: fine on buses of their own, a clash
        // on a shared one, which only the operator knows.
        printError(QStringLiteral("note: all %1 units get MODBUS address %2; units that share "
                                  "a bus need addresses of their own (a plan gives each its own)")
                       .arg(ports.size())
                       .arg(addressNumber(profile.settings.address)));
    }
    // Opened before any job, so a register that cannot be kept stops the command with
    // RegisterError before any port is opened.
    WriteRegister changes;
    if (!openRegister(changes, common)) {
        return exitCode(ExitStatus::RegisterError);
    }
    // One notifier is shared by all jobs, so one interrupt reaches every unit.
    InterruptNotifier interrupt;
    std::vector<std::unique_ptr<CommissionJob>> jobs;
    // The job's tag is empty, so its line names only the port.
    for (const QString& port : ports) {
        jobs.push_back(std::make_unique<CommissionJob>(
            QString(), port, common.timeout, profile.settings, common.options, interrupt));
        jobs.back()->setRegister(changes, QStringLiteral("apply"));
        // No bus check on a dry run, since the unit is left as found.
        if (!modbusPort.isEmpty() && !common.options.dryRun) {
            jobs.back()->setBusCheck(busCheckAfter(modbusPort, answerMs));
        }
    }
    return runJobs(jobs, common, changes);
}

// Each row of the plan carries its own settings, port and modbus_port; every problem of the
// selected rows is gathered and shown before anything is sent.
int runCommission(const QStringList& arguments)
{
    QCommandLineParser parser;
    const Common common =
        parse(parser, arguments, {kOnly, kBench, kModbusPort, kModbusAnswerMs}, "plan FILE", false);
    const QString modbusPort = parser.value(kModbusPort);
    const int answerMs = checkedBusAnswerMs(parser);
    CheckedPlan checked;
    try {
        // checkPlan returns units and problems together; the problems are printed only after the
        // port checks below add to them.
        checked = checkPlan(loadPlan(common.file));
    } catch (const PlanError& error) {
        printError(QString::fromStdString(error.what()));
        return exitCode(ExitStatus::UsageError);
    }
    // --only: the rows named, every unknown tag named at once.
    const QStringList only = parser.values(kOnly);
    // All tags are collected first so every unknown --only value is named at once: --only A --only
    // X --only Y, with no X or Y in the plan, gives no row has the tag X, Y.
    QSet<QString> known;
    for (const PlannedUnit& unit : checked.units) {
        known.insert(unit.tag);
    }
    QStringList unknown;
    for (const QString& tag : only) {
        if (!known.contains(tag)) {
            unknown << tag;
        }
    }
    if (!unknown.isEmpty()) {
        throw UsageError(QStringLiteral("--only: no row has the tag %1")
                             .arg(unknown.join(QStringLiteral(", ")))
                             .toStdString());
    }
    // Without --only every row is kept; with it only the named rows, in plan order.
    QList<PlannedUnit> units;
    for (const PlannedUnit& unit : checked.units) {
        if (only.isEmpty() || only.contains(unit.tag)) {
            units << unit;
        }
    }
    // Ports the tool cannot open are problems of their rows too.
    const bool bench = parser.isSet(kBench);
    // A bad --modbus-port is a usage error of the whole command, while a bad row modbus_port
    // becomes a problem of that row.
    if (!modbusPort.isEmpty()) {
        if (const QString problem = busPortProblem(modbusPort); !problem.isEmpty()) {
            throw UsageError(("--modbus-port " + problem).toStdString());
        }
    }
    for (const PlannedUnit& unit : std::as_const(units)) {
        if (unit.modbusPort.isEmpty()) {
            continue;
        }
        if (const QString problem = busPortProblem(unit.modbusPort); !problem.isEmpty()) {
            checked.problems.append({unit.row, unit.tag, QStringLiteral("modbus_port"), problem});
        }
    }
    // Ports are resolved only off the bench; portToOpen's UsageError is caught as a port problem
    // of its row, so all bad rows are listed together.
    for (PlannedUnit& unit : units) {
        if (unit.port.isEmpty() || bench) {
            continue;
        }
        try {
            unit.port = portToOpen(unit.port);
        } catch (const UsageError& error) {
            checked.problems.append(
                {unit.row, unit.tag, QStringLiteral("port"), QString::fromStdString(error.what())});
        }
    }
    // Any problem stops the command with nothing sent; the closing line counts them, e.g.
    // plan.csv: 2 problems; nothing was sent.
    if (!checked.problems.isEmpty()) {
        for (const PlanProblem& problem : checked.problems) {
            printError(common.file + QStringLiteral(": ") + problem.line());
        }
        printError(QStringLiteral("%1: %2 problem%3; nothing was sent")
                       .arg(common.file)
                       .arg(checked.problems.size())
                       .arg(checked.problems.size() == 1 ? QString() : QStringLiteral("s")));
        return exitCode(ExitStatus::UsageError);
    }
    // Taken only when writes may be sent; a dry run builds the lock but never calls take.
    PlanLock lock(common.file);
    if (!common.options.dryRun) {
        if (const QString problem = lock.take(); !problem.isEmpty()) {
            printError(problem);
            return exitCode(ExitStatus::UsageError);
        }
    }
    // Resolved after the lock and before the register; a UsageError from portToOpen here is
    // reported by runCommissionVerbs.
    const QString benchPort = bench ? portToOpen(parser.value(kBench)) : QString();
    WriteRegister changes;
    if (!openRegister(changes, common)) {
        return exitCode(ExitStatus::RegisterError);
    }
    // The bench gets every selected row, with or without a port, and an empty adapter on a dry
    // run.
    if (bench) {
        return runBench(common.file, units, benchPort, common.timeout, common.options, common.json,
                        changes, common.options.dryRun ? QString() : modbusPort, answerMs);
    }
    InterruptNotifier interrupt;
    std::vector<std::unique_ptr<CommissionJob>> jobs;
    qsizetype withoutPort = 0;
    // Rows without a port are counted and skipped here.
    for (const PlannedUnit& unit : units) {
        if (unit.port.isEmpty()) {
            ++withoutPort;
            continue;
        }
        jobs.push_back(std::make_unique<CommissionJob>(unit.tag, unit.port, common.timeout,
                                                       unit.settings, common.options, interrupt));
        jobs.back()->setRow(unit.row);
        jobs.back()->setRegister(changes, QStringLiteral("commission"));
        // A row's own adapter wins over --modbus-port; with neither, or on a dry run, there is no
        // bus check.
        const QString adapter = unit.modbusPort.isEmpty() ? modbusPort : unit.modbusPort;
        if (!adapter.isEmpty() && !common.options.dryRun) {
            jobs.back()->setBusCheck(busCheckAfter(adapter, answerMs));
        }
    }
    // Printed before the empty check, so a plan with no ports at all prints this line and the
    // next.
    if (withoutPort > 0) {
        printError(QStringLiteral("%1 row%2 without a port left for a bench (--bench PORT)")
                       .arg(withoutPort)
                       .arg(withoutPort == 1 ? QString() : QStringLiteral("s")));
    }
    if (jobs.empty()) {
        printError(QStringLiteral("no row has a port: nothing to do"));
        return exitCode(ExitStatus::UsageError);
    }
    return runJobs(jobs, common, changes);
}

} // namespace

// Any UsageError thrown while parsing or checking ends here as the usage status.
int runCommissionVerbs(const QStringList& arguments)
{
    // -1 tells the caller the arguments belong to another verb.
    if (arguments.isEmpty() || (arguments.first() != QLatin1String("apply") &&
                                arguments.first() != QLatin1String("commission"))) {
        return -1;
    }
    // --help or -h anywhere prints the help text without parsing, so no other argument is checked.
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        printText(helpText().toUtf8());
        return exitCode(ExitStatus::Done);
    }
    try {
        return arguments.first() == QLatin1String("apply") ? runApply(arguments)
                                                           : runCommission(arguments);
    } catch (const UsageError& error) {
        printError(QString::fromStdString(error.what()));
        return exitCode(ExitStatus::UsageError);
    }
}

} // namespace qv::cli
