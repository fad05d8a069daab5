#pragma once

#include "profile.h"

#include <QString>
#include <QStringList>

namespace qv::cli {

// What `write` checks before a frame is sent, beyond the profile's own rules: address 0
// (the broadcast address, which every unit on a bus acts on) only when allowed, and two
// ports that are one device (a symbolic link and its target: one unit written twice at
// once). Whether several units given one address will share a bus only the operator
// knows; `commission` with a plan's `bus` column checks that. Prints every problem;
// false when any.
bool checkBeforeWrite(const ProfileSettings& settings, const QString& file,
                      const QStringList& ports, bool allowBroadcast);

} // namespace qv::cli
