// A CSV field keeps a row's number of fields whatever the value holds, the same for the
// readings' rows (std::string) and the records' (QString); received bytes in a message
// stay one readable line.
#include "csv_field.h"
#include "row_name.h"
#include "shown_bytes.h"

#include <gtest/gtest.h>

namespace {

// A row holds the raw value, the field expected back for it, and in name the label that RowName
// turns into the test's name.
struct CsvFieldRow
{
    const char* name;
    const char* value; // UTF-8
    const char* field;
};

class CsvField : public testing::TestWithParam<CsvFieldRow>
{
};

TEST_P(CsvField, QuotedOnlyWhenTheValueWouldBreakTheRow)
{
    // The QString side is built from the same UTF-8 bytes, so the non-ASCII row also checks that ü
    // comes through the quoting whole in both overloads.
    EXPECT_EQ(qv::csvField(std::string_view(GetParam().value)), GetParam().field);
    EXPECT_EQ(qv::csvField(QString::fromUtf8(GetParam().value)),
              QString::fromUtf8(GetParam().field));
}

// In these rows only a comma, a double quote, CR or LF brings quoting. A quote inside the value is
// doubled and the whole value wrapped, so 0"1 becomes "0""1". Empty values and blanks at the ends
// pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Values, CsvField,
    testing::Values(CsvFieldRow{"Plain", "12.000", "12.000"}, CsvFieldRow{"Empty", "", ""},
                    CsvFieldRow{"Comma", "a,b", "\"a,b\""},
                    CsvFieldRow{"QuoteDoubled", "0\"1", "\"0\"\"1\""},
                    CsvFieldRow{"CarriageReturn", "a\rb", "\"a\rb\""},
                    CsvFieldRow{"LineFeed", "a\nb", "\"a\nb\""},
                    CsvFieldRow{"NonAsciiKeptWhole", "Bühl, Halle 2", "\"Bühl, Halle 2\""},
                    CsvFieldRow{"BlanksKept", " 1 ", " 1 "}),
    RowName{});

struct ShownRow
{
    const char* name;
    QByteArray bytes;
    qsizetype limit;
    const char* shown;
};

class ShownBytes : public testing::TestWithParam<ShownRow>
{
};

TEST_P(ShownBytes, PrintableAsItIsTheRestEscapedAndCut)
{
    EXPECT_EQ(qv::shownBytes(GetParam().bytes, GetParam().limit).toStdString(), GetParam().shown);
}

// The NUL row passes the length 3 because the literal holds a NUL. With a limit of 4, ABCDEF keeps
// ABCD and gets "..." added, while exactly four bytes get no marker.
INSTANTIATE_TEST_SUITE_P(Answers, ShownBytes,
                         testing::Values(ShownRow{"Printable", "OK", 60, "OK"},
                                         ShownRow{"LineEndEscaped", "ERR\r\n", 60, "ERR\\x0d\\x0a"},
                                         ShownRow{"HighAndNulBytesEscaped",
                                                  QByteArray("\xff\0A", 3), 60, "\\xff\\x00A"},
                                         ShownRow{"CutAfterTheLimit", "ABCDEF", 4, "ABCD..."},
                                         ShownRow{"ExactlyTheLimitIsNotCut", "ABCD", 4, "ABCD"}),
                         RowName{});

} // namespace
