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

// What the Communication Test answer must be to identify a unit: one line of 1 to 200
// printable ASCII characters (0x20..0x7E), ended by CR LF or LF, with nothing after it.
// The line without its end and outer blanks; empty when the answer is not such a line,
// `problem` then says why.
std::optional<QString> identificationFromAnswer(const QByteArray& answer, QString* problem);

} // namespace qv
