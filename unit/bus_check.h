#pragma once

#include "commission_engine.h"

#include <QString>

namespace qv {

// The MODBUS check run on a unit once it holds what was meant (the command line's apply,
// commission and bench, the Commission window): one request through the RS-485 adapter at
// `modbusPort` to the address, baud rate and parity the unit now holds. The check runs on a thread
// of its own, one check at a time per adapter (units of one bus share it), and reports on the
// engine's thread. The unit is given `answerMs` to answer beyond the request's wire time and silent
// interval. `modbusPort` is checked with busPortProblem() first.
CommissionEngine::AfterVerified busCheckAfter(const QString& modbusPort, int answerMs);

// --modbus-answer-ms's value in ms (1..10000); -1 when it is none.
int busAnswerMs(const QString& value);

// Why `modbusPort` cannot be used for the check (a device server, a name that is no
// port, a build without the MODBUS side); empty when it can.
QString busPortProblem(const QString& modbusPort);

// The unit's bus settings as the check takes them, from the settings it holds; what is
// wrong with them otherwise ("address 0 is the broadcast address: no unit answers it").
struct BusSettings
{
    int address = 0;
    int baud = 0;
    QString parity;
    QString problem;
};
BusSettings busSettingsOf(const ProfileSettings& held);

} // namespace qv
