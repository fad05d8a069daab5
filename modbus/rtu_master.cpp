#include "rtu_master.h"

#include <modbus/modbus.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace qv::modbus {
namespace {

using Clock = std::chrono::steady_clock;

// A USB adapter hands received bytes over in packets, up to 16 ms apart.
constexpr Micros kAdapterLatency{16000};

// Characters counted with framing or parity errors so far, or -1 where not counted.
int lineErrorCount(int fd)
{
#if defined(__linux__) && defined(TIOCGICOUNT)
    serial_icounter_struct counts{};
    if (ioctl(fd, TIOCGICOUNT, &counts) == 0) {
        return counts.frame + counts.parity;
    }
#endif
    (void)fd;
    return -1;
}

timespec toTimespec(Micros wait)
{
    if (wait.count() < 0) {
        wait = Micros(0);
    }
    return timespec{static_cast<time_t>(wait.count() / 1'000'000),
                    static_cast<long>(wait.count() % 1'000'000 * 1000)};
}

} // namespace

ProbeTiming::ProbeTiming(LineSetting line, Micros unitAnswerTime)
{
    const LineTiming wire(line);
    window = wire.wire(8) + wire.silentInterval() + unitAnswerTime + wire.character();
    gap = wire.silentInterval() + kAdapterLatency;
    limit = window + wire.wire(int(kMostBytesRead)) + gap;
}

RtuMaster::RtuMaster(std::string device, LineSetting line, Micros unitAnswerTime)
    : m_device(std::move(device)), m_line(line), m_timing(line, unitAnswerTime)
{
}

RtuMaster::~RtuMaster()
{
    if (m_context != nullptr) {
        modbus_close(m_context);
        modbus_free(m_context);
    }
}

std::string RtuMaster::open()
{
    m_context = modbus_new_rtu(m_device.c_str(), m_line.baud, parityLetter(m_line.parity), 8, 1);
    if (m_context == nullptr) {
        return std::strerror(errno);
    }
    if (modbus_connect(m_context) != 0) {
        const std::string reason = std::strerror(errno);
        modbus_free(m_context);
        m_context = nullptr;
        return reason;
    }
    return {};
}

Probe RtuMaster::probe(const ReadRequest& request)
{
    Probe probe;
    const Clock::time_point start = Clock::now();
    const int fd = modbus_get_socket(m_context);
    tcflush(fd, TCIFLUSH); // what an earlier unit said late is not this one's answer
    const int errorsBefore = lineErrorCount(fd);

    const Bytes frame = request.frame();
    modbus_set_slave(m_context, request.address);
    // libmodbus appends the CRC itself.
    if (modbus_send_raw_request(m_context, frame.data(), int(frame.size() - 2)) < 0) {
        probe.portLost = true;
        probe.portError = std::strerror(errno);
        probe.elapsed = std::chrono::duration_cast<Micros>(Clock::now() - start);
        return probe;
    }

    const Clock::time_point sent = Clock::now();
    const Clock::time_point hardEnd = sent + m_timing.limit;
    Clock::time_point lastByte{};
    bool overflowed = false;
    std::array<std::uint8_t, kMostBytesRead> buffer{};
    for (;;) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point until = std::min(
            hardEnd, probe.received.empty() ? sent + m_timing.window : lastByte + m_timing.gap);
        if (now >= until) {
            break;
        }
        pollfd entry{fd, POLLIN, 0};
        const timespec wait = toTimespec(std::chrono::duration_cast<Micros>(until - now));
        const int ready = ppoll(&entry, 1, &wait, nullptr);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            break;
        }
        const std::size_t room = buffer.size() - probe.received.size();
        const ssize_t count = ready < 0 ? -1 : read(fd, buffer.data(), room);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (count <= 0) {
            probe.portLost = true;
            probe.portError = count == 0 ? "the device hung up" : std::strerror(errno);
            break;
        }
        probe.received.insert(probe.received.end(), buffer.begin(), buffer.begin() + count);
        lastByte = Clock::now();
        if (probe.received.size() >= kMostBytesRead) {
            overflowed = true;
            tcflush(fd, TCIFLUSH);
            break;
        }
        const auto length = replyLength(probe.received);
        if (length && *length > 0 && probe.received.size() >= *length) {
            break;
        }
    }
    const int errorsAfter = lineErrorCount(fd);
    if (errorsBefore >= 0 && errorsAfter >= 0) {
        probe.lineErrors = errorsAfter - errorsBefore;
    }
    probe.reading = readReply(probe.received, request, overflowed);
    probe.elapsed = std::chrono::duration_cast<Micros>(Clock::now() - start);
    return probe;
}

} // namespace qv::modbus
