#pragma once

#include <QStringList>

namespace qv::cli {

// `apply PROFILE --port P...` and `commission PLAN [--bench PORT]`: units brought to the
// settings they should have, writing only what differs. `arguments` without the program
// name, the verb first. Returns the exit status, or -1 when the verb is neither.
int runCommissionVerbs(const QStringList& arguments);

} // namespace qv::cli
