#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace qv {

// A commissioning plan: one row per unit, read from CSV (a spreadsheet's export) or
// JSON. docs/plan-format.md describes both. Reading takes the file apart and refuses
// what is no plan (unknown columns, a missing tag column, too many rows); whether the
// rows can be sent is plan_check.h's business.

inline constexpr char kPlanFormat[] = "qv418k-plan";
inline constexpr int kPlanVersion = 1;
// Far more units than any plant has on one plan, and still read in a few seconds.
inline constexpr int kMaxPlanRows = 100000;
inline constexpr qint64 kMaxPlanBytes = 32 * 1024 * 1024;

// The plan's own columns; every other column is a setting by its profile key.
inline constexpr char kTagColumn[] = "tag";
inline constexpr char kPortColumn[] = "port";
inline constexpr char kProfileColumn[] = "profile";
inline constexpr char kBusColumn[] = "bus";
// The RS-485 adapter through which the unit is checked on its bus once written.
inline constexpr char kModbusPortColumn[] = "modbus_port";
// "yes" lets the row give the unit address 0 (Modbus broadcast); refused otherwise.
inline constexpr char kBroadcastColumn[] = "allow_broadcast_address";

struct PlanRow
{
    int number = 0; // as the plan's problems name it: 1 for the first unit
    QString tag;
    QString port;    // empty: a bench row, or a row the plan does not place on a port
    QString profile; // the base profile as written in the plan (relative to the plan)
    QString bus;
    QString modbusPort; // empty: no check on the bus
    bool allowBroadcast = false;
    QString broadcastText;            // the cell as written, checked with the row
    QMap<QString, QString> overrides; // profile key -> value, only cells that hold text
};

struct Plan
{
    QString path; // as given; names the plan in messages
    QList<PlanRow> rows;
};

// Why a file is no plan; what() is one line: "<path>: <where>: <why>".
class PlanError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reads the plan through the safe-file reader (regular files only, size-limited). JSON
// when the first character other than a byte-order mark or a blank is "{", else CSV.
// Throws PlanError.
Plan loadPlan(const QString& path);
// The same from bytes; `path` names them in messages and is the folder base profiles are
// taken from.
Plan parsePlan(const QByteArray& bytes, const QString& path);

// The columns a plan may have, in the order the manual lists them.
QStringList planColumns();

} // namespace qv
