#include "readings_csv.h"

#include <chrono>
#include <cstdio>

namespace qv {

namespace {

constexpr char kLineEnd = '\n';

// From the calendar arithmetic of <chrono>, not gmtime: the same on every system, and
// right before 1970 too (Windows' gmtime_s refuses negative times).
std::string utcTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(time);
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss clock{millis - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()),
                  int(clock.subseconds().count()));
    return text;
}

// A field as RFC 4180 has it: quoted, with its quotes doubled, when it holds a comma,
// a quote or a line break.
std::string field(const std::string& value)
{
    if (value.find_first_of(",\"\r\n") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace

std::string readingsCsvHeader()
{
    return std::string("time,address,UTODV,AD01,AD02") + kLineEnd;
}

std::string readingsCsvRow(const Reading& reading)
{
    return utcTime(reading.time) + ',' + field(reading.address) + ',' + field(reading.utodv) + ',' +
           field(reading.ad01) + ',' + field(reading.ad02) + kLineEnd;
}

} // namespace qv
