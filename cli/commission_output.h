#pragma once

#include "commission_engine.h"
#include "exit_status.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace qv::cli {

class CommissionJob;

// What `apply` and `commission` print: one line per unit, a summary of counts, and the
// same as JSON (packaging/qv418k-cli.1 documents both).

// "LT-101 on /dev/ttyUSB3: changed and verified: address 001 -> 5, ad1_urv 100.0 -> 250
// (confirmed: ...; refused: none; ...)"; without a tag, the port alone leads.
QString unitLine(const CommissionJob& job);
QString resultLine(const QString& tag, const QString& port, const CommissionResult& result);
// "8 units: 3 changed and verified, 4 unchanged, 1 failed (see its line above)".
QString summaryLine(const QList<const CommissionJob*>& jobs);
// One unit as JSON: tag, row, port, outcome, changed, exit_status, as_found, as_left,
// to_change, still_different, the four sets, each frame with its answer, error, register
// ({started, result} entry numbers, each null when not kept; null without a register).
QJsonObject unitJson(const CommissionJob& job);
// {"changed", "exit_status", "summary": {outcome: count}, "units": [...]}
QByteArray resultsJson(const QList<const CommissionJob*>& jobs, ExitStatus status);

// "address 001 -> 5" for each setting that is to change.
QString changesText(const QList<SettingDifference>& differences);

} // namespace qv::cli
