/*
 * Decides, keystroke by keystroke, what the numeric and address fields accept, and maps a letter
 * key pressed with Ctrl to its control character. filterAccepts checks the character set first and
 * the length limit second, and backspace is exempt from the limit.
 */
#include "key_filter.h"

namespace qv {

namespace {

// A typed character other than backspace is refused once the field holds more than this.
constexpr std::size_t kNumericLengthLimit = 4;
constexpr std::size_t kAddressLengthLimit = 5;

bool isDigit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

bool inCharacterSet(FieldFilter filter, char32_t c)
{
    if (c == kBackspace || isDigit(c)) {
        return true;
    }
    return filter == FieldFilter::Numeric && (c == U'.' || c == U'-');
}

std::size_t lengthLimit(FieldFilter filter)
{
    return filter == FieldFilter::Numeric ? kNumericLengthLimit : kAddressLengthLimit;
}

} // namespace

std::optional<char32_t> ctrlLetterCharacter(char32_t key)
{
    if (key >= U'A' && key <= U'Z') {
        // Example: "C" or "c" both give 3.
        return key - U'A' + 1;
    }
    if (key >= U'a' && key <= U'z') {
        return key - U'a' + 1;
    }
    return std::nullopt;
}

bool filterAccepts(FieldFilter filter, char32_t typed, std::size_t currentLength)
{
    if (!inCharacterSet(filter, typed)) {
        return false;
    }
    // The limit applies to the length before insertion, so with the numeric limit of 4 a character
    // is still taken at length 4 and refused at 5.
    return typed == kBackspace || currentLength <= lengthLimit(filter);
}

} // namespace qv
