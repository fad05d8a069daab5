#include "rtu_master.h"

#include "line_marks.h"

#include <modbus/modbus.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace qv::modbus {
namespace {

using Clock = std::chrono::steady_clock;

// A USB adapter hands received bytes over in packets, up to 16 ms apart.
constexpr Micros kAdapterLatency{16000};

#ifdef _WIN32
// Why the last call failed: the system's own words where it has them, as libmodbus's
// errno on Windows often reads "Unknown error".
std::string lastError()
{
    const DWORD code = GetLastError();
    if (code != 0) {
        char text[256] = {};
        const DWORD length =
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
        std::string words(text, length);
        while (!words.empty() && (words.back() == '\n' || words.back() == '\r' ||
                                  words.back() == ' ' || words.back() == '.')) {
            words.pop_back();
        }
        if (!words.empty()) {
            return words;
        }
    }
    return std::strerror(errno);
}

// libmodbus takes a timeout as seconds and microseconds.
void setTimeout(int (*set)(modbus_t*, uint32_t, uint32_t), modbus_t* context, Micros wait)
{
    set(context, static_cast<uint32_t>(wait.count() / 1'000'000),
        static_cast<uint32_t>(wait.count() % 1'000'000));
}
#else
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

#endif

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
    std::string device = m_device;
#ifdef _WIN32
    // COM10 and above open only by their device path; COM1..COM9 that way too.
    if (device.rfind("\\\\", 0) != 0) {
        device = "\\\\.\\" + device;
    }
    SetLastError(0);
#endif
    m_context = modbus_new_rtu(device.c_str(), m_line.baud, parityLetter(m_line.parity), 8, 1);
    if (m_context == nullptr) {
        return std::strerror(errno);
    }
    if (modbus_connect(m_context) != 0) {
#ifdef _WIN32
        const std::string reason = lastError();
#else
        const std::string reason = std::strerror(errno);
#endif
        modbus_free(m_context);
        m_context = nullptr;
        return reason;
    }
#ifndef _WIN32
    // Characters with framing or parity errors, and breaks, marked in the bytes read
    // (FF 00 X; a data FF comes as FF FF): counted where the driver counts nothing, as
    // a unit at another baud rate or parity shows. libmodbus leaves parity checks off
    // for None; framing errors are marked only with them on.
    const int fd = modbus_get_socket(m_context);
    termios settings{};
    if (tcgetattr(fd, &settings) == 0) {
        settings.c_iflag |= INPCK | PARMRK;
        settings.c_iflag &= ~tcflag_t(IGNPAR | ISTRIP | IGNBRK | BRKINT);
        m_marking = tcsetattr(fd, TCSANOW, &settings) == 0;
    }
#endif
    return {};
}

#ifdef _WIN32
// On Windows libmodbus keeps the port's handle to itself, so it also reads the reply,
// with the probe's window as its response timeout and the gap as its byte timeout. What
// it read stays in the buffer when it refuses a frame (a bad CRC; another address, for
// which it returns 0), so those are still told apart. Unlike the reader below, it cannot
// tell a truncated reply from none (both time out), does not see a flood beyond the frame
// it expects, and counts no framing or parity errors (lineErrors stays -1).
Probe RtuMaster::probe(const ReadRequest& request)
{
    Probe probe;
    const Clock::time_point start = Clock::now();
    modbus_flush(m_context); // what an earlier unit said late is not this one's answer
    modbus_set_slave(m_context, request.address);
    setTimeout(&modbus_set_response_timeout, m_context, m_timing.window);
    setTimeout(&modbus_set_byte_timeout, m_context, m_timing.gap);

    const Bytes frame = request.frame();
    SetLastError(0);
    // libmodbus appends the CRC itself.
    if (modbus_send_raw_request(m_context, frame.data(), int(frame.size() - 2)) < 0) {
        probe.portLost = true;
        probe.portError = lastError();
        probe.elapsed = std::chrono::duration_cast<Micros>(Clock::now() - start);
        return probe;
    }

    std::array<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> reply{};
    SetLastError(0);
    errno = 0; // a failed read of the port sets none: told from a timeout by that
    const int count = modbus_receive_confirmation(m_context, reply.data());
    const int error = errno;
    if (count > 0) {
        probe.received.assign(reply.begin(), reply.begin() + count);
    } else if (count == 0 || error == EMBBADCRC || error == EMBBADDATA) {
        // A whole frame came and was refused: as long as its own header says, or its
        // address and function code where they name no reply.
        const auto length = replyLength(std::span(reply.data(), 3));
        const std::size_t size = length && *length > 0 ? std::min(*length, reply.size()) : 2;
        probe.received.assign(reply.begin(), reply.begin() + std::ptrdiff_t(size));
    } else if (error != ETIMEDOUT) {
        probe.portLost = true;
        probe.portError = lastError();
    }
    probe.reading = readReply(probe.received, request, false);
    probe.elapsed = std::chrono::duration_cast<Micros>(Clock::now() - start);
    return probe;
}
#else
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
    LineMarks marks;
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
        const std::span<const std::uint8_t> raw(buffer.data(), std::size_t(count));
        if (m_marking) {
            marks.take(raw, probe.received);
        } else {
            probe.received.insert(probe.received.end(), raw.begin(), raw.end());
        }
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
    marks.finish(probe.received);
    const int errorsAfter = lineErrorCount(fd);
    if (errorsBefore >= 0 && errorsAfter >= 0) {
        probe.lineErrors = errorsAfter - errorsBefore;
    }
    if (m_marking) {
        // The driver's count and the marks tell of the same characters: the larger.
        probe.lineErrors = std::max(probe.lineErrors, marks.errors());
    }
    probe.reading = readReply(probe.received, request, overflowed);
    probe.elapsed = std::chrono::duration_cast<Micros>(Clock::now() - start);
    return probe;
}

#endif

} // namespace qv::modbus
