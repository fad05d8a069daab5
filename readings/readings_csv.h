#pragma once

#include "reading.h"

#include <string>
#include <string_view>

namespace qv {

// Readings as comma-separated values, in the form `qv418k-cli monitor` prints them: one
// line per reading, time (UTC, ISO 8601 with milliseconds), address, UTODV, AD01, AD02.
// Values are the instrument's text; one that holds a comma, a quote or a line break is
// quoted as RFC 4180 has it.
// With `withPort`, a port column follows the time (the command line's rows when it
// polls several units); the row then takes the port's name.
std::string readingsCsvHeader(bool withPort = false);
std::string readingsCsvRow(const Reading& reading);
std::string readingsCsvRow(const Reading& reading, std::string_view port);

} // namespace qv
