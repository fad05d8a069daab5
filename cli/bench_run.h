#pragma once

#include "commission_engine.h"
#include "plan_check.h"

#include <QList>
#include <QString>

#include <chrono>

namespace qv::cli {

class WriteRegister;

// `commission PLAN --bench PORT`: the plan's rows not yet done, one unit after another on
// one port: waits for each unit to answer, commissions it, prints PASS or FAIL with the
// reason and "12 of 50 done", then waits until it is disconnected. Rows done are those
// the register holds a passing entry of for this plan (DoneRows; with --no-register, the
// file beside the plan). Ctrl+C stops between units (a second Ctrl+C stops the unit under way
// before its next frame). Each unit's change is recorded in `changes` (already open, or
// off) as a plan row's: its started entry before the first frame (not kept: nothing is
// sent to it, FAIL, status 7), its result entry after, or an entry "unchanged" when
// nothing was to be sent (not kept: NOT RECORDED, status 7, not done, the bench stops).
// A unit with a MODBUS port (its row's, else `modbusPort`) is checked on its bus once it
// holds what was meant; a failed check is a FAIL. Returns the exit status: 0 when every
// unit passed.
int runBench(const QString& planPath, const QList<PlannedUnit>& units, const QString& port,
             std::chrono::milliseconds timeout, CommissionEngine::Options options, bool json,
             WriteRegister& changes, const QString& modbusPort = {}, int modbusAnswerMs = 20);

} // namespace qv::cli
