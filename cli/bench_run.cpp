/*
 * Commissions a plan's rows that are not yet done, one unit after another on a single port, inside
 * a local event loop. The loop starts by opening the port, and each time it opens, startNext hands
 * the row at `next` to the BenchStation. The station's finished signal records the unit in the
 * register, marks a passing unit done and advances `next`. When the station reports Idle,
 * startNext runs again. Every handler captures runBench's locals by reference (`worst`, `next`,
 * `stopping`, `interrupts`, the session and the station), so they all must stay alive until
 * loop.exec() returns.
 */
#include "bench_run.h"

#include "bench_station.h"
#include "bus_check.h"
#include "commission_job.h"
#include "commission_output.h"
#include "console.h"
#include "done_rows.h"
#include "interrupt_notifier.h"
#include "unit_session.h"
#include "write_register.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

#include <chrono>
#include <memory>
#include <utility>

namespace qv::cli {

namespace {

// How soon the bench's port is opened again: after it could not be opened (an adapter
// unplugged with its unit), and after it failed while open.
constexpr std::chrono::milliseconds kReopenAfterOpenFailure{1000};
constexpr std::chrono::milliseconds kReopenAfterPortFailure{500};

// Whether a unit's result is a pass: as the plan says, read back equal, and answering on
// its bus where it was checked there.
bool passed(const CommissionResult& result)
{
    // A unit whose outcome is Changed but whose bus check failed is a FAIL. A unit with no bus
    // check passes on its outcome alone.
    return (result.outcome == CommissionResult::Outcome::Unchanged ||
            result.outcome == CommissionResult::Outcome::Changed) &&
           (!result.busCheck || result.busCheck->passed);
}

} // namespace

int runBench(const QString& planPath, const QList<PlannedUnit>& units, const QString& port,
             std::chrono::milliseconds timeout, CommissionEngine::Options options, bool json,
             WriteRegister& changes, const QString& modbusPort, int modbusAnswerMs)
{
    // Rows done are read from the register (or, with --no-register, from the file beside
    // the plan); the plan's identity goes into each unit's entries.
    PlanIdentity plan;
    // An empty string means the plan was identified. Any problem ends the run as a usage error
    // before a port is opened.
    if (const QString problem = identifyPlan(planPath, plan); !problem.isEmpty()) {
        printError(problem);
        return exitCode(ExitStatus::UsageError);
    }
    // The source of the rows done depends on the register: with the register off they come from
    // the file beside the plan, otherwise from the plan's entries in the register's store.
    std::unique_ptr<DoneRows> doneRows = changes.isOff()
                                             ? std::make_unique<DoneRows>(planPath)
                                             : std::make_unique<DoneRows>(plan, *changes.store());
    DoneRows& done = *doneRows;
    if (const QString problem = done.load(units); !problem.isEmpty()) {
        printError(problem);
        return exitCode(ExitStatus::UsageError);
    }
    QList<PlannedUnit> todo;
    qsizetype doneBefore = 0;
    for (const PlannedUnit& unit : units) {
        if (done.isDone(unit.tag)) {
            ++doneBefore;
        } else {
            todo << unit;
        }
    }
    const qsizetype total = units.size();
    qsizetype doneNow = doneBefore;
    // Reads `doneNow` each time it is called, so every message shows the count as it stands at
    // that moment.
    const auto progress = [&] { return QStringLiteral("%1 of %2 done").arg(doneNow).arg(total); };
    // Nothing is left to do, so the run ends with Done without opening the port.
    if (todo.isEmpty()) {
        printResult(progress() + QStringLiteral(": nothing left to do (") + done.where() +
                    QStringLiteral(" holds the rows done)"));
        return exitCode(ExitStatus::Done);
    }

    InterruptNotifier interrupt;
    QEventLoop loop;
    UnitSession session(port, timeout);
    BenchStation station(session.exchanger(), options);
    // The units' changes are keyed by their rows in `todo`, which stays as it is.
    const auto unitOf = [&](const QString& tag) -> const PlannedUnit* {
        for (const PlannedUnit& unit : todo) {
            if (unit.tag == tag) {
                return &unit;
            }
        }
        return nullptr;
    };
    const auto rowOf = [&](const QString& tag) -> const void* { return unitOf(tag); };
    const auto changeOf = [&](const QString& tag, const CommissionResult& result) {
        // The unit's Communication Test answer, asked once it answered (see below).
        UnitChange change = benchChange(plan, tag, port, station.identification(), result.asFound);
        if (const PlannedUnit* unit = unitOf(tag)) {
            change.intended = unit->settings;
        }
        return change;
    };
    // With the register off, the unit is neither identified nor given a started entry.
    if (!changes.isOff()) {
        // Each unit's entries name it as commission's do: its Communication Test answer,
        // asked once it answers, before anything is written.
        station.setIdentify(true);
        station.setBeforeFirstFrame(
            [&](const QString& tag, const CommissionResult& sofar, const ProfileSettings& meant) {
                UnitChange change = changeOf(tag, sofar);
                change.intended = meant;
                // An empty reason means the started entry was kept. A non-empty one is returned
                // with its prefix as the reason the unit cannot go on.
                const QString why = changes.begin(rowOf(tag), change);
                return why.isEmpty() ? why
                                     : QStringLiteral("its register entry cannot be kept: ") + why;
            });
    }
    // --readings: each unit that holds what was meant is read once before its result.
    station.setReadingAfter(changes.wantsReadings());
    // The row's own MODBUS port overrides the default. When both are empty, nullptr means the unit
    // has no bus check.
    station.setBusCheck([&](const QString& tag) -> CommissionEngine::AfterVerified {
        for (const PlannedUnit& unit : todo) {
            if (unit.tag == tag) {
                const QString adapter = unit.modbusPort.isEmpty() ? modbusPort : unit.modbusPort;
                return adapter.isEmpty() ? nullptr : busCheckAfter(adapter, modbusAnswerMs);
            }
        }
        return nullptr;
    });
    // Holds the worst status seen so far; each result is folded in with worseOf, and it becomes
    // the exit code.
    ExitStatus worst = ExitStatus::Done;
    qsizetype next = 0;
    bool stopping = false;
    int interrupts = 0;

    // Closing the session and quitting the loop lets loop.exec() return, so runBench returns
    // exitCode(worst).
    const auto finishAll = [&](ExitStatus status) {
        worst = worseOf(worst, status);
        session.close();
        loop.quit();
    };
    // Declared before it is assigned so that startNext's open, the open-failure handler and the
    // portFailed handler can all schedule the same reopen.
    std::function<void()> openPort;
    const auto startNext = [&] {
        // A stop request, or every row handled, ends the run here. Done leaves `worst` as it is.
        if (stopping || next == todo.size()) {
            printResult(progress());
            finishAll(ExitStatus::Done);
            return;
        }
        const PlannedUnit& unit = todo[next];
        printProgress(QStringLiteral("%1 (row %2): connect the unit to %3 (%4)")
                          .arg(unit.tag)
                          .arg(unit.row)
                          .arg(port, progress()));
        // The unit's result arrives later through the station's finished signal.
        station.commission(unit.tag, unit.settings);
    };
    // startNext runs once the port is open, and so it runs again after every reopen.
    openPort = [&] { session.open(startNext); };
    bool openFailedBefore = false;
    session.setFailureHandler([&](ExitStatus, const QString& message) {
        // An adapter unplugged with its unit: open it again until it is back. Said once
        // as an error, so a port named wrongly is seen even without a terminal.
        const QString line = port + QStringLiteral(": ") + message +
                             QStringLiteral("; trying again every second (Ctrl+C stops)");
        // std::exchange returns the previous value, so only the first failure is printed as an
        // error and later retries are printed as progress.
        if (!std::exchange(openFailedBefore, true)) {
            printError(line);
        } else {
            printProgress(line);
        }
        // The timer uses the loop as its context, so a retry cannot fire after the loop is gone.
        QTimer::singleShot(kReopenAfterOpenFailure, &loop, openPort);
    });
    QObject::connect(&station, &BenchStation::portFailed, &loop, [&](const QString& message) {
        printProgress(session.withoutPort(message));
        session.close();
        QTimer::singleShot(kReopenAfterPortFailure, &loop, openPort);
    });
    QObject::connect(&station, &BenchStation::unitAnswered, &loop, [&](const QString& tag) {
        printProgress(tag + QStringLiteral(": the unit answers; commissioning"));
    });
    QObject::connect(
        &station, &BenchStation::finished, &loop,
        [&](const QString& tag, const CommissionResult& result, qint64 elapsedMs) {
            const bool pass = passed(result);
            worst = worseOf(worst, statusOf(result));
            QString registerNote;
            QJsonObject readings;
            // Readings stay empty unless a reading was asked for, and a failed reading is only
            // reported.
            if (station.readingAsked()) {
                noteReading(port, station.reading(), session.withoutPort(station.readingProblem()),
                            readings);
            }
            // A unit that was written already has its started entry, so this records its result
            // entry. An unchanged unit instead gets an "unchanged" entry. If an entry cannot be
            // kept, registerNote is filled in and appended to the result line.
            if (result.written) {
                changes.setReadings(rowOf(tag), readings);
                worst = worseOf(worst, changes.finish(rowOf(tag), port, *result.written,
                                                      statusOf(result), registerNote));
            } else if (result.outcome == CommissionResult::Outcome::Unchanged) {
                UnitChange change = changeOf(tag, result);
                change.readings = readings;
                worst = worseOf(
                    worst, changes.unchanged(rowOf(tag), change, statusOf(result), registerNote));
            }
            // The unit holds what was meant but the register does not show it, so it is not marked
            // done and the whole run stops.
            if (pass && !registerNote.isEmpty()) {
                // As the unit should be, but the register does not say so: not done.
                printError(QStringLiteral("%1: not marked done: its result is not in the "
                                          "register; stopping")
                               .arg(tag));
                stopping = true;
            } else if (pass) {
                // A row that cannot be marked done stops the run as a usage error, and `next`
                // stays on that row.
                if (const QString problem =
                        done.markDone(tag, result.outcome == CommissionResult::Outcome::Changed
                                               ? QStringLiteral("changed")
                                               : QStringLiteral("unchanged"));
                    !problem.isEmpty()) {
                    printError(QStringLiteral("not marked done: ") + problem);
                    worst = worseOf(worst, ExitStatus::UsageError);
                    stopping = true;
                } else {
                    ++doneNow;
                    ++next;
                }
            }
            // The unit's register entries: null with --no-register; each null when not kept.
            QJsonValue registerJson(QJsonValue::Null);
            if (!changes.isOff()) {
                const auto number = [](std::optional<qint64> entry) {
                    return entry ? QJsonValue(*entry) : QJsonValue(QJsonValue::Null);
                };
                const void* row = rowOf(tag);
                // An entry exists only for a unit that was written or found unchanged; a unit that
                // was neither gets null for both entries.
                const bool recorded =
                    result.written || result.outcome == CommissionResult::Outcome::Unchanged;
                registerJson =
                    QJsonObject{{"started", result.written ? number(changes.startedEntry(row))
                                                           : QJsonValue(QJsonValue::Null)},
                                {"result", recorded ? number(changes.resultEntry(row))
                                                    : QJsonValue(QJsonValue::Null)}};
            }
            const QString verdict = pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
            // In JSON mode each unit is one compact JSON object on its own line.
            if (json) {
                printText(QJsonDocument(
                              QJsonObject{{"tag", tag},
                                          {"verdict", verdict},
                                          {"elapsed_ms", elapsedMs},
                                          {"line", resultLine(tag, port, result) + registerNote},
                                          {"register", registerJson}})
                              .toJson(QJsonDocument::Compact) +
                          "\n");
            } else {
                printResult(verdict + QStringLiteral(" ") + resultLine(tag, port, result) +
                            registerNote + QStringLiteral("; ") + progress());
            }
            // After the last unit, or once stopping, the station leaves WaitingForDisconnect
            // straight away instead of asking for a disconnect. When it next reports Idle,
            // startNext sees the end and finishes the run.
            if (next == todo.size() || stopping) {
                // No unit comes after this one: nothing to wait for.
                QTimer::singleShot(0, &loop, [&] {
                    if (station.state() == BenchStation::State::WaitingForDisconnect) {
                        station.next();
                    }
                });
                return;
            }
            printProgress(pass ? QStringLiteral("disconnect the unit")
                               : QStringLiteral("FAIL: disconnect the unit, mend it "
                                                "and connect it again"));
        });
    QObject::connect(&station, &BenchStation::stateChanged, &loop, [&](BenchStation::State state) {
        if (state == BenchStation::State::Idle) {
            // Queued with a zero timeout so that startNext runs after the station has returned
            // from emitting the signal.
            QTimer::singleShot(0, &loop, startNext);
        }
    });
    QObject::connect(&interrupt, &InterruptNotifier::interrupted, &loop, [&] {
        stopping = true;
        ++interrupts;
        // The first Ctrl+C during a unit lets that unit finish. A second one passes true to stop,
        // which stops it before its next frame. Between units, a Ctrl+C marks the run Interrupted
        // and moves the station on.
        if (station.state() == BenchStation::State::Commissioning) {
            printProgress(interrupts > 1 ? QStringLiteral("stopping before the next frame")
                                         : QStringLiteral("stopping after this unit (Ctrl+C "
                                                          "again stops before its next frame)"));
            station.stop(interrupts > 1);
            return;
        }
        worst = worseOf(worst, ExitStatus::Interrupted);
        station.next();
    });
    // Queued so that the first open happens inside loop.exec(), where the session's callbacks and
    // timers can be delivered.
    QTimer::singleShot(0, &loop, openPort);
    loop.exec();
    return exitCode(worst);
}

} // namespace qv::cli
