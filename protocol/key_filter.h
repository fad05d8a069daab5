#pragma once

#include <cstddef>
#include <optional>

namespace qv {

enum class FieldFilter {
    Numeric, // range and output fields: digits, ".", "-", backspace; up to 5 characters
    Address, // MODBUS address: digits, backspace; up to 6 characters
};

inline constexpr char32_t kBackspace = 8;

// Control characters typed by keys that are no letters: Enter, Escape, and Backspace
// held with Ctrl. None of them passes a filter.
inline constexpr char32_t kEnterCharacter = 13;
inline constexpr char32_t kEscapeCharacter = 27;
inline constexpr char32_t kCtrlBackspaceCharacter = 127;

// The character a letter key types with Ctrl held: the control characters 1 for "A"
// to 26 for "Z", either case. Nothing for any other key.
std::optional<char32_t> ctrlLetterCharacter(char32_t key);

// Whether a typed character may reach a field that holds `currentLength` characters
// (its whole text, selected or not) before the character is inserted.
bool filterAccepts(FieldFilter filter, char32_t typed, std::size_t currentLength);

} // namespace qv
