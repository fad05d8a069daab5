/*
 * Turns a status answer into a Reading and turns its texts into numbers for drawing. statusReading
 * sorts the extracted assignments into the four text slots and counts the slots it fills.
 * readingFromStatusAnswer keeps an answer only when that count reaches four. readingNumber accepts
 * plain fixed-point text and gives NaN otherwise, and the value accessors pass that NaN on.
 */
#include "reading.h"

#include "reply_parser.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qv {

namespace {

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// Only spaces are trimmed, so a tab makes the text fail the character check; text of nothing but
// spaces becomes empty.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

double readingNumber(std::string_view text)
{
    std::string_view number = trimmed(text);
    // from_chars takes no leading "+", so one is dropped after trimming.
    if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
    // Only sign, digit and point characters pass; from_chars must then consume the whole text, so
    // "1.2.3" or "5-" also give NaN.
    if (number.empty() || number.find_first_not_of("-0123456789.") != std::string_view::npos)
        return kNotANumber;
    double value = kNotANumber;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                              std::chars_format::fixed);
    if (error != std::errc{} || end != number.data() + number.size() || !std::isfinite(value))
        return kNotANumber;
    return value;
}

double Reading::utodvValue() const
{
    return readingNumber(utodv);
}

double Reading::ad01Value() const
{
    return readingNumber(ad01);
}

double Reading::ad02Value() const
{
    return readingNumber(ad02);
}

Reading statusReading(std::string_view answer, std::chrono::system_clock::time_point time,
                      bool* complete)
{
    Reading reading{time, {}, {}, {}, {}};
    int found = 0;
    for (const Assignment& assignment : extractStatus(answer).assignments) {
        const auto* text = std::get_if<std::string>(&assignment.value);
        // Assignments whose value is not text are skipped and do not count toward completeness.
        if (text == nullptr)
            continue;
        std::string* slot = nullptr;
        switch (assignment.target) {
        case Target::Station:
            slot = &reading.address;
            break;
        // The slot names differ from the targets: AD1XS holds the output value, AD2XS the first AD
        // reading and AD3XS the second.
        case Target::AD1XS:
            slot = &reading.utodv;
            break;
        case Target::AD2XS:
            slot = &reading.ad01;
            break;
        case Target::AD3XS:
            slot = &reading.ad02;
            break;
        // Any other target in the answer is ignored and not counted.
        default:
            break;
        }
        if (slot != nullptr) {
            *slot = *text;
            ++found;
        }
    }
    if (complete != nullptr)
        *complete = found == 4;
    return reading;
}

std::optional<Reading> readingFromStatusAnswer(std::string_view answer,
                                               std::chrono::system_clock::time_point time)
{
    bool complete = false;
    Reading reading = statusReading(answer, time, &complete);
    if (!complete)
        return std::nullopt;
    return reading;
}

} // namespace qv
