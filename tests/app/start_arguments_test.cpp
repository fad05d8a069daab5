/*
 * Checks parseStartArguments against a table of command lines, one Case per row. Each row gives
 * the arguments and what the returned StartRequest must hold: the action, the text for the port
 * box, the exit code, whether the text goes to stderr, a piece of the printed output and a profile
 * path. The single parameterised test parses every row with the version "1.2.3" and compares field
 * by field, and RowName turns each row's name into its test name. Output is checked by
 * containment, so a row gives only the fragment that matters and an empty fragment is held by any
 * output.
 */
#include "row_name.h"
#include "start_arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::StartRequest;
using Action = StartRequest::Action;

// One row of the table; profilePath defaults to empty, so rows that load no profile may leave it
// out of their braces.
struct Case
{
    const char* name;
    QStringList arguments;
    Action action;
    QString portName;
    int exitCode;
    // True when the request's text is meant for stderr, as in the usage-error rows with exit code
    // 2; false for stdout.
    bool toStderr;
    // A fragment the printed output must contain; an empty QString is contained in every string,
    // so "" asks for nothing.
    QString outputHolds;
    QString profilePath = {};
};

class StartArgumentsTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(StartArgumentsTest, ReadsTheCommandLine)
{
    const Case& c = GetParam();
    // The version passed here is what the --version rows expect after the program's name, as in
    // "qv418k-config 1.2.3\n".
    const StartRequest request = qv::parseStartArguments(c.arguments, QStringLiteral("1.2.3"));
    EXPECT_EQ(request.action, c.action);
    // Compared as std::string so that a mismatch prints readable text rather than a QString
    // object.
    EXPECT_EQ(request.portName.toStdString(), c.portName.toStdString());
    EXPECT_EQ(request.exitCode, c.exitCode);
    EXPECT_EQ(request.toStderr, c.toStderr);
    // On failure the whole output is streamed, so the missing fragment can be seen against what
    // was printed.
    EXPECT_TRUE(request.output.contains(c.outputHolds)) << request.output.toStdString();
    EXPECT_EQ(request.profilePath.toStdString(), c.profilePath.toStdString());
}

// The usage line, expected both from --help and on every usage error.
const QString kUsage = QStringLiteral("Usage: qv418k-config [PORT]");

// The first argument is the program's own path and is never taken as a port:
// "/opt/bin/qv418k-config --version" still prints the bare name. "-h" wins over a port given after
// it, "--" makes a dash-led word a port, a name ending in .json (in any case) is a profile and may
// come before or after the port, and an empty list runs as the program alone.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, StartArgumentsTest,
    ::testing::Values(
        Case{"NoArgumentRunsTheWindowWithTheBoxAsItIs",
             {"qv418k-config"},
             Action::RunWindow,
             "",
             0,
             false,
             ""},
        Case{"ADevicePathGoesIntoTheBox",
             {"/usr/bin/qv418k-config", "/dev/ttyUSB0"},
             Action::RunWindow,
             "/dev/ttyUSB0",
             0,
             false,
             ""},
        Case{"ACOMNameGoesIntoTheBoxAsWritten",
             {"qv418k-config", "com7"},
             Action::RunWindow,
             "com7",
             0,
             false,
             ""},
        Case{"ASocketAddressGoesIntoTheBox",
             {"qv418k-config", "socket://127.0.0.1:4001"},
             Action::RunWindow,
             "socket://127.0.0.1:4001",
             0,
             false,
             ""},
        Case{"AfterANameThatStartsWithADashIsAPort",
             {"qv418k-config", "--", "-odd"},
             Action::RunWindow,
             "-odd",
             0,
             false,
             ""},
        Case{"HelpPrintsTheUsageOnStdout",
             {"qv418k-config", "--help"},
             Action::PrintAndExit,
             "",
             0,
             false,
             kUsage},
        Case{"HIsHelp",
             {"qv418k-config", "-h", "/dev/ttyUSB0"},
             Action::PrintAndExit,
             "",
             0,
             false,
             kUsage},
        Case{"VersionPrintsNameAndVersion",
             {"/opt/bin/qv418k-config", "--version"},
             Action::PrintAndExit,
             "",
             0,
             false,
             "qv418k-config 1.2.3\n"},
        Case{"VIsVersion",
             {"qv418k-config", "-v"},
             Action::PrintAndExit,
             "",
             0,
             false,
             "qv418k-config 1.2.3\n"},
        Case{"HelpNamesEveryKindOfPort",
             {"qv418k-config", "--help"},
             Action::PrintAndExit,
             "",
             0,
             false,
             "socket://HOST:PORT for a serial device server in raw TCP mode, or\n"
             "rfc2217://HOST:PORT"},
        Case{"AProfileIsLoadedAtStart",
             {"qv418k-config", "/home/op/unit 7.json"},
             Action::RunWindow,
             "",
             0,
             false,
             "",
             "/home/op/unit 7.json"},
        Case{"APortAndAProfileInEitherOrder",
             {"qv418k-config", "UNIT.JSON", "socket://10.0.0.5:4001"},
             Action::RunWindow,
             "socket://10.0.0.5:4001",
             0,
             false,
             "",
             "UNIT.JSON"},
        Case{"TwoProfilesAreAUsageError",
             {"qv418k-config", "a.json", "b.json"},
             Action::PrintAndExit,
             "",
             2,
             true,
             "one profile at most, got 2"},
        Case{"TwoPortsAreAUsageErrorOnStderr",
             {"qv418k-config", "COM1", "COM2"},
             Action::PrintAndExit,
             "",
             2,
             true,
             "one port at most, got 2"},
        Case{"AnUnknownOptionIsAUsageError",
             {"qv418k-config", "--baud", "COM1"},
             Action::PrintAndExit,
             "",
             2,
             true,
             "Unknown option 'baud'"},
        Case{"AUsageErrorShowsTheUsageToo",
             {"qv418k-config", "-x"},
             Action::PrintAndExit,
             "",
             2,
             true,
             kUsage},
        Case{"AnEmptyListIsReadAsTheProgramAlone", {}, Action::RunWindow, "", 0, false, ""}),
    RowName());

} // namespace
