#pragma once

#include <QString>

namespace qv {

// Whether the instrument takes a setting's text, beyond what the window lets an operator
// type: range values are numbers from -99.9 to 999.9 (the unit keeps tenths and shows
// five characters: "100.0", "-01.5"), the 4 mA and 20 mA values numbers from -9.99 to
// 99.99 ("04.00"), the address 0 to 247 and fine-tuning 0 to 999. A value the unit
// would refuse is found here, before anything is sent, instead of by the unit
// mid-write. Item texts (baud rate, parity, output variable) are the profile's checks.
//
// Empty when the unit takes `value` for the setting with this profile key, else why not
// (without the key or the value: "not a number", "beyond what the unit takes ...").
QString unitValueProblem(const QString& key, const QString& value);

// The address as a number when it is one the window converts, else -1.
int addressNumber(const QString& value);

} // namespace qv
