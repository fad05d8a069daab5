// Plans as spreadsheets and people write them, and the checks that must find every
// problem before a frame is sent.

#include "csv_table.h"
#include "plan_check.h"
#include "plan_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace qv;

// Texts in failure messages as text.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// A complete row's settings, as CSV columns after tag.
const QByteArray kSettingsHeader =
    "address,baud_rate,parity,output_variable,output_4ma,output_20ma,ad1_urv,ad1_lrv,"
    "ad1_start,ad2_urv,ad2_lrv,ad2_start,ad1_fine_tuning,ad2_fine_tuning";
// One value for each column of kSettingsHeader, all within what the unit takes, so a row of it
// alone checks without problems; tests swap one cell. The first cell is the address.
const QByteArray kSettingsRow = "1,19200,Even,0 AD1,04.00,20.00,250.0,0,4,100,0,0,000,000";

// Each problem's line() text, in the order checkPlan reported them; the tests compare these texts.
QStringList problemLines(const CheckedPlan& checked)
{
    QStringList lines;
    for (const PlanProblem& problem : checked.problems) {
        lines << problem.line();
    }
    return lines;
}

// Parses, then checks; the path default matters only where a row names a profile relative to the
// plan.
CheckedPlan checkCsv(const QByteArray& csv, const QString& path = QStringLiteral("plan.csv"))
{
    return checkPlan(parsePlan(csv, path));
}

// The same two rows must come out of plain LF text, a BOM with CRLF, semicolon separators and
// quoted cells; in each, a row of empty cells is skipped.
TEST(PlanCsv, ReadsWhatSpreadsheetsSave)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    // One sheet saved four ways: the rows must come out the same.
    const QList<Case> cases = {
        {"plain", "tag,port,ad1_urv\nLT-101,/dev/a,250\n\nLT-102,/dev/b,400\n"},
        {"bom crlf",
         "\xEF\xBB\xBFtag,port,ad1_urv\r\nLT-101,/dev/a,250\r\n\r\nLT-102,/dev/b,400\r\n"},
        {"semicolons", "tag;port;ad1_urv\r\nLT-101;/dev/a;250\r\n;;\r\nLT-102;/dev/b;400"},
        {"quoted", "\"tag\",\"port\",\"ad1_urv\"\n\"LT-101\",\"/dev/a\",\"250\"\n,,\n"
                   "\"LT-102\",/dev/b,\"400\"\n"},
    };
    for (const Case& c : cases) {
        const Plan plan = parsePlan(c.bytes, "p.csv");
        ASSERT_EQ(plan.rows.size(), 2) << c.name;
        EXPECT_EQ(plan.rows[0].tag, "LT-101") << c.name;
        EXPECT_EQ(plan.rows[0].port, "/dev/a") << c.name;
        EXPECT_EQ(plan.rows[0].overrides.value("ad1_urv"), "250") << c.name;
        // Rows count from the first line under the header: LT-101 is row 1, the empty row 2,
        // LT-102 row 3.
        EXPECT_EQ(plan.rows[1].number, 3) << c.name; // the empty row keeps its place
        EXPECT_EQ(plan.rows[1].overrides.value("ad1_urv"), "400") << c.name;
    }
}

// The second argument of readCsv is the most rows it takes; 10 leaves plenty of room here.
TEST(PlanCsv, QuotedFieldsHoldSeparatorsLineBreaksAndQuotes)
{
    const CsvTable table =
        readCsv("tag;bus\n\"A;1\";\"north\nwing\"\n\"say \"\"x\"\"\";b\nlast;c\n", 10);
    // Three rows, not four: the line break between "north" and "wing" stays inside its quoted
    // cell.
    ASSERT_EQ(table.rows.size(), 3);
    EXPECT_EQ(table.rows[0].cells, QStringList({"A;1", "north\nwing"}));
    EXPECT_EQ(table.rows[1].cells, QStringList({"say \"x\"", "b"}));
    // The line break inside the quotes is not a row of its own, yet rows keep counting
    // the sheet's lines.
    EXPECT_EQ(table.rows[1].number, 3);
}

// With a limit of 3 rows, the fourth row is the first refused.
TEST(PlanCsv, RefusesWhatIsNoTable)
{
    struct Case
    {
        QByteArray bytes;
        const char* message;
    };
    const QList<Case> cases = {
        {"tag\n\"open\n", "row 1: a quoted field is not closed"},
        {"tag,port\na,b,c\n", "row 1: 3 cells, the header has 2"},
        {"tag\n\"a\"x\n", "row 1: text after a closing quote in cell 1"},
        {"tag\n1\n2\n3\n4\n", "row 4: more than 3 rows"},
        {"tag\n\xFF\xFE\n", "not UTF-8 text"},
    };
    // Each case must throw a CsvError whose message begins with the expected text; returning
    // normally records a failure.
    for (const Case& c : cases) {
        try {
            readCsv(c.bytes, 3);
            ADD_FAILURE() << "taken: " << c.bytes.constData();
        } catch (const CsvError& error) {
            EXPECT_TRUE(QString(error.what()).startsWith(c.message)) << error.what();
        }
    }
}

// All unknown columns are named in one message, in the order of the header and in lower case, so
// "AD9" is reported as "ad9".
TEST(PlanFile, UnknownColumnsAreAllNamed)
{
    try {
        parsePlan("tag,colour,ad1_urv,AD9\nx,red,1,2\n", "p.csv");
        FAIL();
    } catch (const PlanError& error) {
        const QString message = error.what();
        EXPECT_TRUE(message.startsWith("p.csv: header: unknown columns \"colour\", \"ad9\""))
            << message.toStdString();
    }
    // A header without a tag column and empty input are both refused.
    EXPECT_THROW(parsePlan("port,address\n/dev/a,1\n", "p.csv"), PlanError); // no tag column
    EXPECT_THROW(parsePlan("", "p.csv"), PlanError);
}

// The limits hold at their real sizes: 100,000 rows are read, one more is refused, and a
// file over 32 MiB is refused before it is read (a sparse file: no disk is filled).
TEST(PlanFile, RowAndSizeLimits)
{
    // Built in memory: kMaxPlanRows rows is exactly the limit, and the reserve only avoids
    // repeated growth.
    QByteArray csv = "tag,port\n";
    csv.reserve(2 * 1024 * 1024);
    for (int i = 0; i < kMaxPlanRows; ++i) {
        csv += "LT-" + QByteArray::number(i) + ",/dev/q" + QByteArray::number(i) + "\n";
    }
    EXPECT_EQ(parsePlan(csv, "p.csv").rows.size(), kMaxPlanRows);
    // One row past the limit must be refused with a message that gives the limit.
    csv += "LT-last,/dev/last\n";
    try {
        parsePlan(csv, "p.csv");
        ADD_FAILURE() << "100,001 rows taken";
    } catch (const PlanError& error) {
        EXPECT_TRUE(QString(error.what()).contains("more than 100000 rows")) << error.what();
    }

    QTemporaryDir folder;
    QFile big(folder.filePath("big.csv"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Resizing an empty file leaves a hole rather than written data, so the file is one byte over
    // the limit without filling the disk.
    ASSERT_TRUE(big.resize(kMaxPlanBytes + 1));
    big.close();
    try {
        // loadPlan must refuse it by its size and name the file in its message.
        loadPlan(big.fileName());
        ADD_FAILURE() << "a plan over the size limit taken";
    } catch (const PlanError& error) {
        EXPECT_TRUE(QString(error.what()).contains(big.fileName())) << error.what();
    }
}

TEST(PlanFile, JsonGivesTheSameRowsAsCsv)
{
    const Plan fromCsv =
        parsePlan("tag,port,bus,address,ad1_urv\nLT-1,/dev/a,north,5,250.5\n", "p");
    // The address is a JSON number here, yet the overrides must equal the CSV's text cells.
    const Plan fromJson = parsePlan(R"({"format": "qv418k-plan", "version": 1, "units": [
        {"tag": "LT-1", "port": "/dev/a", "bus": "north", "address": 5, "ad1_urv": "250.5"}]})",
                                    "p");
    ASSERT_EQ(fromJson.rows.size(), 1);
    EXPECT_EQ(fromJson.rows[0].tag, fromCsv.rows[0].tag);
    EXPECT_EQ(fromJson.rows[0].bus, fromCsv.rows[0].bus);
    EXPECT_EQ(fromJson.rows[0].overrides, fromCsv.rows[0].overrides);

    // Refused in turn: an unknown key, version 2, a tag that is an array, a unit that is not an
    // object, and a profile's format name.
    for (const QByteArray& bad : {
             QByteArray(
                 R"({"format": "qv418k-plan", "version": 1, "units": [{"tag": "a", "x": 1}]})"),
             QByteArray(R"({"format": "qv418k-plan", "version": 2, "units": []})"),
             QByteArray(R"({"format": "qv418k-plan", "version": 1, "units": [{"tag": ["a"]}]})"),
             QByteArray(R"({"format": "qv418k-plan", "version": 1, "units": [1]})"),
             QByteArray(R"({"format": "qv418k-profile", "version": 1, "units": []})"),
         }) {
        EXPECT_THROW(parsePlan(bad, "p.json"), PlanError) << bad.constData();
    }
}

// One full valid row with a single cell changed per case; the listed problem must be the only one
// found.
TEST(PlanCheck, ValuesTheUnitWouldRefuseAreFoundFirst)
{
    struct Case
    {
        const char* column;
        const char* value;
        const char* problem; // empty: taken
    };
    const QList<Case> cases = {
        {"ad1_urv", "0-250", "not a number (the unit takes -99.9 to 999.9)"},
        {"ad1_urv", "1200", "beyond what the unit takes (-99.9 to 999.9)"},
        {"ad1_urv", "999.9", ""},
        {"ad1_lrv", "-99.9", ""},
        {"ad1_lrv", "-100", "beyond what the unit takes (-99.9 to 999.9)"},
        {"output_20ma", "99.99", ""},
        {"output_20ma", "100", "beyond what the unit takes (-9.99 to 99.99)"},
        {"address", "247", ""},
        {"address", "248", "248 is beyond what the unit takes (0 to 247)"},
        {"address", "0", "address 0 is the broadcast address"},
        {"address", "x", "the address takes digits only"},
        {"ad1_fine_tuning", "1000", "1000 is beyond what the unit takes (0 to 999)"},
        {"baud_rate", "1201", "not one of"},
        // Each of the other number settings at the edge of what the unit takes.
        {"output_4ma", "-9.99", ""},
        {"output_4ma", "-10", "beyond what the unit takes (-9.99 to 99.99)"},
        {"ad1_start", "1000", "beyond what the unit takes (-99.9 to 999.9)"},
        {"ad2_urv", "1000", "beyond what the unit takes (-99.9 to 999.9)"},
        {"ad2_lrv", "-99.9", ""},
        {"ad2_start", "-100", "beyond what the unit takes (-99.9 to 999.9)"},
        {"ad2_fine_tuning", "999", ""},
        {"ad2_fine_tuning", "1000", "1000 is beyond what the unit takes (0 to 999)"},
    };
    for (const Case& c : cases) {
        QByteArray csv = "tag," + kSettingsHeader + "\nLT-1," + kSettingsRow + "\n";
        // Splits header and row at commas, replaces the cell under the case's column and joins
        // them again; this works because no cell in kSettingsRow holds a comma.
        const QList<QByteArray> columns = ("tag," + kSettingsHeader).split(',');
        QList<QByteArray> cells = ("LT-1," + kSettingsRow).split(',');
        cells[columns.indexOf(c.column)] = c.value;
        csv = columns.join(',') + "\n" + cells.join(',') + "\n";
        const QStringList lines = problemLines(checkCsv(csv));
        // An empty problem means the value is taken, so no problem may be reported at all.
        if (QByteArray(c.problem).isEmpty()) {
            EXPECT_TRUE(lines.isEmpty())
                << c.column << "=" << c.value << ": " << lines.join('|').toStdString();
            continue;
        }
        ASSERT_EQ(lines.size(), 1) << c.column << "=" << c.value;
        // Each line starts "row 1 (LT-1): column = \"value\": " and then the problem; startsWith
        // lets the check add more after it.
        const QString expected =
            QStringLiteral("row 1 (LT-1): %1 = \"%2\": %3").arg(c.column, c.value, c.problem);
        EXPECT_TRUE(lines[0].startsWith(expected)) << lines[0].toStdString();
    }
}

TEST(PlanCheck, BroadcastAddressOnlyWhenTheRowSaysSo)
{
    const QByteArray header = "tag,allow_broadcast_address," + kSettingsHeader + "\n";
    QByteArray row = kSettingsRow;
    // The first character of kSettingsRow is the address, so the row now gives address 0.
    row.replace(0, 1, "0");
    EXPECT_TRUE(checkCsv(header + "LT-1,yes," + row + "\n").problems.isEmpty());
    EXPECT_EQ(checkCsv(header + "LT-1,no," + row + "\n").problems.size(), 1);
    // With a valid address, an answer other than yes or no is still a problem of its own.
    EXPECT_EQ(problemLines(checkCsv(header + "LT-1,maybe," + kSettingsRow + "\n")),
              QStringList{"row 1 (LT-1): allow_broadcast_address = \"maybe\": yes or no"});
}

TEST(PlanCheck, EveryProblemAtOnceByRowTagAndColumn)
{
    // Eight units of one bus, with every kind of mistake once.
    const QByteArray csv = "tag,port,bus," + kSettingsHeader + "\n" +
                           "LT-101,/dev/a,north,1,19200,Even,0 AD1,4,20,250,0,4,0,0,0,0,0\n" +
                           "LT-102,/dev/b,north,2,19200,Even,0 AD1,4,20,400,0,4,0,0,0,0,0\n" +
                           "LT-103,/dev/c,north,5,19200,Even,0 AD1,4,20,0-250,0,4,0,0,0,0,0\n" +
                           "lt-101,/dev/d,north,3,19200,Even,0 AD1,4,20,75,0,4,0,0,0,0,0\n" +
                           "LT-105,/dev/a,north,4,19200,Even,0 AD1,4,20,75,0,4,0,0,0,0,0\n" +
                           "LT-106,/dev/f,north,6,9600,Even,0 AD1,4,20,75,0,4,0,0,0,0,0\n" +
                           "LT-107,/dev/g,north,2,19200,Even,0 AD1,4,20,75,0,4,0,0,0,0,0\n" +
                           "LT-108,/dev/h,south,2,9600,None,0 AD1,4,20,75,0,4,0,0,0,0,0\n";
    // Problems come in row order. Tags are compared without case, row 6's speed differs from row
    // 1's on the same bus, and row 8 reuses address 2 on bus south, so it clashes with nothing.
    EXPECT_EQ(problemLines(checkCsv(csv)),
              QStringList({
                  "row 3 (LT-103): ad1_urv = \"0-250\": not a number (the unit takes -99.9 to "
                  "999.9)",
                  "row 4 (lt-101): tag: lt-101 is also row 1's (LT-101) tag",
                  "row 5 (LT-105): port: /dev/a is also row 1's (LT-101)",
                  "row 6 (LT-106): baud_rate: 9600 differs from row 1's (LT-101) 19200 on bus "
                  "north",
                  "row 7 (LT-107): address 2 is also row 2's (LT-102) on bus north",
              }));
}

TEST(PlanCheck, MissingSettingsAndBaseProfiles)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString planPath = folder.filePath("plan.csv");
    // A complete base profile, so a row that names it gives only what it wants to change.
    QFile base(folder.filePath("base.json"));
    ASSERT_TRUE(base.open(QIODevice::WriteOnly));
    base.write(R"({"format": "qv418k-profile", "version": 1, "model": "QV418K-TR",
        "settings": {"address": "001", "baud_rate": "19200", "parity": "Even",
        "output_variable": "0 AD1", "output_4ma": "04.00", "output_20ma": "20.00",
        "ad1_urv": "100.0", "ad1_lrv": "000.0", "ad1_start": "004.0", "ad2_urv": "050.0",
        "ad2_lrv": "000.0", "ad2_start": "000.0", "ad1_fine_tuning": "000",
        "ad2_fine_tuning": "000"}})");
    base.close();
    // A FIFO named like a profile: opening it for reading would block until a writer came, so the
    // check must report it as a FIFO rather than read it.
    ASSERT_EQ(mkfifo(QFile::encodeName(folder.filePath("fifo.json")).constData(), 0600), 0);

    const CheckedPlan checked = checkPlan(parsePlan("tag,profile,address,ad1_urv\n"
                                                    "LT-1,base.json,7,250\n"
                                                    "LT-2,,7,250\n"
                                                    "LT-3,gone.json,8,\n"
                                                    "LT-4,fifo.json,9,\n",
                                                    planPath));
    ASSERT_EQ(checked.units.size(), 4);
    // The row's own values replace the base profile's, and parity still comes from the base.
    EXPECT_EQ(checked.units[0].settings.address, "7");
    EXPECT_EQ(checked.units[0].settings.ad1Urv, "250");
    EXPECT_EQ(checked.units[0].settings.parity, "Even");
    const QStringList lines = problemLines(checked);
    // Row 2 misses the twelve settings it does not give; rows 3 and 4 name their profile
    // once and nothing that profile would have given.
    EXPECT_EQ(lines.filter("row 2 (LT-2)").size(), 12);
    EXPECT_TRUE(lines.contains("row 2 (LT-2): baud_rate: missing (the row gives none and has no "
                               "base profile)"));
    // A profile that does not exist gives one problem only, not one for each setting it would have
    // given.
    ASSERT_EQ(lines.filter("row 3 (LT-3)").size(), 1);
    EXPECT_TRUE(
        lines.filter("row 3 (LT-3)")[0].startsWith("row 3 (LT-3): profile = \"gone.json\""));
    ASSERT_EQ(lines.filter("row 4 (LT-4)").size(), 1);
    EXPECT_TRUE(lines.filter("row 4 (LT-4)")[0].contains("FIFO")) << lines.join('|').toStdString();
    // Row 1 gets all its other settings from base.json and has no problems.
    EXPECT_TRUE(lines.filter("row 1 ").isEmpty());
}

// A 10,000-character tag, a tag holding a control character, and an empty tag each give one tag
// problem.
TEST(PlanCheck, HostileTags)
{
    const QByteArray longTag(10000, 'T');
    const CheckedPlan checked =
        checkCsv("tag,port\n" + longTag + ",/dev/a\n\"LT\x01x\",/dev/b\n,/dev/c\n");
    const QStringList lines = problemLines(checked).filter("tag:");
    ASSERT_EQ(lines.size(), 3);
    // The line stays short because the long tag is given only by its length, not repeated.
    EXPECT_LT(lines[0].size(), 120) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("tag: 10000 characters; a tag has at most 100"));
    // The control character is shown as the escape \x01, not written out raw.
    EXPECT_TRUE(lines[1].startsWith("row 2 (LT\\x01x): tag: holds a control character"));
    // An empty tag leaves no tag in parentheses after the row number.
    EXPECT_TRUE(lines[2].startsWith("row 3: tag: missing"));
}

TEST(PlanCheck, SymbolicLinkToAPortIsTheSamePort)
{
    QTemporaryDir folder;
    QFile device(folder.filePath("ttyX"));
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    // by-id is a symbolic link to ttyX, so both rows name one file, and the second row is reported
    // as reusing the port.
    ASSERT_TRUE(QFile::link(folder.filePath("ttyX"), folder.filePath("by-id")));
    const QByteArray csv = "tag,port\nA," + folder.filePath("ttyX").toUtf8() + "\nB," +
                           folder.filePath("by-id").toUtf8() + "\n";
    const QStringList lines = problemLines(checkCsv(csv)).filter("port:");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("row 2 (B): port: ")) << lines[0].toStdString();
}

} // namespace
