#pragma once

#include "plan_file.h"
#include "profile.h"

#include <QList>
#include <QString>

namespace qv {

// A plan checked before anything is sent: every row's settings resolved (its base
// profile, then its own cells) and every problem found, all at once, each naming the
// row, the tag and the column.

// The longest tag a plan takes: a loop's name as on its label, and part of file names.
inline constexpr int kMaxTagLength = 100;

struct PlannedUnit
{
    int row = 0;
    QString tag;
    QString port;
    QString bus;
    ProfileSettings settings; // all 14, as they are to be on the unit
    QString modbusPort;       // the adapter the unit is checked through on its bus; empty: none
};

struct PlanProblem
{
    int row = 0;
    QString tag;    // as the row gives it (may be empty)
    QString column; // empty for the row as a whole
    QString message;

    // "row 7 (LT-107): address 5 is also row 3's (LT-103) on bus north",
    // "row 4 (LT-104): ad1_urv = \"0-250\": not a number (...)".
    QString line() const;
};

struct CheckedPlan
{
    QList<PlannedUnit> units; // every row, in plan order; usable only without problems
    QList<PlanProblem> problems;
};

// Checks every row: the tag (present, unique regardless of case, at most kMaxTagLength
// characters, no control characters), the port (unique), the base profile (read through
// the safe-file reader, relative to the plan's folder), each of the 14 settings (given
// by the base or the row; the window's rules and the values the unit takes; the address
// 1..247, 0 only on a row that allows the broadcast address), and each bus (no address
// twice, one baud rate and one parity).
CheckedPlan checkPlan(const Plan& plan);

// The same per-setting checks for one profile's settings (what `apply` and `write`
// send): the unit's values, and address 0 unless `allowBroadcast`. Problems carry no row.
QList<PlanProblem> settingProblems(const ProfileSettings& settings, bool allowBroadcast);

// A tag or port as a message shows it: control characters escaped, long ones cut.
QString shownText(const QString& text, int limit = 40);

} // namespace qv
