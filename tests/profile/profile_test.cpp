/*
 * Exercises the profile file format end to end: qv::parseProfile and qv::serializeProfile on
 * in-memory JSON, the settings checks behind them, the mapping between ProfileSettings and the
 * window's FieldSnapshot, and qv::saveProfile and qv::loadProfile in a temporary folder.
 * settingsJson builds the settings object from a fixed set of valid members, with at most one
 * replaced or left out. profileJson wraps that object in the file's header, and parse feeds the
 * result in under the name "unit7.json", which every refusal must echo. Refused inputs and values
 * kept verbatim are table-driven parameterized suites. A file with several faults is expected to
 * raise qv::ProfileProblems, and a file with one fault a plain ProfileError.
 */
#include "profile.h"

#include "item_lists.h"
#include "row_name.h"
#include "simulator_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using qv::Profile;
using qv::ProfileError;
using qv::ProfileSettings;

// A profile file as text, its settings object given as JSON members (one may be replaced).
std::string profileJson(const std::string& settings, const std::string& header = {})
{
    // header is pasted in just before "settings", so any text passed must end with a comma. A
    // header member that repeats "model" or "settings" produces the given-twice rows below.
    return R"({"format":"qv418k-profile","version":1,"model":"QV418K-TR",)" + header +
           R"("settings":{)" + settings + "}}";
}

// Members come out in this order, comma-separated. The member named key gets value in place of its
// default, or is dropped when value is empty, so settingsJson("parity", "") yields every member
// but parity. An empty key changes nothing and gives the defaults that tests compare with
// simulatorFactorySettings().
std::string settingsJson(const std::string& key, const std::string& value)
{
    const std::vector<std::pair<std::string, std::string>> members = {
        {"address", R"("001")"},         {"baud_rate", R"("9600")"},
        {"parity", R"("None")"},         {"output_variable", R"("0 AD1")"},
        {"output_4ma", R"("04.00")"},    {"output_20ma", R"("20.00")"},
        {"ad1_urv", R"("100.0")"},       {"ad1_lrv", R"("000.0")"},
        {"ad1_start", R"("004.0")"},     {"ad2_urv", R"("050.0")"},
        {"ad2_lrv", R"("000.0")"},       {"ad2_start", R"("000.0")"},
        {"ad1_fine_tuning", R"("000")"}, {"ad2_fine_tuning", R"("000")"}};
    std::string out;
    for (const auto& [name, json] : members) {
        // value is pasted raw, so it must already be JSON text with its quotes; a value such as
        // R"("None", "parity": "Even")" slips in a second member.
        if (name == key && value.empty()) {
            continue; // left out
        }
        out += (out.empty() ? "" : ",") + ("\"" + name + "\":") + (name == key ? value : json);
    }
    // "extra" is not among the members, so it is appended with the fixed value "1" whatever value
    // says. With an empty value the result is the full default set plus this unknown member.
    if (key == "extra") {
        out += R"(,"extra":"1")";
    }
    return out;
}

Profile parse(const std::string& json)
{
    // Every refusal is expected to report this file name, and BadProfile compares error.file()
    // with it.
    return qv::parseProfile(QByteArray::fromStdString(json), QStringLiteral("unit7.json"));
}

TEST(ProfileFile, RoundTripsEveryValueAndTheMetadata)
{
    Profile profile;
    // Every metadata field is set and four settings differ from the factory values, so the
    // equality after serializeProfile then parseProfile covers more than the defaults.
    profile.readAt = QDateTime::fromString("2026-12-11T15:20:04Z", Qt::ISODate);
    profile.readFrom = "socket://127.0.0.1:4001";
    profile.identification = "QV418K-TR SIM V1.0\r\n";
    profile.settings = simulatorFactorySettings();
    profile.settings.baudRate = "19200";
    profile.settings.parity = "Even";
    profile.settings.outputVariable = "1 AD2";
    profile.settings.ad1FineTuning = "150";
    EXPECT_EQ(qv::parseProfile(qv::serializeProfile(profile), "x.json"), profile);
}

TEST(ProfileFile, UnknownMetadataMayBeLeftOutOrNull)
{
    // settingsJson({}, {}) keeps all defaults. read_at is left out and read_from is null, and both
    // must load as empty rather than be refused.
    const Profile profile = parse(profileJson(settingsJson({}, {}), R"("read_from":null,)"));
    EXPECT_FALSE(profile.readAt.isValid());
    EXPECT_TRUE(profile.readFrom.isEmpty());
    EXPECT_EQ(profile.settings, simulatorFactorySettings());
}

TEST(ProfileFile, SampleInTheDocumentationLoads)
{
    // QV_SAMPLE_PROFILE names the sample profile file, which loadProfile reads from disk.
    const Profile profile = qv::loadProfile(QStringLiteral(QV_SAMPLE_PROFILE));
    EXPECT_EQ(profile.settings, simulatorFactorySettings());
    EXPECT_EQ(profile.readFrom, "/dev/ttyUSB0");
}

// --- Refused files: one error naming file, key and value ---

struct BadRow
{
    const char* name;
    std::string json;
    // Compared with error.key() and with the text that follows "unit7.json: " at the start of
    // what().
    const char* key;    // dotted path, empty for the whole file
    // Compared with error.value(); a missing or duplicated member has none.
    const char* value;  // as shown (JSON), empty for none
    // Only needs to appear somewhere in error.reason().
    const char* reason; // a part of the reason
};

class BadProfile : public testing::TestWithParam<BadRow>
{
};

TEST_P(BadProfile, IsRefusedNamingFileKeyAndValue)
{
    const BadRow& row = GetParam();
    // parse must throw; if it returns, FAIL records the row as loaded.
    try {
        parse(row.json);
        FAIL() << "loaded";
    } catch (const ProfileError& error) {
        EXPECT_EQ(error.file(), "unit7.json");
        EXPECT_EQ(error.key(), row.key);
        EXPECT_EQ(error.value(), row.value);
        EXPECT_TRUE(error.reason().contains(row.reason)) << error.what();
        const std::string line = error.what();
        EXPECT_TRUE(line.starts_with("unit7.json: " + std::string(row.key))) << line;
        // what() must be a single line, even when the key itself held a line break (see the
        // escaped-key row).
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}

const std::vector<BadRow>& badRows()
{
    // Built once by an immediately invoked lambda and kept static, so the rows and the strings
    // their pointers refer to stay alive for every test.
    static const std::vector<BadRow> rows = [] {
        std::vector<BadRow> r = {
            {"NotJson", "{\"format\":", "", "", "not JSON"},
            {"NotAnObject", "[1,2]", "", "", "not a JSON object"},
            {"AnotherFormat", R"({"format":"other","version":1})", "format", R"("other")",
             "not a profile"},
            {"NewerVersion", R"({"format":"qv418k-profile","version":2})", "version", "2", "newer"},
            {"HugeVersion", R"({"format":"qv418k-profile","version":1e300})", "version", "1e+300",
             "newer"},
            {"VersionAsText", R"({"format":"qv418k-profile","version":"1"})", "version", R"("1")",
             "whole number"},
            {"FractionalVersion", R"({"format":"qv418k-profile","version":1.5})", "version", "1.5",
             "whole number"},
            {"FormatMissing", R"({"version":1})", "format", "", "missing"},
            {"UnknownTopLevelKey", profileJson(settingsJson({}, {}), R"("colour":"red",)"),
             "colour", R"("red")", "unknown key"},
            {"AnotherModel",
             R"({"format":"qv418k-profile","version":1,"model":"QV418K-XX","settings":{}})",
             "model", R"("QV418K-XX")", "another instrument"},
            {"ReadAtNotADate", profileJson(settingsJson({}, {}), R"("read_at":"yesterday",)"),
             "read_at", R"("yesterday")", "ISO 8601"},
            {"UnknownKeyWithALineBreakIsEscaped", profileJson(settingsJson({}, {}), "\"a\nb\":1,"),
             "\"a\\nb\"", "1", "unknown key"},
            {"KeyGivenTwice", profileJson(settingsJson({}, {}), R"("model":"QV418K-TR",)"), "model",
             "", "given twice"},
            {"KeyGivenTwiceOnceEscaped",
             profileJson(settingsJson({}, {}), R"("mod\u0065l":"QV418K-TR",)"), "model", "",
             "given twice"},
            {"SettingGivenTwice",
             profileJson(settingsJson("parity", R"("None", "parity": "Even")")), "settings.parity",
             "", "given twice"},
            {"SettingsObjectGivenTwice",
             profileJson(settingsJson({}, {}), R"("settings":{"colour":"red"},)"), "settings", "",
             "given twice"},
            {"SettingsNotAnObject",
             R"({"format":"qv418k-profile","version":1,"model":"QV418K-TR","settings":[]})",
             "settings", "[]", "JSON object"},
        };
        const auto add = [&r](const char* name, const char* key, const std::string& json,
                              const char* shown, const char* reason) {
            // Static so the strings behind the c_str() pointers stored in BadRow live as long as
            // the rows. reserve(64) stops push_back from reallocating and moving earlier strings
            // while fewer than 64 keys are added; 19 are added here.
            static std::vector<std::string> keys; // keeps the dotted keys alive
            keys.reserve(64);
            keys.push_back(std::string("settings.") + key);
            r.push_back(
                {name, profileJson(settingsJson(key, json)), keys.back().c_str(), shown, reason});
        };
        // An empty json drops the member, so the fault is "missing" and no value is shown.
        add("SettingMissing", "parity", "", "", "missing");
        add("SettingAsNumber", "address", "1", "1", "must be text");
        add("AddressWithLetter", "address", R"("01a")", R"("01a")", "digits only");
        add("AddressTooLong", "address", R"("1234567")", R"("1234567")", "at most 6");
        // An empty address is checked as an integer, so it fails with "not a valid integer" rather
        // than the digits-only rule.
        add("AddressEmpty", "address", R"("")", R"("")", "not a valid integer");
        // The reason is expected to list the allowed baud rates, starting with "1200", "2400".
        add("BaudNotInList", "baud_rate", R"("9601")", R"("9601")", R"("1200", "2400")");
        // Item values are matched case-sensitively: "none" is refused although "None" is listed.
        add("ParityInOtherCase", "parity", R"("none")", R"("none")", "not one of");
        add("VariableNotInList", "output_variable", R"("2 AD3")", R"("2 AD3")", "not one of");
        // Range and output texts must be 1 to 5 characters, and a comma, '#', a blank or a NUL
        // fails that same rule, not only a wrong length.
        add("RangeEmpty", "ad1_urv", R"("")", R"("")", "1 to 5 characters");
        add("RangeTooLong", "ad2_start", R"("100.00")", R"("100.00")", "1 to 5 characters");
        add("RangeWithComma", "ad1_lrv", R"("1,0")", R"("1,0")", "1 to 5 characters");
        add("RangeWithDelimiter", "output_4ma", R"("4#")", R"("4#")", "1 to 5 characters");
        add("RangeWithBlank", "output_20ma", R"("20 0")", R"("20 0")", "1 to 5 characters");
        add("RangeWithNul", "ad1_start", R"("4\u0000")", R"("4\u0000")", "1 to 5 characters");
        add("FineTuningTrailingBlank", "ad1_fine_tuning", R"("12 ")", R"("12 ")",
            "not a valid integer");
        add("FineTuningWord", "ad2_fine_tuning", R"("abc")", R"("abc")", "not a valid integer");
        // 2147483648 is one past the largest 32-bit signed integer.
        add("FineTuningBeyondInt32", "ad2_fine_tuning", R"("2147483648")", R"("2147483648")",
            "not a valid integer");
        // settingsJson appends "extra" by itself, so the json argument here only matters as the
        // value shown.
        add("UnknownSetting", "extra", R"("1")", R"("1")", "unknown key");
        return r;
    }();
    return rows;
}

// RowName{} is passed as the name generator for the parameterized instances.
INSTANTIATE_TEST_SUITE_P(Refused, BadProfile, testing::ValuesIn(badRows()), RowName{});

// --- Odd values the window itself sends are kept ---

struct KeptRow
{
    const char* name;
    const char* key;
    const char* value;
};

class KeptValue : public testing::TestWithParam<KeptRow>
{
};

TEST_P(KeptValue, LoadsVerbatim)
{
    const KeptRow& row = GetParam();
    // The value is wrapped in quotes to make it a JSON string.
    const Profile profile =
        parse(profileJson(settingsJson(row.key, '"' + std::string(row.value) + '"')));
    // settingsTable() ties each key to a ProfileSettings member pointer, so the loaded text is
    // read back through field.member and must equal the input unchanged.
    for (const qv::Setting& field : qv::settingsTable()) {
        if (std::string(field.key) == row.key) {
            EXPECT_EQ(profile.settings.*field.member, row.value);
        }
    }
}

// These pass the load check although unusual: a six-digit address, negative or doubly signed
// ranges, and a leading blank in fine tuning (a trailing blank is refused above).
INSTANTIATE_TEST_SUITE_P(Kept, KeptValue,
                         testing::Values(KeptRow{"AddressOfSixDigits", "address", "123456"},
                                         KeptRow{"NegativeRange", "ad1_lrv", "-1.5"},
                                         KeptRow{"OddlyArrangedRange", "ad2_urv", "--1.2"},
                                         KeptRow{"NegativeFineTuning", "ad1_fine_tuning", "-5"},
                                         KeptRow{"FineTuningWithLeadingBlank", "ad2_fine_tuning",
                                                 " 12"}),
                         RowName{});

// --- The window's values ---

TEST(ProfileSettings, BecomeTheFieldsThatBuildTheWriteFrames)
{
    ProfileSettings s = simulatorFactorySettings();
    s.baudRate = "19200";
    s.parity = "Odd";
    s.outputVariable = "1 AD2";
    s.ad2FineTuning = "7";
    const qv::FieldSnapshot fields = qv::toFieldSnapshot(s);
    // With baud 19200 and parity Odd the frame carries indices 4 and 1, where the factory values
    // give 3 and 0 in the command builder tests. Fine tuning 7 goes out padded as 007.
    EXPECT_EQ(qv::buildCommand(qv::Command::WriteRs485, fields).bytes, "TARVEN#MR485B:4,1#");
    EXPECT_EQ(qv::buildCommand(qv::Command::WriteOutput, fields).bytes,
              "TARVEN#DAV:1,04.00,20.00#");
    EXPECT_EQ(qv::buildCommand(qv::Command::WriteAd1Range, fields).bytes,
              "TARVEN#AD01:100.0,000.0,004.0#");
    EXPECT_EQ(qv::buildCommand(qv::Command::WriteFineTuning2, fields).bytes, "TARVEN#PZ2:007#");
    // Converting back from the snapshot must give the same settings, so the mapping loses nothing
    // in either direction.
    EXPECT_EQ(qv::fromFieldSnapshot(fields), s);
}

TEST(ProfileSettings, ComboBoxWithoutSelectionCannotBeHeld)
{
    qv::FieldSnapshot fields = qv::toFieldSnapshot(simulatorFactorySettings());
    // -1 means no selection, and 3 is taken here as an index outside the parity list. Both come
    // back as empty texts, which settingsProblems then names in table order.
    fields.baudIndex = -1;
    fields.parityIndex = 3;
    const ProfileSettings s = qv::fromFieldSnapshot(fields);
    EXPECT_EQ(s.baudRate, "");
    EXPECT_EQ(s.parity, "");
    const QList<ProfileError> problems = qv::settingsProblems(s, "f");
    ASSERT_EQ(problems.size(), 2);
    EXPECT_EQ(problems[0].key(), "settings.baud_rate");
    EXPECT_EQ(problems[1].key(), "settings.parity");
}

TEST(ProfileSettings, EveryFieldTheWindowStartsWithEmptyIsNamed)
{
    QStringList keys;
    // Only the eight output and range texts of a default-constructed ProfileSettings are reported,
    // in table order; the other fields raise no problem.
    for (const ProfileError& problem : qv::settingsProblems(ProfileSettings{}, "f")) {
        keys << problem.key();
    }
    EXPECT_EQ(keys, QStringList({"settings.output_4ma", "settings.output_20ma", "settings.ad1_urv",
                                 "settings.ad1_lrv", "settings.ad1_start", "settings.ad2_urv",
                                 "settings.ad2_lrv", "settings.ad2_start"}));
}

// The combo boxes' items live in the window's form too; both must stay the same lists.
TEST(ItemLists, AreTheWindowsComboBoxItems)
{
    // QV_WINDOW_FORM names the window's form file, which is read here as XML.
    QFile ui(QStringLiteral(QV_WINDOW_FORM));
    ASSERT_TRUE(ui.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&ui);
    std::map<QString, QStringList> items;
    QString combo;
    // Visits every start element once and remembers the latest widget name, so each item can be
    // filed under it.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        // Items belong to the widget that opens before them (a QComboBox, or a class
        // derived from it such as the COM Port box).
        if (xml.name() == u"widget") {
            combo = xml.attributes().value("name").toString();
        } else if (xml.name() == u"item") {
            // Each item is expected to hold a property that holds a string. These two steps
            // descend to that string, whose text becomes the item.
            xml.readNextStartElement(); // property
            xml.readNextStartElement(); // string
            items[combo] << xml.readElementText();
        }
    }
    const auto texts = [](qv::ItemList list) {
        QStringList out;
        for (std::string_view item : list) {
            // fromLatin1 gets the size explicitly because a string_view need not end in a NUL.
            out << QString::fromLatin1(item.data(), static_cast<qsizetype>(item.size()));
        }
        return out;
    };
    // Both sides are ordered lists, so the order must match as well as the texts.
    EXPECT_EQ(items["MR485BT"], texts(qv::kBaudRateItems));
    EXPECT_EQ(items["MR485JN"], texts(qv::kParityItems));
    EXPECT_EQ(items["ComboBox1"], texts(qv::kOutputVariableItems));
}

// --- Files ---

class ProfileOnDisk : public testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    static void write(const QString& file, const QByteArray& bytes)
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    static QByteArray contents(const QString& file)
    {
        QFile in(file);
        // An unreadable file yields a marker text that can never equal the expected contents.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<unreadable>");
    }

    // QTemporaryDir removes the folder and everything in it when the fixture is destroyed, so each
    // test starts with an empty folder.
    QTemporaryDir m_dir;
};

TEST_F(ProfileOnDisk, SavedProfileLoadsBack)
{
    Profile profile;
    profile.settings = simulatorFactorySettings();
    qv::saveProfile(profile, path("unit.json"));
    EXPECT_EQ(qv::loadProfile(path("unit.json")), profile);
    // Only the target may be left behind, with no temporary or backup file beside it.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"unit.json"});
}

TEST_F(ProfileOnDisk, ProfileThatCannotBeSentIsNotWrittenAndTheOldFileStays)
{
    write(path("unit.json"), "old");
    Profile profile;
    profile.settings = simulatorFactorySettings();
    // A range the instrument cannot take makes saveProfile throw before the target is replaced, so
    // the old bytes stay.
    profile.settings.ad1Urv = "1e3";
    EXPECT_THROW(qv::saveProfile(profile, path("unit.json")), ProfileError);
    EXPECT_EQ(contents(path("unit.json")), "old");
}

TEST_F(ProfileOnDisk, FailedWriteLeavesTheOldFile)
{
    // A target that is not a regular file: a directory of that name.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("taken.json/inner"));
    Profile profile;
    profile.settings = simulatorFactorySettings();
    try {
        // A folder in place of the target must be refused with this exact reason, and the folder
        // and its contents must stay.
        qv::saveProfile(profile, path("taken.json"));
        FAIL() << "saved over a directory";
    } catch (const ProfileError& error) {
        EXPECT_EQ(error.reason().toStdString(),
                  "is a folder, not a regular file; only a regular file is replaced");
    }
    EXPECT_TRUE(QFileInfo(path("taken.json/inner")).isDir());
    // No regular file remains at all, not even a partly written one.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{});
}

TEST_F(ProfileOnDisk, MissingOrOversizedFileIsRefused)
{
    EXPECT_THROW(qv::loadProfile(path("absent.json")), ProfileError);
    // 100 KiB of blanks is over the size loadProfile accepts, so the file is refused as too large.
    write(path("big.json"), QByteArray(100 * 1024, ' '));
    try {
        qv::loadProfile(path("big.json"));
        FAIL() << "loaded";
    } catch (const ProfileError& error) {
        EXPECT_TRUE(error.reason().contains("too large")) << error.what();
    }
}

} // namespace

namespace {

// A file with several faults names every one of them, in the window's order after any
// unknown key, and loads nothing.
TEST(ProfileFile, EveryBadSettingIsNamedAtOnce)
{
    // Starts from the defaults plus the unknown "extra" member, then splices in four faults by
    // text. address is removed together with its trailing comma because it is the first member.
    std::string settings = settingsJson("extra", {});
    const auto replace = [&](const std::string& from, const std::string& to) {
        // Each from string is taken from the default members, so find always locates it.
        settings.replace(settings.find(from), from.size(), to);
    };
    replace(R"("baud_rate":"9600")", R"("baud_rate":"9601")");
    replace(R"("ad1_lrv":"000.0")", R"("ad1_lrv":0)");
    replace(R"("ad2_start":"000.0")", R"("ad2_start":"1,0")");
    replace(R"("address":"001",)", "");
    try {
        parse(profileJson(settings));
        FAIL() << "loaded";
    } catch (const qv::ProfileProblems& error) {
        std::vector<std::string> keys;
        for (const ProfileError& problem : error.problems())
            keys.push_back(problem.key().toStdString());
        // The unknown key comes first, then the settings faults in table order: missing address,
        // baud not in the list, ad1_lrv given as a number, and ad2_start with a comma.
        EXPECT_EQ(keys, (std::vector<std::string>{"settings.extra", "settings.address",
                                                  "settings.baud_rate", "settings.ad1_lrv",
                                                  "settings.ad2_start"}));
        EXPECT_EQ(error.key(), "settings.extra"); // what() is the first, on one line
        EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
    }
}

// One fault alone is still a plain ProfileError, as before.
TEST(ProfileFile, OneBadSettingIsOneError)
{
    try {
        // "Mark" is not a parity item. The ProfileProblems handler comes first so that a single
        // fault arriving as that type is told apart from a plain ProfileError.
        parse(profileJson(settingsJson("parity", R"("Mark")")));
        FAIL() << "loaded";
    } catch (const qv::ProfileProblems&) {
        FAIL() << "one problem came as several";
    } catch (const ProfileError& error) {
        EXPECT_EQ(error.key(), "settings.parity");
    }
}

} // namespace
