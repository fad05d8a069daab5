/*
 * Checks when two written forms of a setting's value count as the same, as the setting's kind
 * decides. Numeric kinds compare by value whatever the padding, sign or zero, text that is not a
 * plain decimal compares exactly, and list items compare character for character. Each row names a
 * key that fieldOf finds in the settings table, and the test checks the row in both orders, so
 * sameSettingValue must also be symmetric.
 */
#include "row_name.h"
#include "setting_compare.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Searches settingsTable by key from the start. An unknown key throws logic_error, so a mistyped
// row fails rather than testing some other setting.
const qv::Setting& fieldOf(const char* key)
{
    for (const qv::Setting& field : qv::settingsTable()) {
        if (std::string(field.key) == key) {
            return field;
        }
    }
    throw std::logic_error("no such setting");
}

struct Comparison
{
    std::string name;
    const char* key;
    QString a, b;
    bool same;
};

class SettingCompare : public ::testing::TestWithParam<Comparison>
{
};

TEST_P(SettingCompare, ValuesCompareAsTheSettingsKindSays)
{
    const Comparison& c = GetParam();
    EXPECT_EQ(qv::sameSettingValue(fieldOf(c.key), c.a, c.b), c.same);
    EXPECT_EQ(qv::sameSettingValue(fieldOf(c.key), c.b, c.a), c.same);
}

// 1.0.0 equals itself because unparsable text compares exactly. 1e2, a leading blank and a lone
// sign are not read as numbers, so none of them equals a zero or a 100.0.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingCompare,
    ::testing::Values(Comparison{"OutputWholeAndFixed", "output_4ma", "4", "04.00", true},
                      Comparison{"RangeZero", "ad1_lrv", "0", "000.0", true},
                      Comparison{"NegativeZeroIsZero", "ad1_lrv", "-0", "000.0", true},
                      Comparison{"NegativeWithLeadingZeros", "ad1_lrv", "-1.5", "-01.50", true},
                      Comparison{"PlusSign", "ad2_fine_tuning", "+7", "007", true},
                      Comparison{"PointWithoutFraction", "ad2_urv", "50.", "050.0", true},
                      Comparison{"FractionWithoutWhole", "ad2_start", ".5", "000.5", true},
                      Comparison{"AddressByValue", "address", "7", "007", true},
                      Comparison{"SmallDifference", "output_20ma", "20.00", "20.01", false},
                      Comparison{"SignMatters", "ad1_lrv", "-1.5", "01.5", false},
                      Comparison{"ScaleMatters", "ad1_urv", "100", "10.0", false},
                      Comparison{"NotANumberIsText", "ad1_urv", "1e2", "100.0", false},
                      Comparison{"TwoPointsIsText", "ad1_urv", "1.0.0", "1.0.0", true},
                      Comparison{"EmptyIsText", "ad1_start", "", "000.0", false},
                      Comparison{"BlankIsNotZero", "ad1_start", " 0", "000.0", false},
                      Comparison{"LoneSignIsText", "ad1_start", "-", "0", false},
                      Comparison{"ListItemsExactly", "baud_rate", "9600", "09600", false},
                      Comparison{"OutputVariableExactly", "output_variable", "0 AD1", "0 AD1",
                                 true}),
    RowName{});

} // namespace
