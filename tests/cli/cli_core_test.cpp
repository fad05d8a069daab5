/*
 * Tests, with no device or process involved, of the qv418k-cli pieces: parsing the command line
 * into an Invocation and its usage errors, comparing a profile's settings with an instrument's,
 * the ports table and JSON, reading the parameter and identification answers, and building the
 * seven write frames. The parameterised suites take rows whose names RowName turns into test
 * names. kParameters, a parameter answer holding the simulator's factory settings, is shared by
 * the answer tests, which cut or alter copies of it.
 */
#include "answer_values.h"
#include "cli_options.h"
#include "cli_output.h"
#include "parameter_answer.h"
#include "row_name.h"
#include "simulator_settings.h"
#include "write_job.h"

#include <QDir>

#include <string_view>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qv;
using namespace qv::cli;
using namespace std::chrono_literals;

// Each tag ends in CR LF; the first answer test checks that these fields give exactly
// simulatorFactorySettings(), so the other tests can alter one field and know what changed.
const QByteArray kParameters = "STQ:001\r\nMR485B:3,0\r\nDAV:0,04.00,20.00\r\nPA1:000\r\n"
                               "PA2:000\r\nAD01:100.0,000.0,004.0\r\nAD02:050.0,000.0,000.0\r\n";

// --- Options ---

TEST(Options, DefaultsOfEachCommand)
{
    // Without options, read waits 2000 ms for an answer and writes to no output file.
    const Invocation read = parseArguments({"read", "--port", "/dev/ttyUSB0"});
    EXPECT_EQ(read.verb, Verb::Read);
    EXPECT_EQ(read.ports, QStringList{"/dev/ttyUSB0"});
    EXPECT_EQ(read.timeout, 2000ms);
    EXPECT_TRUE(read.output.isEmpty());

    const Invocation monitor = parseArguments({"monitor", "--port", "COM3"});
    // Monitor polls every 1000 ms and has no count until one is given.
    EXPECT_EQ(monitor.interval, 1000ms);
    EXPECT_FALSE(monitor.count.has_value());

    // Write verifies after writing unless --no-verify is given; its one positional argument is the
    // profile.
    const Invocation write = parseArguments({"write", "p.json", "--port", "COM3"});
    EXPECT_TRUE(write.verify);
    EXPECT_EQ(write.profile, "p.json");
}

TEST(Options, WriteTakesSeveralPortsInOrder)
{
    // Options and the profile may come in any order; each --port appends, so the ports keep the
    // order they were typed in.
    const Invocation write =
        parseArguments({"write", "--port", "COM3", "p.json", "--no-verify", "--port",
                        "socket://10.0.0.7:4001", "--timeout", "500"});
    EXPECT_EQ(write.ports, QStringList({"COM3", "socket://10.0.0.7:4001"}));
    EXPECT_FALSE(write.verify);
    EXPECT_EQ(write.timeout, 500ms);
}

// A command line and the exact what() text of the UsageError it must raise.
struct UsageRow
{
    const char* name;
    QStringList arguments;
    const char* error;
};

class BadOptions : public testing::TestWithParam<UsageRow>
{
};

// A device path is taken from the working directory, as every command-line tool takes
// it; COMn and device servers stay as given.
TEST(Options, PortsAsOpened)
{
    // The working directory, used to build the absolute paths the relative ports must turn into.
    const QString here = QDir::currentPath();
    // "./x/../u2" checks that a relative path is both made absolute and cleaned, becoming here +
    // "/u2"; an absolute device path, a COM name and a device-server address pass unchanged.
    const Invocation read =
        parseArguments({"read", "--port", "u1", "--port", "./x/../u2", "--port", "COM3", "--port",
                        "/dev/ttyUSB0", "--port", "rfc2217://h:4001", "--output-dir", "d"});
#ifdef Q_OS_WIN
    // On Windows a device name is no path: every port stays as typed.
    Q_UNUSED(here);
    EXPECT_EQ(read.ports,
              QStringList({"u1", "./x/../u2", "COM3", "/dev/ttyUSB0", "rfc2217://h:4001"}));
#else
    EXPECT_EQ(read.ports, QStringList({here + "/u1", here + "/u2", "COM3", "/dev/ttyUSB0",
                                       "rfc2217://h:4001"}));
#endif
    EXPECT_EQ(read.outputDir, "d");
}

// Every row must throw UsageError with exactly its text; returning normally fails the row, and any
// other exception escapes to gtest as a failure.
TEST_P(BadOptions, AreAUsageError)
{
#ifdef Q_OS_WIN
    // On Windows u1 and ./u1 stay as typed, so they are two different names there and no duplicate
    // is found.
    if (std::string_view(GetParam().name) == "OnePortNamedTwice")
        GTEST_SKIP() << "relative device paths name one device only on Unix";
#endif
    try {
        parseArguments(GetParam().arguments);
        FAIL() << "accepted";
    } catch (const UsageError& error) {
        EXPECT_STREQ(error.what(), GetParam().error);
    }
}

// "-5" is refused because the interval starts at 1; diff takes one profile and read none, so the
// extra name is unexpected; u1 and ./u1 become the same absolute path, so one port is given twice.
INSTANTIATE_TEST_SUITE_P(
    Options, BadOptions,
    testing::Values(UsageRow{"Nothing", {}, "a command is required (see --help)"},
                    UsageRow{
                        "PortsTakesNoPort", {"ports", "--port", "COM1"}, "unknown option 'port'"},
                    UsageRow{"MonitorIntervalNegative",
                             {"monitor", "--port", "COM1", "--interval", "-5"},
                             "--interval takes a whole number from 1, not \"-5\""},
                    UsageRow{"DiffTwoProfiles",
                             {"diff", "a.json", "b.json", "--port", "COM1"},
                             "unexpected argument \"b.json\""},
                    UsageRow{"ReadWithAProfile",
                             {"read", "a.json", "--port", "COM1"},
                             "unexpected argument \"a.json\""},
                    UsageRow{"EmptyPort", {"identify", "--port", ""}, "--port is empty"},
                    UsageRow{"OnePortNamedTwice",
                             {"diff", "a.json", "--port", "u1", "--port", "./u1"},
                             "--port ./u1 is given twice"},
                    UsageRow{"IdentifyTwoPorts",
                             {"identify", "--port", "COM1", "--port", "COM2"},
                             "identify takes one --port"},
                    UsageRow{"OutputAndOutputDir",
                             {"read", "--port", "COM1", "--output", "a", "--output-dir", "b"},
                             "--output and --output-dir exclude each other"}),
    RowName{});

// --- Output ---

TEST(Differences, NumbersCompareByValueAndListTextsExactly)
{
    // Both sides start from the factory settings, so only the fields set below can differ.
    qv::ProfileSettings profile = simulatorFactorySettings();
    qv::ProfileSettings instrument = simulatorFactorySettings();
    // Numeric fields compare by value: "1" against the instrument's "001" and "7" against "007"
    // are equal and give no difference.
    profile.address = "1";
    profile.ad2FineTuning = "7";
    instrument.ad2FineTuning = "007";
    profile.ad1Urv = "100";  // the instrument's "100.0"
    profile.output4mA = "4"; // the instrument's "04.00"
    profile.ad1Lrv = "0.01"; // not "000.0"
    // Parity is list text and compares exactly, so "Odd" against "None" differs; it comes before
    // ad1_lrv in the result, as it does among the settings.
    profile.parity = "Odd";
    const QList<SettingDifference> found = differences(profile, instrument);
    // Exactly two differences: parity and ad1_lrv, since 0.01 is not 0.
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0], (SettingDifference{"settings.parity", "Odd", "None"}));
    EXPECT_EQ(found[1], (SettingDifference{"settings.ad1_lrv", "0.01", "000.0"}));
    // The line form of a difference: key, then the profile's text, then the instrument's, each
    // quoted.
    EXPECT_EQ(differenceLine(found[1]), "settings.ad1_lrv: profile \"0.01\", instrument \"000.0\"");
}

TEST(PortsOutput, UnknownDetailsShowAsDashOrNull)
{
    // A USB port with every detail against a plain UART that has only a name.
    qv::FoundPort usb;
    usb.name = "/dev/ttyUSB0";
    usb.description = "FT232R USB UART";
    usb.vendorId = 0x0403;
    usb.productId = 0x6001;
    qv::FoundPort uart;
    uart.name = "/dev/ttyS0";
    // Each column is as wide as its longest entry plus two spaces; a missing detail shows as "-"
    // and the USB id as vendor:product in four hex digits each.
    EXPECT_EQ(portsTable({usb, uart}).toStdString(),
              "DEVICE        DESCRIPTION      MAKER  SERIAL  USB\n"
              "/dev/ttyUSB0  FT232R USB UART  -      -       0403:6001\n"
              "/dev/ttyS0    -                -      -       -\n");
    // In JSON a missing USB id is null rather than a dash.
    const QByteArray json = portsJson({uart});
    EXPECT_NE(json.indexOf("\"usb_id\": null"), -1) << json.constData();
    EXPECT_NE(json.indexOf("\"device\": \"/dev/ttyS0\""), -1) << json.constData();
}

// --- Answers ---

TEST(Answers, ParameterAnswerGivesTheSettings)
{
    // The untouched answer gives back every factory setting.
    QString problem;
    EXPECT_EQ(settingsFromAnswer(kParameters, &problem), simulatorFactorySettings());
}

TEST(Answers, ParameterAnswerThatCannotGiveEverySetting)
{
    QString problem;
    // Cut just before "AD02:", the answer lacks the last tag, so no settings come back and problem
    // names the missing tags.
    QByteArray withoutAd2 = kParameters;
    withoutAd2.truncate(kParameters.indexOf("AD02:"));
    EXPECT_FALSE(settingsFromAnswer(withoutAd2, &problem));
    EXPECT_EQ(problem, "the parameter answer lacks some of its tags");

    QByteArray badDigit = kParameters;
    // A letter in place of the baud code fails the integer read, and the problem quotes the bad
    // text.
    badDigit.replace("MR485B:3", "MR485B:x");
    EXPECT_FALSE(settingsFromAnswer(badDigit, &problem));
    EXPECT_EQ(problem, "'x' is not a valid integer value");
}

// A raw answer and the line it must give, or "" when it is refused.
struct IdentificationRow
{
    const char* name;
    const char* answer;
    const char* identification; // empty: refused
};

class Identification : public testing::TestWithParam<IdentificationRow>
{
};

TEST_P(Identification, IsOneLineOfPrintableText)
{
    QString problem;
    // problem is set exactly when no identification comes back, which the second check ties
    // together.
    const auto identification = identificationFromAnswer(GetParam().answer, &problem);
    EXPECT_EQ(identification.value_or(QString()).toStdString(), GetParam().identification);
    EXPECT_EQ(problem.isEmpty(), identification.has_value());
}

// One line ended by CR LF or LF is accepted with surrounding blanks trimmed; a string with no line
// end, a second line, a control byte, or a line that is blank or empty is refused.
INSTANTIATE_TEST_SUITE_P(
    Answers, Identification,
    testing::Values(IdentificationRow{"CrLf", "QV418K-TR SIM V1.0\r\n", "QV418K-TR SIM V1.0"},
                    IdentificationRow{"LfAndBlanks", "  QV418K V2 \n", "QV418K V2"},
                    IdentificationRow{"NoLineEnd", "KiTYPOsg94OT2XSHo!Ex", ""},
                    IdentificationRow{"TwoLines", "A\r\nB\r\n", ""},
                    IdentificationRow{"ControlByte", "QV\x01K\r\n", ""},
                    IdentificationRow{"Blank", "   \r\n", ""},
                    IdentificationRow{"Empty", "\r\n", ""}),
    RowName{});

// --- Write frames ---

TEST(WriteSteps, SevenFramesInTheWindowsOrderWithTheirKeys)
{
    // Baud 19200 gives code 4 in "MR485B:4,0", where the factory 9600 reads as 3, and fine tuning
    // -5 becomes "-005" in three digits with its sign.
    qv::ProfileSettings s = simulatorFactorySettings();
    s.baudRate = "19200";
    s.ad1FineTuning = "-5";
    // Each frame is wrapped as "TARVEN#...#"; the keys of a step are the profile settings that
    // frame carries.
    const QList<WriteStep> steps = writeSteps(s, "p.json");
    ASSERT_EQ(steps.size(), 7);
    const std::vector<std::pair<std::string, QStringList>> expected = {
        {"TARVEN#ST:001#", {"address"}},
        {"TARVEN#MR485B:4,0#", {"baud_rate", "parity"}},
        {"TARVEN#DAV:0,04.00,20.00#", {"output_variable", "output_4ma", "output_20ma"}},
        {"TARVEN#AD01:100.0,000.0,004.0#", {"ad1_urv", "ad1_lrv", "ad1_start"}},
        {"TARVEN#AD02:050.0,000.0,000.0#", {"ad2_urv", "ad2_lrv", "ad2_start"}},
        {"TARVEN#PZ1:-005#", {"ad1_fine_tuning"}},
        {"TARVEN#PZ2:000#", {"ad2_fine_tuning"}},
    };
    for (qsizetype i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].frame.bytes, expected[i].first);
        EXPECT_EQ(steps[i].keys, expected[i].second);
        // Write frames carry no request code.
        EXPECT_FALSE(steps[i].frame.requestCode.has_value());
    }
}

TEST(WriteSteps, NoFrameFromSettingsThatCannotBeSent)
{
    // An empty AD2 start cannot be put into a frame, so writeSteps throws ProfileError instead of
    // building any step.
    qv::ProfileSettings s = simulatorFactorySettings();
    s.ad2Start = "";
    EXPECT_THROW(writeSteps(s, "p.json"), qv::ProfileError);
}

} // namespace
