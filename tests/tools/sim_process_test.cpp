// The built qv418k-sim driven from outside, as the end-to-end tests will drive it:
// started as a child process, its address read from stdout, its line opened like a
// serial port, and its control channel fed through stdin or its control socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "child_process.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kAddressPrefix = "qv418k-sim: type ";
const std::string kAddressSuffix = " into the COM Port box";
// The simulator's answer to a parameter read in its starting state, 106 bytes. Tests that change a
// setting build their expected answer from it.
const std::string kDefaultParameters = "STQ:001\r\nMR485B:3,0\r\nDAV:0,04.00,20.00\r\n"
                                       "PA1:000\r\nPA2:000\r\nAD01:100.0,000.0,004.0\r\n"
                                       "AD02:050.0,000.0,000.0\r\n";
const std::string kIdentification = "QV418K-TR SIM V1.0\r\n";

// A running simulator with pipes on its stdin and stdout.
class SimProcess : public qv::test::ChildProcess
{
public:
    // argv[0] is the built simulator from QV418K_SIM_PATH, with the caller's arguments after it.
    explicit SimProcess(const std::vector<std::string>& arguments)
        : ChildProcess(withProgram(arguments))
    {
    }

    // The address from the next "type ... into the COM Port box" line.
    std::string readAddress()
    {
        // Reads one stdout line. A missing line, or one lacking either part, records a failure and
        // yields an empty address. openLine then fails on it, and the caller's ASSERT_GE stops the
        // test.
        const auto line = readLine();
        if (!line || !line->starts_with(kAddressPrefix) || !line->ends_with(kAddressSuffix)) {
            ADD_FAILURE() << "no address line, got '" << line.value_or("<nothing>") << "'";
            return {};
        }
        // The address is the text between the 17-byte prefix and the 22-byte suffix.
        return line->substr(kAddressPrefix.size(),
                            line->size() - kAddressPrefix.size() - kAddressSuffix.size());
    }

private:
    static std::vector<std::string> withProgram(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{QV418K_SIM_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }
};

// Opens the simulator's pseudo-terminal the way a serial port is opened: raw.
int openLine(const std::string& path)
{
    // O_NONBLOCK lets receive poll and read without blocking. O_NOCTTY keeps the terminal from
    // becoming the test's controlling terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        termios settings{};
        tcgetattr(fd, &settings);
        // cfmakeraw turns off echo, line editing and CR/LF translation, so frames and the CRLF in
        // answers pass byte for byte.
        cfmakeraw(&settings);
        tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

struct Received
{
    std::string bytes;
    std::vector<Clock::time_point> arrivals; // one per read
    bool hangup = false;                     // the line went away (EIO, HUP or EOF)

    // The largest time between two successive reads, or zero with fewer than two reads. An answer
    // sent at line pace arrives in many closely spaced reads, so a large gap shows a pause inside
    // the answer.
    Clock::duration longestGap() const
    {
        Clock::duration gap{};
        for (std::size_t i = 1; i < arrivals.size(); ++i) {
            gap = std::max(gap, arrivals[i] - arrivals[i - 1]);
        }
        return gap;
    }
};

// Reads until `expected` bytes have come, the line goes away, or the time is up.
Received receive(int fd, std::size_t expected, Clock::duration timeout = 1s)
{
    Received received;
    const auto deadline = Clock::now() + timeout;
    // The loop stops once at least expected bytes are in, and extra bytes from the same read are
    // kept. A caller wanting everything passes a count it never reaches and waits out the timeout.
    while (received.bytes.size() < expected && Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The wait is the time left, but at least 1 ms, so a deadline under a millisecond away
        // still blocks. A timeout or a poll error just rechecks the loop condition.
        if (poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) {
            continue;
        }
        std::array<char, 4096> buffer{};
        const ssize_t count = read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            received.bytes.append(buffer.data(), static_cast<std::size_t>(count));
            received.arrivals.push_back(Clock::now());
        } else if (count == 0 || errno != EAGAIN) {
            received.hangup = true;
            break;
        }
    }
    return received;
}

void send(int fd, const std::string& bytes)
{
    // The ASSERT returns only from send, but a short or failed write still marks the test as
    // failed.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A private directory for links and sockets, removed afterwards.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp rewrites XXXXXX in the buffer in place and creates the directory, so pattern
        // must be a writable copy.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qv418k-sim-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    // remove_all also removes any link or socket left inside.
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

TEST(SimOverPty, AnswersAParameterReadWithinASecondAtTheLinePace)
{
    SimProcess sim({});
    const int line = openLine(sim.readAddress());
    ASSERT_GE(line, 0);
    // The clock starts before the write, so took covers the request as well as the whole answer.
    const auto sent = Clock::now();
    send(line, "PPPPPP#CHEACK1#");
    const Received answer = receive(line, kDefaultParameters.size());
    const auto took = Clock::now() - sent;
    EXPECT_EQ(answer.bytes, kDefaultParameters);
    EXPECT_LT(took, 1s);
    // 106 bytes at 9600 baud take about 110 ms, with no pause a receiver would take
    // for the end of the answer (100 ms).
    EXPECT_GE(took, 90ms);
    // Any pause of 80 ms or more inside the answer fails the test.
    EXPECT_LT(answer.longestGap(), 80ms);
    close(line);
}

TEST(SimOverPty, AnswersBackToBackFramesInOrder)
{
    SimProcess sim({});
    const int line = openLine(sim.readAddress());
    ASSERT_GE(line, 0);
    // Two frames in one write. The address write is answered OK, and the parameter read after it
    // must already report STQ:007.
    send(line, "TARVEN#ST:007#PPPPPP#CHEACK1#");
    std::string expected = "OK\r\n" + kDefaultParameters;
    expected.replace(expected.find("STQ:001"), 7, "STQ:007");
    EXPECT_EQ(receive(line, expected.size()).bytes, expected);
    const std::string config = sim.control("show");
    EXPECT_TRUE(config.starts_with("qv418k-sim: config address=007 baud=3")) << config;
    close(line);
}

// cfsetspeed sets the input and output speeds together, on the test's side of the pseudo-terminal
// only. The test then expects show line to report the new speed.
void setSpeed(int fd, speed_t speed)
{
    termios settings{};
    ASSERT_EQ(tcgetattr(fd, &settings), 0);
    cfsetspeed(&settings, speed);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
}

// As a UART at the wrong speed reads only garbage, the instrument hears nothing until
// the program's end of the line is back at 9600 8N1.
TEST(SimOverPty, ShowsItsLineAndIsDeafWhileItIsNot9600_8N1)
{
    SimProcess sim({});
    const int line = openLine(sim.readAddress());
    ASSERT_GE(line, 0);
    EXPECT_EQ(sim.control("show line"), "qv418k-sim: line 9600 8N1");

    setSpeed(line, B19200);
    EXPECT_EQ(sim.control("show line"), "qv418k-sim: line 19200 8N1");
    send(line, "PPPPPP#VAR#");
    // Waits up to 500 ms for a single byte. Nothing may come back while the speeds disagree.
    EXPECT_EQ(receive(line, 1, 500ms).bytes, "");

    setSpeed(line, B9600);
    send(line, "PPPPPP#VAR#");
    EXPECT_EQ(receive(line, kIdentification.size()).bytes, kIdentification);
    close(line);
}

TEST(SimOverPty, SplitPausesTheNextAnswerOnly)
{
    SimProcess sim({});
    const int line = openLine(sim.readAddress());
    ASSERT_GE(line, 0);
    // The test expects a gap of at least 250 ms in the next answer, leaving slack below 300 ms,
    // and no such gap in the answer after it.
    ASSERT_EQ(sim.control("split 300"), "qv418k-sim: ok split 300");
    send(line, "PPPPPP#VAR#");
    const Received split = receive(line, kIdentification.size(), 2s);
    EXPECT_EQ(split.bytes, kIdentification);
    EXPECT_GE(split.longestGap(), 250ms);
    send(line, "PPPPPP#VAR#");
    const Received whole = receive(line, kIdentification.size(), 2s);
    EXPECT_EQ(whole.bytes, kIdentification);
    EXPECT_LT(whole.longestGap(), 80ms);
    close(line);
}

// A value the instrument would take is turned down once: the query before it is
// answered, the refused write changes nothing, and the same write then goes through.
TEST(SimOverPty, RefuseTurnsDownTheNextWriteOnly)
{
    SimProcess sim({});
    const int line = openLine(sim.readAddress());
    ASSERT_GE(line, 0);
    ASSERT_EQ(sim.control("refuse"), "qv418k-sim: ok refuse");
    // The query and the write go out in one burst. The identification is answered, then the
    // address write gets ERR.
    send(line, "PPPPPP#VAR#TARVEN#ST:007#");
    const std::string refused = kIdentification + "ERR\r\n";
    EXPECT_EQ(receive(line, refused.size()).bytes, refused);
    EXPECT_TRUE(sim.control("show").starts_with("qv418k-sim: config address=001 "));

    // The refusal covered that one write only, so the same frame now gets OK.
    send(line, "TARVEN#ST:007#");
    EXPECT_EQ(receive(line, 4).bytes, "OK\r\n");
    EXPECT_TRUE(sim.control("show").starts_with("qv418k-sim: config address=007 "));
    close(line);
}

TEST(SimOverPty, DropTakesTheDeviceAwayAndOffersANewOne)
{
    TempDir dir;
    const std::string link = dir / "qv418k";
    SimProcess sim({"--link", link});
    const std::string first = sim.readAddress();
    // The link points at the device the simulator announced.
    EXPECT_EQ(std::filesystem::read_symlink(link), first);
    const int oldLine = openLine(first);
    ASSERT_GE(oldLine, 0);

    sim.sendControl("drop");
    // The new address is printed before the acknowledgement.
    const std::string second = sim.readAddress();
    EXPECT_EQ(sim.readLine(), "qv418k-sim: ok drop");
    // The read must end with a hangup rather than by running out the one-second timeout.
    EXPECT_TRUE(receive(oldLine, 1).hangup) << "the program would not notice the device going";
    close(oldLine);

    EXPECT_NE(second, first);
    EXPECT_EQ(std::filesystem::read_symlink(link), second);
    const int newLine = openLine(link);
    ASSERT_GE(newLine, 0);
    send(newLine, "PPPPPP#VAR#");
    EXPECT_EQ(receive(newLine, kIdentification.size()).bytes, kIdentification);
    close(newLine);
}

TEST(SimOverPty, KeepsRunningWhenStdinEndsAndStopsCleanlyOnSigterm)
{
    TempDir dir;
    const std::string link = dir / "qv418k";
    SimProcess sim({"--link", link});
    sim.readAddress();
    // Closing stdin ends the simulator's control input. The 200 ms sleep gives the simulator time
    // to exit if it were going to.
    sim.closeStdin();
    usleep(200000);
    ASSERT_TRUE(sim.running());
    const int line = openLine(link);
    ASSERT_GE(line, 0);
    send(line, "PPPPPP#VAR#");
    EXPECT_EQ(receive(line, kIdentification.size()).bytes, kIdentification);
    close(line);

    EXPECT_EQ(sim.stopWith(SIGTERM), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link outlived the simulator";
}

TEST(SimOverTcp, ServesOneClientAfterAnotherAndDropClosesIt)
{
    SimProcess sim({"--tcp", "0"});
    const std::string address = sim.readAddress();
    EXPECT_EQ(sim.control("show line"), "qv418k-sim: error a TCP port has no line settings");
    const std::string prefix = "socket://127.0.0.1:";
    ASSERT_TRUE(address.starts_with(prefix)) << address;
    // stoi reads the digits after the prefix, which was checked just before.
    const int port = std::stoi(address.substr(prefix.size()));
    ASSERT_GT(port, 0);

    // Each call opens a new loopback connection to the same port. A failed connect is recorded,
    // but the descriptor is still returned.
    const auto connectClient = [port] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        return fd;
    };
    const int client = connectClient();
    send(client, "PPPPPP#VAR#");
    EXPECT_EQ(receive(client, kIdentification.size()).bytes, kIdentification);

    sim.sendControl("drop");
    // As on the pseudo-terminal, drop prints the address before its acknowledgement.
    EXPECT_EQ(sim.readAddress(), address); // the same listener stays
    EXPECT_EQ(sim.readLine(), "qv418k-sim: ok drop");
    EXPECT_TRUE(receive(client, 1).hangup);
    close(client);

    const int again = connectClient();
    send(again, "PPPPPP#CHEACK1#");
    EXPECT_EQ(receive(again, kDefaultParameters.size()).bytes, kDefaultParameters);
    close(again);
}

TEST(SimControlSocket, RepliesToTheClientThatAsked)
{
    TempDir dir;
    const std::string path = dir / "control";
    SimProcess sim({"--control", path});
    sim.readAddress();

    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // strncpy never writes the last byte of the zeroed sun_path, so the path stays terminated even
    // when cut.
    std::strncpy(to.sun_path, path.c_str(), sizeof to.sun_path - 1);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

    // Three newline-ended commands in one write. Their replies come back on this socket in the
    // same order.
    send(client, "set address 42\nshow\nset baud 12\n");
    const std::string expected = "qv418k-sim: ok set address 42\n";
    // 4000 bytes is more than the replies hold, so receive collects for the full 500 ms.
    const Received replies = receive(client, 4000, 500ms);
    EXPECT_TRUE(replies.bytes.starts_with(expected)) << replies.bytes;
    EXPECT_NE(replies.bytes.find("\nqv418k-sim: config address=042 baud=3 parity=0"),
              std::string::npos)
        << replies.bytes;
    EXPECT_TRUE(
        replies.bytes.ends_with("\nqv418k-sim: error value '12' cannot be shown for baud\n"))
        << replies.bytes;
    // stdout keeps the record of every reply.
    EXPECT_EQ(sim.readLine(), "qv418k-sim: ok set address 42");
    EXPECT_TRUE(sim.readLine().value_or("").starts_with("qv418k-sim: config address=042"));
    EXPECT_TRUE(sim.readLine().value_or("").starts_with("qv418k-sim: error value '12'"));
    close(client);

    // The control socket file must be gone once the simulator has stopped.
    EXPECT_EQ(sim.control("quit"), "qv418k-sim: ok quit");
    EXPECT_EQ(sim.stopWith(0), 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the control socket outlived the simulator";
}

} // namespace
