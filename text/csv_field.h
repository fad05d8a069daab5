#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace qv {

// One field of a comma-separated row as RFC 4180 has it: as it is, or quoted (its quotes
// doubled) when it holds a comma, a quote or a line break, so a row keeps its number of
// fields whatever a value holds.
std::string csvField(std::string_view value);
QString csvField(const QString& value);

} // namespace qv
