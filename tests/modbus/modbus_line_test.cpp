// The check and the scan against misbehaving buses, played by the test on the far end of
// a pseudo-terminal: a truncated reply, an echo, another master, a flood of bytes, a
// device answering every address, the adapter unplugged. Nothing may hang, and nothing
// that did not answer may be reported found.
#include "modbus_scan.h"
#include "rtu_master.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace qv::modbus;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous for a loaded machine, far below anything that would look like a hang.
constexpr auto kSlack = 1500ms;

// The bus: the test's end of a pseudo-terminal, played on a thread of its own.
class FakeBus
{
public:
    // What the bus does with each request it reads (8 bytes); may write to `fd`.
    using OnRequest = std::function<void(int fd, const Bytes& request)>;

    FakeBus()
    {
        int slave = -1;
        // The slave end is set raw so the terminal passes the test's bytes unchanged. Its path is
        // what the code under test opens, and the bus keeps its own slave descriptor open until
        // closeAll.
        openpty(&m_master, &slave, nullptr, nullptr, nullptr);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        m_path = ttyname(slave);
        m_slave = slave;
        // The master is non-blocking, so the draining read loops in flood and unplugAfter end as
        // soon as nothing is waiting instead of blocking the thread.
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }

    ~FakeBus()
    {
        // Joining the thread before closeAll keeps the descriptors open while the thread may still
        // read or write them. Both closes are skipped for a descriptor already set to -1, for
        // instance by unplugAfter.
        stop();
        closeAll();
    }

    std::string path() const { return m_path; }

    void answer(OnRequest onRequest)
    {
        // Polling in 20 ms steps means a stop request is noticed within about 20 ms even when
        // nothing arrives.
        start([this, onRequest] {
            Bytes pending;
            while (!m_stop) {
                pollfd entry{m_master, POLLIN, 0};
                if (poll(&entry, 1, 20) <= 0) {
                    continue;
                }
                std::uint8_t buffer[256];
                const ssize_t count = read(m_master, buffer, sizeof buffer);
                if (count <= 0) {
                    continue;
                }
                pending.insert(pending.end(), buffer, buffer + count);
                // Bytes are gathered across reads and handed over in runs of 8. With 12 bytes
                // pending, one request is passed on and 4 wait for the next read.
                while (pending.size() >= 8) {
                    onRequest(m_master, Bytes(pending.begin(), pending.begin() + 8));
                    pending.erase(pending.begin(), pending.begin() + 8);
                }
            }
        });
    }

    // Bytes without end, as fast as the terminal takes them (for at most 20 s).
    void flood()
    {
        // Each pass drains what the checker sent, then writes 64 bytes. When the terminal's buffer
        // is full the write fails on the non-blocking master, and a 1 ms sleep keeps the loop from
        // spinning.
        start([this] {
            const Bytes noise(64, 0x5A);
            const auto end = Clock::now() + 20s;
            while (!m_stop && Clock::now() < end) {
                std::uint8_t sink[256];
                while (read(m_master, sink, sizeof sink) > 0) {
                }
                if (write(m_master, noise.data(), noise.size()) < 0) {
                    std::this_thread::sleep_for(1ms);
                }
            }
        });
    }

    // The adapter unplugged after `delay`: both ends of the terminal closed.
    void unplugAfter(std::chrono::milliseconds delay)
    {
        // Until the delay runs out, incoming requests are read and dropped, so nothing is ever
        // answered. Then both ends are closed, and the port under test loses its device mid-use.
        start([this, delay] {
            const auto end = Clock::now() + delay;
            while (!m_stop && Clock::now() < end) {
                std::uint8_t sink[256];
                while (read(m_master, sink, sizeof sink) > 0) {
                }
                std::this_thread::sleep_for(1ms);
            }
            closeAll();
        });
    }

    void stop()
    {
        // The flag is atomic because the test thread sets it while the bus thread reads it. stop
        // may run twice, from a test and from the destructor, since join happens only while the
        // thread is joinable.
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    // Each test here starts at most one behaviour on a given bus, so no running thread is ever
    // assigned over.
    void start(std::function<void()> body) { m_thread = std::thread(std::move(body)); }

    void closeAll()
    {
        if (m_master >= 0) {
            close(m_master);
            m_master = -1;
        }
        if (m_slave >= 0) {
            close(m_slave);
            m_slave = -1;
        }
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void put(int fd, const Bytes& bytes)
{
    // The count written is not checked; each case is judged only by what the reader ends up
    // receiving.
    [[maybe_unused]] const ssize_t written = write(fd, bytes.data(), bytes.size());
}

// A correct reply of one register from the address asked.
Bytes replyFrom(int address, int value)
{
    // The value goes into the low byte under a high byte of 0, so only 0 to 255 round-trip. The
    // CRC is then appended low byte first.
    Bytes frame{static_cast<std::uint8_t>(address), 0x03, 0x02, 0x00,
                static_cast<std::uint8_t>(value)};
    const std::uint16_t crc = crc16(frame);
    frame.push_back(crc & 0xFF);
    frame.push_back(crc >> 8);
    return frame;
}

const LineSetting k9600{9600, Parity::None};

struct BusCase
{
    const char* name;
    FakeBus::OnRequest onRequest;
    ReplyReading::Kind kind;
};

TEST(CheckOnABadBus, SaysWhatCameBackAndPassesNothingElse)
{
    // A fresh bus for each case. A unit only passes on a data reply, and advice must be present
    // exactly when it fails.
    const std::vector<BusCase> cases{
        {"a reply cut short",
         [](int fd, const Bytes& request) {
             const Bytes reply = replyFrom(request[0], 7);
             // Keeps address, function, byte count and one value byte, so the reply ends before
             // its second value byte and its CRC.
             put(fd, Bytes(reply.begin(), reply.begin() + 4));
         },
         ReplyReading::Kind::Truncated},
        {"the request echoed", [](int fd, const Bytes& request) { put(fd, request); },
         ReplyReading::Kind::Echo},
        {"another master's request",
         [](int fd, const Bytes&) {
             // An 8-byte read request to unit 5 for register 0x10, arriving where unit 1's reply
             // is expected. The check must call it BadCrc.
             ReadRequest other;
             other.address = 5;
             other.first = 0x10;
             put(fd, other.frame());
         },
         ReplyReading::Kind::BadCrc},
        {"a reply from address 9", [](int fd, const Bytes&) { put(fd, replyFrom(9, 9)); },
         ReplyReading::Kind::OtherAddress},
        {"a well-formed reply", [](int fd, const Bytes& r) { put(fd, replyFrom(r[0], 3)); },
         ReplyReading::Kind::Data},
    };
    for (const BusCase& c : cases) {
        FakeBus bus;
        bus.answer(c.onRequest);
        const auto start = Clock::now();
        // The bus thread may be held back on a loaded machine: it gets 250 ms to answer.
        const CheckResult result = checkUnit({bus.path(), 1, k9600, Micros(250000)});
        const auto took = Clock::now() - start;
        EXPECT_EQ(result.reading.kind, c.kind) << c.name << ": " << result.words;
        EXPECT_EQ(result.passed, c.kind == ReplyReading::Kind::Data) << c.name;
        EXPECT_FALSE(result.words.empty()) << c.name;
        EXPECT_EQ(result.advice.empty(), result.passed) << c.name;
        // Even the cases that never pass must finish within the probe's limit at 250 ms answer
        // time, plus the slack.
        EXPECT_LT(took, ProbeTiming(k9600, Micros(250000)).limit + kSlack) << c.name;
    }
}

// The reader has its terminal mark characters with framing or parity errors, so every
// data byte FF reaches it doubled: replies full of FF must still read as sent.
TEST(CheckOnABadBus, RepliesHoldingByteFFReadAsSent)
{
    // FF sits in both bytes, the high byte, or the low byte, so doubled FFs are tested in every
    // position of the value.
    for (const int value : {0xFFFF, 0xFF00, 0x00FF, 0x7FFF}) {
        FakeBus bus;
        bus.answer([value](int fd, const Bytes& request) {
            Bytes frame{request[0], 0x03, 0x02, static_cast<std::uint8_t>(value >> 8),
                        static_cast<std::uint8_t>(value & 0xFF)};
            const std::uint16_t crc = crc16(frame);
            frame.push_back(crc & 0xFF);
            frame.push_back(crc >> 8);
            put(fd, frame);
        });
        const CheckResult result = checkUnit({bus.path(), 1, k9600, Micros(250000)});
        EXPECT_TRUE(result.passed) << value << ": " << result.words;
        ASSERT_EQ(result.reading.values.size(), 1u) << value;
        EXPECT_EQ(result.reading.values.front() & 0xFFFF, value);
        // Seven bytes means every doubled FF was folded back into one, leaving the frame exactly
        // as it was sent.
        EXPECT_EQ(result.received.size(), 7u) << value;
    }
}

TEST(CheckOnABadBus, AFloodIsToldApartAndEndsInTime)
{
    FakeBus bus;
    bus.flood();
    const auto start = Clock::now();
    // No answer time is given here, so the limit checked below is the one for kDefaultAnswerTime.
    const CheckResult result = checkUnit({bus.path(), 1, k9600});
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.reading.kind, ReplyReading::Kind::Flood) << result.words;
    // Reading stops at kMostBytesRead, however long the flood goes on.
    EXPECT_LE(result.received.size(), kMostBytesRead);
    EXPECT_LT(Clock::now() - start, ProbeTiming(k9600, kDefaultAnswerTime).limit + kSlack);
}

TEST(ScanOnABadBus, AFloodFindsNothingAndEndsInTime)
{
    FakeBus bus;
    bus.flood();
    ScanRequest request{
        bus.path(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {k9600, {19200, Parity::Even}}};
    std::atomic<bool> stop{false};
    const auto start = Clock::now();
    const ScanResult result = scan(
        request, [](const ScanProgress&, const FoundUnit*) {}, stop);
    EXPECT_TRUE(result.found.empty());
    EXPECT_TRUE(result.portError.empty()) << result.portError;
    EXPECT_FALSE(result.notes.empty());
    // Ten addresses at two settings make 20 probes. The bound charges each probe the 9600 limit.
    const Micros worst = ProbeTiming(k9600, kDefaultAnswerTime).limit * 20;
    EXPECT_LT(Clock::now() - start, worst + kSlack);
}

TEST(ScanOnABadBus, ADeviceAnsweringEveryAddressIsFlagged)
{
    FakeBus bus;
    bus.answer([](int fd, const Bytes& request) { put(fd, replyFrom(request[0], 1)); });
    // Every address gets a valid reply, so all 10 are found, and exactly one note must point out
    // that every address answered.
    ScanRequest request{bus.path(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {k9600}, Micros(250000)};
    std::atomic<bool> stop{false};
    const ScanResult result = scan(
        request, [](const ScanProgress&, const FoundUnit*) {}, stop);
    EXPECT_EQ(result.found.size(), 10u);
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_NE(result.notes.front().find("every one of the 10 addresses"), std::string::npos)
        << result.notes.front();
}

TEST(ScanOnABadBus, UnpluggedMidScanStopsWithWhatWasFound)
{
    FakeBus bus;
    // 247 addresses at two settings. The bus closes after 300 ms, long before such a scan could
    // end.
    ScanRequest request{bus.path(), {}, {k9600, {4800, Parity::None}}};
    for (int a = 1; a <= 247; ++a) {
        request.addresses.push_back(a);
    }
    bus.unplugAfter(300ms);
    std::atomic<bool> stop{false};
    std::size_t reported = 0;
    const auto start = Clock::now();
    const ScanResult result = scan(
        request, [&](const ScanProgress&, const FoundUnit*) { ++reported; }, stop);
    EXPECT_FALSE(result.portError.empty());
    EXPECT_TRUE(result.found.empty());
    EXPECT_LT(result.probes, 247u);
    // The progress callback must have run once for each probe made, including those before the
    // port went away.
    EXPECT_EQ(reported, result.probes);
    EXPECT_LT(Clock::now() - start, 300ms + kSlack);
}

TEST(ScanOnABadBus, StopsBetweenProbesWhenAsked)
{
    FakeBus bus;
    // No behaviour is started on this bus, so no unit answers. The one setting is 1200 with no
    // parity.
    ScanRequest request{bus.path(), {}, scanOrder(std::nullopt, {1200}, {Parity::None})};
    for (int a = 1; a <= 247; ++a) {
        request.addresses.push_back(a);
    }
    std::atomic<bool> stop{false};
    const ScanResult result = scan(
        request,
        [&](const ScanProgress& progress, const FoundUnit*) {
            // Raising stop from inside the callback must end the scan after that probe, leaving
            // exactly 3 probes and stopped set.
            if (progress.done == 3) {
                stop = true;
            }
        },
        stop);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.probes, 3u);
}

} // namespace
