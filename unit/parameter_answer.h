#pragma once

#include "profile.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace qv {

// The settings a parameter answer holds, as the window shows them after "Read
// Parameters": its extraction applied to the window's initial values. Empty when a
// digit fails to convert or a tag is missing; `problem` then says which.
std::optional<ProfileSettings> settingsFromAnswer(const QByteArray& answer, QString* problem);

} // namespace qv
