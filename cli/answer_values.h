#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qv::cli {

// settingsFromAnswer() lives with the write engine (parameter_answer.h).

// What the Communication Test answer must be to identify a unit: one line of 1 to 200
// printable ASCII characters (0x20..0x7E), ended by CR LF or LF, with nothing after it.
// The line without its end and outer blanks; empty when the answer is not such a line,
// `problem` then says why.
std::optional<QString> identificationFromAnswer(const QByteArray& answer, QString* problem);

} // namespace qv::cli
