/*
 * Checks, row by row, which typed characters the numeric and address field filters let through,
 * given how many characters the field already holds. It also checks which control characters Ctrl
 * with a letter produces. Each KeyRow feeds one filterAccepts call through the KeyFilter fixture.
 * CtrlKey rows first check ctrlLetterCharacter and then feed its result back to both filters. A
 * final sweep over every Unicode code point pins the accepted set to digits and backspace, plus
 * point and minus for the numeric filter only.
 */
#include "key_filter.h"

#include "row_name.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>

namespace {

using qv::FieldFilter;
using qv::filterAccepts;
using qv::kBackspace;

// One filterAccepts call and the answer it must give.
struct KeyRow
{
    const char* name;
    FieldFilter filter;
    char32_t typed;
    // Characters already in the field before the key: the numeric filter refuses all but backspace
    // from 5 on, the address filter from 6 on.
    std::size_t currentLength;
    bool accepted;
};

class KeyFilter : public testing::TestWithParam<KeyRow>
{
};

TEST_P(KeyFilter, LetsThroughOrSwallowsTheCharacter)
{
    const KeyRow& row = GetParam();
    EXPECT_EQ(filterAccepts(row.filter, row.typed, row.currentLength), row.accepted);
}

constexpr FieldFilter kNumeric = FieldFilter::Numeric;
constexpr FieldFilter kAddress = FieldFilter::Address;

// Each row types one character into an empty field. 0x130 has low byte 0x30, the same as U'0', so
// it fails only a filter that looks at the low byte alone. The full-width and Arabic-Indic digits
// show that only ASCII 0 to 9 count as digits.
INSTANTIATE_TEST_SUITE_P(
    NumericCharacters, KeyFilter,
    testing::Values(KeyRow{"AcceptsZero", kNumeric, U'0', 0, true},
                    KeyRow{"AcceptsNine", kNumeric, U'9', 0, true},
                    KeyRow{"AcceptsPoint", kNumeric, U'.', 0, true},
                    KeyRow{"AcceptsMinus", kNumeric, U'-', 0, true},
                    KeyRow{"AcceptsBackspace", kNumeric, kBackspace, 0, true},
                    KeyRow{"RefusesLetter", kNumeric, U'a', 0, false},
                    KeyRow{"RefusesExponent", kNumeric, U'e', 0, false},
                    KeyRow{"RefusesPlus", kNumeric, U'+', 0, false},
                    KeyRow{"RefusesBlank", kNumeric, U' ', 0, false},
                    KeyRow{"RefusesComma", kNumeric, U',', 0, false},
                    KeyRow{"RefusesDelimiter", kNumeric, U'#', 0, false},
                    KeyRow{"RefusesSlashBeforeZero", kNumeric, U'/', 0, false},
                    KeyRow{"RefusesColonAfterNine", kNumeric, U':', 0, false},
                    KeyRow{"RefusesTab", kNumeric, U'\t', 0, false},
                    KeyRow{"RefusesCarriageReturn", kNumeric, U'\r', 0, false},
                    KeyRow{"RefusesNul", kNumeric, U'\0', 0, false},
                    KeyRow{"RefusesDelete", kNumeric, 0x7F, 0, false},
                    KeyRow{"RefusesAccentedLetter", kNumeric, U'\u00E9', 0, false},
                    KeyRow{"RefusesFullWidthDigit", kNumeric, U'\uFF11', 0, false},
                    KeyRow{"RefusesArabicIndicDigit", kNumeric, U'\u0663', 0, false},
                    KeyRow{"RefusesCodePointWhoseLowByteIsADigit", kNumeric, 0x130, 0, false}),
    RowName{});

// A numeric field holds at most five characters: at length 4 a digit passes, at 5 it is refused.
// Backspace passes at any length, even 12 from pasted text beyond the cap, so an overlong field
// can still be shortened.
INSTANTIATE_TEST_SUITE_P(
    NumericLength, KeyFilter,
    testing::Values(KeyRow{"FourCharactersAcceptADigit", kNumeric, U'5', 4, true},
                    KeyRow{"FiveCharactersRefuseADigit", kNumeric, U'6', 5, false},
                    KeyRow{"FiveCharactersRefuseAPoint", kNumeric, U'.', 5, false},
                    KeyRow{"FiveCharactersAcceptBackspace", kNumeric, kBackspace, 5, true},
                    KeyRow{"PastedLongTextAcceptsBackspace", kNumeric, kBackspace, 12, true},
                    KeyRow{"PastedLongTextRefusesAMinus", kNumeric, U'-', 12, false}),
    RowName{});

INSTANTIATE_TEST_SUITE_P(AddressCharacters, KeyFilter,
                         testing::Values(KeyRow{"AcceptsZero", kAddress, U'0', 0, true},
                                         KeyRow{"AcceptsNine", kAddress, U'9', 0, true},
                                         KeyRow{"AcceptsBackspace", kAddress, kBackspace, 0, true},
                                         KeyRow{"RefusesPoint", kAddress, U'.', 0, false},
                                         KeyRow{"RefusesMinus", kAddress, U'-', 0, false},
                                         KeyRow{"RefusesPlus", kAddress, U'+', 0, false},
                                         KeyRow{"RefusesLetter", kAddress, U'x', 0, false},
                                         KeyRow{"RefusesBlank", kAddress, U' ', 0, false},
                                         KeyRow{"RefusesFullWidthDigit", kAddress, U'\uFF10', 0,
                                                false}),
                         RowName{});

// The address cap is six: at length 5 a sixth digit passes, at length 6 a seventh is refused, and
// backspace still passes.
INSTANTIATE_TEST_SUITE_P(
    AddressLength, KeyFilter,
    testing::Values(KeyRow{"ThreeZerosAcceptAFourthDigit", kAddress, U'1', 3, true},
                    KeyRow{"FiveCharactersAcceptASixthDigit", kAddress, U'6', 5, true},
                    KeyRow{"SixCharactersRefuseADigit", kAddress, U'7', 6, false},
                    KeyRow{"SixCharactersAcceptBackspace", kAddress, kBackspace, 6, true}),
    RowName{});

// What Ctrl with a letter types: control characters, refused by both filters, as are
// Enter, Escape and Ctrl+Backspace. Only backspace among the control characters passes.
struct CtrlKeyRow
{
    const char* name;
    char32_t key;
    // nullopt when the key is no letter, so Ctrl with it yields no control character.
    std::optional<char32_t> typed;
};

class CtrlKey : public testing::TestWithParam<CtrlKeyRow>
{
};

TEST_P(CtrlKey, TypesAControlCharacterThatNoFilterLetsThrough)
{
    const CtrlKeyRow& row = GetParam();
    EXPECT_EQ(qv::ctrlLetterCharacter(row.key), row.typed);
    // Only a produced control character is fed to the filters; nullopt rows test the mapping
    // alone.
    if (row.typed) {
        EXPECT_FALSE(filterAccepts(kNumeric, *row.typed, 0));
        EXPECT_FALSE(filterAccepts(kAddress, *row.typed, 0));
    }
}

// Lowercase maps like uppercase (x to 24, z to 26). '@', '[', '`' and '{' sit just outside A to Z
// and a to z in ASCII, so they probe both ends of each letter range.
INSTANTIATE_TEST_SUITE_P(
    Letters, CtrlKey,
    testing::Values(CtrlKeyRow{"CtrlATypesOne", U'A', 1}, CtrlKeyRow{"CtrlCTypesThree", U'C', 3},
                    CtrlKeyRow{"CtrlVTypesTwentyTwo", U'V', 22},
                    CtrlKeyRow{"CtrlXTypesTwentyFour", U'x', 24},
                    CtrlKeyRow{"CtrlZTypesTwentySix", U'z', 26},
                    CtrlKeyRow{"CtrlMTypesEnter", U'M', qv::kEnterCharacter},
                    CtrlKeyRow{"CtrlDigitTypesNoControlCharacter", U'1', std::nullopt},
                    CtrlKeyRow{"CtrlAtSignTypesNoControlCharacter", U'@', std::nullopt},
                    CtrlKeyRow{"CtrlOpeningBracketTypesNoControlCharacter", U'[', std::nullopt},
                    CtrlKeyRow{"CtrlBacktickTypesNoControlCharacter", U'`', std::nullopt},
                    CtrlKeyRow{"CtrlBraceTypesNoControlCharacter", U'{', std::nullopt}),
    RowName{});

// Ctrl+H is the one Ctrl letter whose character passes, and backspace passes even at each field's
// cap.
TEST(CtrlKey, CtrlHTypesBackspaceWhichPassesAFullField)
{
    ASSERT_EQ(qv::ctrlLetterCharacter(U'h'), kBackspace);
    EXPECT_TRUE(filterAccepts(kNumeric, kBackspace, 5));
    EXPECT_TRUE(filterAccepts(kAddress, kBackspace, 6));
}

TEST(OtherControlKeys, EnterEscapeAndCtrlBackspaceAreRefused)
{
    for (char32_t c : {qv::kEnterCharacter, qv::kEscapeCharacter, qv::kCtrlBackspaceCharacter}) {
        EXPECT_FALSE(filterAccepts(kNumeric, c, 0)) << static_cast<unsigned>(c);
        EXPECT_FALSE(filterAccepts(kAddress, c, 0)) << static_cast<unsigned>(c);
    }
}

// Beyond the rows above: no other code point, however exotic, gets through.
TEST(KeyFilterSweep, OnlyTheListedCharactersPassAnEmptyField)
{
    // char32_t can hold 0x110000, so the loop ends without wrapping; ASSERT stops at the first
    // mismatch instead of reporting thousands of failures.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const bool digit = c >= U'0' && c <= U'9';
        const bool numericExtra = c == U'.' || c == U'-';
        ASSERT_EQ(filterAccepts(kNumeric, c, 0), digit || numericExtra || c == kBackspace)
            << "numeric filter, code point " << static_cast<unsigned>(c);
        ASSERT_EQ(filterAccepts(kAddress, c, 0), digit || c == kBackspace)
            << "address filter, code point " << static_cast<unsigned>(c);
    }
}

} // namespace
