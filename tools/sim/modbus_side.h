#pragma once

#include "instrument_model.h"
#include "modbus_responder.h"
#include "paced_sender.h"
#include "pty_port.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qvsim {

// Misbehaviour of the RS-485 side, set on the control channel; it lasts until
// `modbus normal`, so a whole scan meets it.
struct ModbusFaults
{
    bool silent = false;
    std::chrono::milliseconds late{0};
    bool badCrc = false;
    std::optional<int> fromAddress; // answer as this address instead
    bool anyAddress = false;        // answer whatever address is asked
};

// The unit's RS-485 port: a second pseudo-terminal answering MODBUS RTU at the unit's
// configured address, baud rate and parity. A request ends with the line's silent
// interval (3.5 characters); a request whose CRC does not match, for another address,
// or heard while the terminal is at another speed gets no reply, as on a real bus.
class ModbusSide
{
public:
    using Clock = PacedSender::Clock;

    ModbusSide(std::optional<std::string> linkPath, const InstrumentModel& model,
               std::function<void(const std::string&)> trace); // throws std::system_error

    std::string address() const { return m_port.address(); }
    int pollFd() const { return m_port.pollFd(); }
    void receive(Clock::time_point now);
    // Answers a request whose silent interval has passed, and sends what is due.
    void pump(Clock::time_point now, double seconds);
    std::optional<Clock::time_point> nextWake(Clock::time_point now) const;

    // A control line starting with "modbus": the reply text ("ok ..." or "error ...").
    std::string control(std::string_view line);

private:
    void answer(const std::string& request, Clock::time_point now, double seconds);
    std::chrono::microseconds characterTime() const;
    std::chrono::microseconds silentInterval() const;
    std::optional<std::string> deafBecause() const;

    PtyPort m_port;
    const InstrumentModel& m_model;
    std::function<void(const std::string&)> m_trace;
    ModbusResponder m_responder;
    PacedSender m_sender;
    std::string m_request;
    bool m_overflowed = false;
    Clock::time_point m_lastByte{};
    ModbusFaults m_faults;
};

// Bytes a request can hold at most; more before a silence is noise, dropped whole.
inline constexpr std::size_t kLongestModbusRequest = 256;

} // namespace qvsim
