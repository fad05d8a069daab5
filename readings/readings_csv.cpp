/*
 * Formats readings as CSV lines. Each line has the time in UTC with milliseconds, then an optional
 * port, then the address and three values through csvField, and ends in a newline. The header and
 * both row forms share values(), so their columns stay in the same order.
 */
#include "readings_csv.h"

#include "csv_field.h"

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
    // floor rounds down rather than toward zero, so a time before 1970 falls into the earlier day
    // and the time of day stays non-negative; e.g. -1 ms gives day -1 and 86399999 ms, printed as
    // 1969-12-31T23:59:59.999Z.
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

} // namespace

std::string readingsCsvHeader(bool withPort)
{
    return std::string(withPort ? "time,port,address,UTODV,AD01,AD02"
                                : "time,address,UTODV,AD01,AD02") +
           kLineEnd;
}

namespace {

std::string values(const Reading& reading)
{
    return csvField(reading.address) + ',' + csvField(reading.utodv) + ',' +
           csvField(reading.ad01) + ',' + csvField(reading.ad02) + kLineEnd;
}

} // namespace

std::string readingsCsvRow(const Reading& reading)
{
    return utcTime(reading.time) + ',' + values(reading);
}

std::string readingsCsvRow(const Reading& reading, std::string_view port)
{
    return utcTime(reading.time) + ',' + csvField(port) + ',' + values(reading);
}

} // namespace qv
