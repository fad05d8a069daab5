#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qv {

// Finds a key given twice in one object of a JSON text that has already parsed (Qt's
// JSON reader keeps only one of them, silently). Returns the dotted path of the first
// repeat ("settings.parity"), each key as shownKey names it.
std::optional<QString> findDuplicateKey(const QByteArray& json);

} // namespace qv
