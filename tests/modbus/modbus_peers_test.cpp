// The check, the scan and the simulator's RS-485 side against MODBUS peers that are not
// ours: a pymodbus RTU server as a unit for our check and scan to find, and mbpoll as a
// master polling the simulator. Then the built qv418k-cli against the simulator.
#include "modbus_scan.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qv::modbus;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the tests allow a peer to take to answer: a loaded machine may hold a Python
// server, or the simulator, back well beyond a real unit's 20 ms.
constexpr Micros kPatient{250000};
// The same 250 ms as kPatient, as text for the CLI's --answer-ms, so that CLI runs wait as long as
// the library's own checks; change both together.
const std::string kPatientMs = "250";

// The simulator, pymodbus and mbpoll as child processes.
using Child = qv::test::ChildProcess;

// Asks the shell's `command -v` whether the program can be found, and passes on only whether the
// shell exited with 0.
bool available(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A pymodbus RTU server at `address` and `baud`: returns the bus path to open.
std::string startPymodbusUnit(std::optional<Child>& child, int address, int baud,
                              bool noRegisters = false)
{
    // Runs the pymodbus unit script, at the path QV_PYMODBUS_UNIT, under python3 with the unit's
    // address and speed as text arguments.
    std::vector<std::string> argv{"/usr/bin/python3",      QV_PYMODBUS_UNIT, "--address",
                                  std::to_string(address), "--baud",         std::to_string(baud)};
    // With --no-registers the unit has no registers to serve; the exception test below relies on
    // this and expects exception code 2 back.
    if (noRegisters) {
        argv.push_back("--no-registers");
    }
    // The optional belongs to the caller, so the server lives as long as the test's variable and
    // not just this function.
    child.emplace(argv);
    // The server's first line names its bus as "bus <path>"; 15 s allows for a slow Python start.
    // A timeout or any other first line gives an empty string, which every caller asserts against.
    const auto line = child->readLine(15s);
    if (!line || !line->starts_with("bus ")) {
        return {};
    }
    // Drops the four characters "bus ": "bus X" gives "X".
    return line->substr(4);
}

// Imports both modules the server needs; a missing interpreter or either module gives a nonzero
// status, and the tests then skip rather than fail.
bool pymodbusAvailable()
{
    return std::system("/usr/bin/python3 -c 'import pymodbus.server, serial_asyncio' "
                       ">/dev/null 2>&1") == 0;
}

// The simulator with its RS-485 side; returns that side's path.
std::string startSimulator(std::optional<Child>& child)
{
    // The link's name carries this process's id, so two test runs at once each get a link of their
    // own under the temporary directory.
    child.emplace(std::vector<std::string>{QV418K_SIM_PATH, "--modbus-link",
                                           std::filesystem::temp_directory_path() /
                                               ("qv418k-modbus-test-" + std::to_string(getpid()))});
    // The rest of the simulator's announcing line is the path of its RS-485 side; callers treat an
    // empty result as a failed start.
    return child->lineAfter("qv418k-sim: modbus link ");
}

// The unit sits at address 17 and 4800 baud; a wrong address or a wrong speed must both give
// NoAnswer, not some other outcome.
TEST(PymodbusUnit, CheckPassesOnlyAtTheUnitsAddressAndSpeed)
{
    if (!pymodbusAvailable()) {
        GTEST_SKIP() << "python3-pymodbus and python3-serial-asyncio are needed";
    }
    std::optional<Child> unit;
    const std::string bus = startPymodbusUnit(unit, 17, 4800);
    ASSERT_FALSE(bus.empty());
    struct Case
    {
        int address, baud;
        CheckResult::Outcome outcome;
    };
    for (const Case& c : std::vector<Case>{{17, 4800, CheckResult::Outcome::Answered},
                                           {16, 4800, CheckResult::Outcome::NoAnswer},
                                           {17, 9600, CheckResult::Outcome::NoAnswer},
                                           {17, 1200, CheckResult::Outcome::NoAnswer}}) {
        // Each case opens the bus afresh at its own line setting and waits up to kPatient for the
        // answer.
        const CheckResult result = checkUnit({bus, c.address, {c.baud, Parity::None}, kPatient});
        EXPECT_EQ(result.outcome, c.outcome) << c.address << " " << c.baud << ": " << result.words;
        EXPECT_EQ(result.passed, c.outcome == CheckResult::Outcome::Answered);
    }
    // pymodbus serves register n from its block's entry n + 1 (holding 101).
    const CheckResult answered = checkUnit({bus, 17, {4800, Parity::None}, kPatient});
    // The check's words report the value of holding register 0, and pymodbus serves 101 there.
    EXPECT_NE(answered.words.find("holding register 0 = 101"), std::string::npos) << answered.words;
}

// A unit with no registers answers with an exception, yet a well-formed answer of any kind shows
// that the address and speed are right, so the check still passes.
TEST(PymodbusUnit, AnExceptionProvesTheSettingsToo)
{
    if (!pymodbusAvailable()) {
        GTEST_SKIP() << "python3-pymodbus and python3-serial-asyncio are needed";
    }
    std::optional<Child> unit;
    const std::string bus = startPymodbusUnit(unit, 201, 19200, true);
    ASSERT_FALSE(bus.empty());
    const CheckResult result = checkUnit({bus, 201, {19200, Parity::None}, kPatient});
    EXPECT_TRUE(result.passed) << result.words;
    EXPECT_EQ(result.reading.kind, ReplyReading::Kind::Exception);
    EXPECT_EQ(result.reading.exceptionCode, 2);
}

// Three neighbouring addresses over the instrument's speeds: only 33 at 2400 may be found.
TEST(PymodbusUnit, ScanFindsExactlyTheUnit)
{
    if (!pymodbusAvailable()) {
        GTEST_SKIP() << "python3-pymodbus and python3-serial-asyncio are needed";
    }
    std::optional<Child> unit;
    const std::string bus = startPymodbusUnit(unit, 33, 2400);
    ASSERT_FALSE(bus.empty());
    // Parity None only: a pseudo-terminal does not keep the parity a master sets.
    ScanRequest request{bus,
                        {32, 33, 34},
                        scanOrder(std::nullopt, instrumentBaudRates(), {Parity::None}),
                        kPatient};
    // Never set here, so the scan runs to its own end.
    std::atomic<bool> stop{false};
    // The progress callback does nothing; only the final result is checked.
    const ScanResult result = scan(
        request, [](const ScanProgress&, const FoundUnit*) {}, stop);
    ASSERT_EQ(result.found.size(), 1u);
    EXPECT_EQ(result.found[0].address, 33);
    EXPECT_EQ(result.found[0].line, (LineSetting{2400, Parity::None}));
    // The total of frames sent over the three addresses and the line settings of the order;
    // pinning it exactly shows any change in how many probes a scan sends.
    EXPECT_EQ(result.probes, 15u);
    // An empty portError means the port itself never failed during the scan.
    EXPECT_TRUE(result.portError.empty());
}

// mbpoll's values of holding registers 1..count ("[1]: \t42" lines); nullopt on failure.
std::optional<std::vector<int>> mbpoll(const std::string& bus, int address, int baud, int count)
{
    // mbpoll options: RTU mode, the slave address, the speed, no parity, 16-bit holding registers
    // (-t 4) from reference 1, count registers, a 0.5 s timeout and one poll only (-1).
    Child poller({"mbpoll", "-m", "rtu", "-a", std::to_string(address), "-b", std::to_string(baud),
                  "-P", "none", "-t", "4", "-r", "1", "-c", std::to_string(count), "-o", "0.5",
                  "-1", bus},
                 true);
    std::string out;
    std::string err;
    // mbpoll exits nonzero when the unit does not answer, for example at the wrong speed, and that
    // gives nullopt.
    const int status = poller.finish(out, err, 20s);
    if (status != 0) {
        return std::nullopt;
    }
    std::vector<int> values;
    // Group 2 is the signed value; the reference number is not used, so values keep the order
    // mbpoll prints them in, and "[9]: \t2500" adds 2500. Being static, the pattern is compiled
    // once.
    static const std::regex row(R"(\[(\d+)\]:\s+(-?\d+))");
    for (std::sregex_iterator it(out.begin(), out.end(), row), end; it != end; ++it) {
        values.push_back(std::stoi((*it)[2]));
    }
    return values;
}

// The simulator is set to address 42 and baud index 4, which must answer at 19200 only.
TEST(SimulatorRs485Side, MbpollReadsTheSettingsAtTheUnitsAddressAndSpeedOnly)
{
    if (!available("mbpoll")) {
        GTEST_SKIP() << "mbpoll is needed";
    }
    std::optional<Child> sim;
    const std::string bus = startSimulator(sim);
    ASSERT_FALSE(bus.empty());
    // control returns the simulator's reply line; each setting must be acknowledged word for word
    // before the polls start.
    EXPECT_EQ(sim->control("set address 42"), "qv418k-sim: ok set address 42");
    EXPECT_EQ(sim->control("set baud 4"), "qv418k-sim: ok set baud 4");
    EXPECT_EQ(sim->control("set ad1urv 250.0"), "qv418k-sim: ok set ad1urv 250.0");

    // Fourteen registers from reference 1: element 0 is reference 1, element 8 is reference 9.
    const auto values = mbpoll(bus, 42, 19200, 14);
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 14u);
    EXPECT_EQ((*values)[0], 42);   // address
    EXPECT_EQ((*values)[1], 4);    // baud index
    // 250.0 is held in tenths, so the register reads 2500.
    EXPECT_EQ((*values)[8], 2500); // AD1 URV in 0.1
    // The same simulator must stay silent at a wrong speed and at a neighbouring address.
    EXPECT_FALSE(mbpoll(bus, 42, 9600, 1).has_value()) << "answered at the wrong speed";
    EXPECT_FALSE(mbpoll(bus, 41, 19200, 1).has_value()) << "answered another address";
}

// Each fault mode of the simulator must be read by the check as its own kind of reply, and only a
// normal data reply passes.
TEST(SimulatorRs485Side, ItsFaultsAreToldApartByTheCheck)
{
    std::optional<Child> sim;
    const std::string bus = startSimulator(sim);
    ASSERT_FALSE(bus.empty());
    struct Case
    {
        const char* command;
        ReplyReading::Kind kind;
    };
    for (const Case& c : std::vector<Case>{{"modbus normal", ReplyReading::Kind::Data},
                                           {"modbus badcrc", ReplyReading::Kind::BadCrc},
                                           {"modbus from 9", ReplyReading::Kind::OtherAddress},
                                           {"modbus silent", ReplyReading::Kind::Nothing},
                                           // Last: its reply comes after the check ended.
                                           {"modbus late 1000", ReplyReading::Kind::Nothing}}) {
        // Back to normal before each case, so that a fault left by the previous case cannot carry
        // into the next.
        EXPECT_EQ(sim->control("modbus normal"), "qv418k-sim: ok modbus normal");
        EXPECT_EQ(sim->control(c.command), std::string("qv418k-sim: ok ") + c.command);
        // Address 1 at 9600 with no parity: this test changes neither, so the simulator answers
        // there.
        const CheckResult result = checkUnit({bus, 1, {9600, Parity::None}, kPatient});
        EXPECT_EQ(result.reading.kind, c.kind) << c.command << ": " << result.words;
        EXPECT_EQ(result.passed, c.kind == ReplyReading::Kind::Data) << c.command;
    }
}

// The port vanishes while the scan runs; the scan must end with a port error instead of going on
// through the remaining addresses.
TEST(SimulatorRs485Side, UnpluggedMidScanEndsTheScanWithAPortError)
{
    std::optional<Child> sim;
    const std::string bus = startSimulator(sim);
    ASSERT_FALSE(bus.empty());
    // A single line setting; the addresses are filled in below.
    ScanRequest request{bus, {}, {{9600, Parity::None}}};
    for (int a = 247; a >= 1; --a) {
        request.addresses.push_back(a); // address 1, the unit, last
    }
    std::atomic<bool> stop{false};
    // Runs beside the scan on this thread and drops the simulator's RS-485 side after 300 ms, well
    // before address 1 is reached.
    std::thread unplug([&] {
        std::this_thread::sleep_for(300ms);
        sim->control("modbus drop");
    });
    const auto start = Clock::now();
    const ScanResult result = scan(
        request, [](const ScanProgress&, const FoundUnit*) {}, stop);
    // Joined before checking, so the thread is done with the simulator before the test ends.
    unplug.join();
    EXPECT_FALSE(result.portError.empty());
    EXPECT_TRUE(result.found.empty());
    // Under 3 s, where waiting for an answer at each of the 247 addresses would take far longer.
    EXPECT_LT(Clock::now() - start, 3s);
}

// The CLI's exit status and everything it wrote to stdout and stderr.
struct CliRun
{
    int status;
    std::string out, err;
};

// The built CLI's path goes first and the test's arguments follow; finish is given no time limit
// here.
CliRun runCli(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{QV418K_CLI_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Child cli(argv, true);
    CliRun run{};
    run.status = cli.finish(run.out, run.err);
    return run;
}

// Each case must exit with status 2, name its problem on stderr and print nothing on stdout; with
// /dev/null as the port, nothing could reach a unit anyway.
TEST(CliModbus, RefusesWhatNoUnitHasBeforeSendingAnything)
{
    struct Case
    {
        std::vector<std::string> arguments;
        const char* message;
    };
    const std::vector<Case> cases{
        {{"modbus", "check", "--port", "/dev/null", "--address", "0"}, "from 1 to 247"},
        {{"modbus", "check", "--port", "/dev/null", "--address", "248"}, "from 1 to 247"},
        {{"modbus", "check", "--port", "/dev/null", "--baud", "38400"}, "no such baud rate"},
        {{"modbus", "check", "--port", "/dev/null", "--parity", "mark"}, "not None, Odd or Even"},
        {{"modbus", "scan", "--port", "/dev/null", "--addresses", "1-300"}, "from 1 to 247"},
        {{"modbus", "scan", "--port", "/dev/null", "--baud", "9600,115200"}, "no such baud"},
        {{"modbus", "check", "--port", "socket://127.0.0.1:4000"}, "not a device server"},
        {{"modbus", "check", "--address", "1"}, "--port is required"},
        {{"modbus", "probe", "--port", "/dev/null"}, "unknown modbus command"},
    };
    for (const Case& c : cases) {
        const CliRun run = runCli(c.arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

TEST(CliModbus, CheckAndScanTheSimulator)
{
    std::optional<Child> sim;
    const std::string bus = startSimulator(sim);
    ASSERT_FALSE(bus.empty());
    EXPECT_EQ(sim->control("set address 7"), "qv418k-sim: ok set address 7");
    EXPECT_EQ(sim->control("set baud 2"), "qv418k-sim: ok set baud 2");

    // Baud index 2, as set above, must answer at 4800; the output line gives address, speed, frame
    // format and register 0.
    CliRun run = runCli({"modbus", "check", "--port", bus, "--address", "7", "--baud", "4800",
                         "--answer-ms", kPatientMs});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "address 7 answered at 4800 8N1: holding register 0 = 7\n");
    // Without --answer-ms the CLI waits its own default time; no answer gives exit status 4 and a
    // "try: " hint on stderr.
    run = runCli({"modbus", "check", "--port", bus, "--address", "7", "--baud", "9600"});
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.err.find("no answer from address 7 at 9600 8N1"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("try: "), std::string::npos) << run.err;

    // Five addresses at two speeds make 10 probes; the JSON must show the unit at 4800 with no
    // parity.
    run = runCli({"modbus", "scan", "--port", bus, "--addresses", "5-9", "--baud", "9600,4800",
                  "--parity", "None", "--json", "--answer-ms", kPatientMs});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(R"("found":[{"address":7,"baud":4800,"parity":"None")"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(R"("probes":10)"), std::string::npos) << run.out;

    // A silent simulator: three addresses at one speed make 3 probes, nothing is found, and the
    // CLI exits with 4.
    EXPECT_EQ(sim->control("modbus silent"), "qv418k-sim: ok modbus silent");
    run = runCli({"modbus", "scan", "--port", bus, "--addresses", "6-8", "--baud", "4800",
                  "--parity", "None"});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_NE(run.out.find("0 unit(s) found in 3 probes"), std::string::npos) << run.out;
}

TEST(CliModbus, CtrlCStopsTheScanWithWhatWasFound)
{
    std::optional<Child> sim;
    const std::string bus = startSimulator(sim);
    ASSERT_FALSE(bus.empty());
    // With no --addresses the scan covers 1 to 247, so it is still running when the signal comes.
    Child cli(
        {QV418K_CLI_PATH, "modbus", "scan", "--port", bus, "--baud", "9600", "--parity", "None"},
        true);
    // Address 1 answers first; then Ctrl+C while the other 246 are asked.
    const auto found = cli.readLine(10s);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, "found: address 1 answered at 9600 8N1: holding register 0 = 1");
    // Sent only after the first find, so the summary must still report that unit.
    cli.signal(SIGINT);
    std::string out;
    std::string err;
    const auto start = Clock::now();
    // 130 is 128 plus SIGINT's number 2, the shell's status for a process ended by Ctrl+C; the CLI
    // must stop within 3 s.
    EXPECT_EQ(cli.finish(out, err, 10s), 130) << err;
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_NE(out.find("1 unit(s) found in"), std::string::npos) << out;
    EXPECT_NE(out.find("stopped by Ctrl+C"), std::string::npos) << out;
}

} // namespace
