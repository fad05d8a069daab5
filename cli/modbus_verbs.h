#pragma once

#include <QStringList>

namespace qv::cli {

// `qv418k-cli modbus check|scan ...`: the RS-485 side of units, through an RS-485 adapter.
bool isModbusVerb(const QStringList& arguments);
// `arguments` after "modbus"; returns the exit status.
int runModbus(const QStringList& arguments);

} // namespace qv::cli
