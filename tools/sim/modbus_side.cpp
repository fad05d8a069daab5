/*
 * Plays the unit's MODBUS RTU port on a pseudo-terminal. receive gathers bytes and stamps the time
 * of the last one. pump takes the buffer as a whole request once the silent interval has passed
 * since that byte, answers it, and lets the paced sender write what is due. nextWake tells the
 * caller's loop when either of these is next due. answer checks the line settings, CRC and
 * address, builds the reply from live registers and applies the faults set through control.
 */
#include "modbus_side.h"

#include "console.h"
#include "fixed_decimal.h"
#include "modbus_register_map.h"

#include <algorithm>
#include <vector>

namespace qvsim {
namespace {

// Indexed by the configuration's baudIndex and parityIndex.
constexpr std::array<unsigned, 5> kBaudRates{1200, 2400, 4800, 9600, 19200};
constexpr std::array<char, 3> kParities{'N', 'O', 'E'};
// What the unit takes to act on a request, after the request's silent interval.
constexpr std::chrono::milliseconds kProcessing{2};

// Splits on spaces, tabs and line breaks, and runs of them give no empty words, so "modbus  late
// 5" has three words.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> result;
    while (true) {
        const std::size_t start = line.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) {
            return result;
        }
        line.remove_prefix(start);
        const std::size_t end = line.find_first_of(" \t\r\n");
        result.push_back(line.substr(0, end));
        if (end == std::string_view::npos) {
            return result;
        }
        line.remove_prefix(end);
    }
}

} // namespace

ModbusSide::ModbusSide(std::optional<std::string> linkPath, const InstrumentModel& model,
                       std::function<void(const std::string&)> trace)
    : m_port(std::move(linkPath)), m_model(model), m_trace(std::move(trace))
{
}

std::chrono::microseconds ModbusSide::characterTime() const
{
    const InstrumentConfig& c = m_model.config();
    // The index is clamped to 0..4, so timing stays defined even when deafBecause refuses it. At
    // 9600 baud without parity a character takes 10 × 1,000,000 / 9600 = 1041 µs.
    const unsigned baud = kBaudRates.at(std::size_t(std::clamp(c.baudIndex, 0LL, 4LL)));
    // Start bit, eight data bits and a stop bit make 10; a parity bit makes 11.
    const int bits = c.parityIndex == 0 ? 10 : 11;
    return std::chrono::microseconds(bits * 1'000'000LL / baud);
}

std::chrono::microseconds ModbusSide::silentInterval() const
{
    // 3.5 characters with a floor of 1750 µs: at 9600 8N1 that is 1041 × 7 / 2 = 3643 µs.
    return std::max(characterTime() * 7 / 2, std::chrono::microseconds(1750));
}

// A UART at another speed or word length hears only garbage. A Linux pseudo-terminal
// keeps the speed a master sets but not the parity bit, so parity is held against the
// line only where the terminal reports one.
std::optional<std::string> ModbusSide::deafBecause() const
{
    const auto line = m_port.lineSettings();
    // Without reported line settings nothing is held against the line.
    if (!line) {
        return std::nullopt;
    }
    const InstrumentConfig& c = m_model.config();
    const bool knownBaud = c.baudIndex >= 0 && c.baudIndex < 5;
    const bool knownParity = c.parityIndex >= 0 && c.parityIndex < 3;
    if (!knownBaud || !knownParity) {
        return "the configured baud or parity index is not one the unit has";
    }
    const unsigned baud = kBaudRates[std::size_t(c.baudIndex)];
    const char parity = kParities[std::size_t(c.parityIndex)];
    // A line at 9600 8E1 is deaf to a unit at 9600 8O1, while the same line reported as 8N1 is
    // heard.
    if (line->baud != baud || line->dataBits != 8 ||
        (line->parity != 'N' && line->parity != parity)) {
        return "the line is at " + describeLine(*line) + ", the unit at " + std::to_string(baud) +
               " 8" + parity + "1";
    }
    return std::nullopt;
}

void ModbusSide::receive(Clock::time_point now)
{
    const PortInput input = m_port.receive();
    if (input.bytes.empty()) {
        return;
    }
    m_lastByte = now;
    // Once the buffer would pass kLongestModbusRequest, the flag stays set while bytes keep coming
    // and everything is dropped until pump sees a full silence.
    if (m_overflowed || m_request.size() + input.bytes.size() > kLongestModbusRequest) {
        m_overflowed = true;
        m_request.clear();
        return;
    }
    m_request += input.bytes;
}

void ModbusSide::pump(Clock::time_point now, double seconds)
{
    const bool pending = !m_request.empty() || m_overflowed;
    // Only a full silent interval since the last byte ends a request; bytes arriving sooner extend
    // the same request.
    if (pending && now >= m_lastByte + silentInterval()) {
        if (m_overflowed) {
            m_trace("modbus: noise longer than any request dropped");
        } else {
            answer(m_request, now, seconds);
        }
        m_request.clear();
        m_overflowed = false;
    }
    const auto write = [this](std::string_view bytes) { return m_port.send(bytes); };
    // The sender runs on every pump, so replies queued earlier go out at their paced times even
    // when no request is pending.
    m_sender.pump(now, write);
}

std::optional<ModbusSide::Clock::time_point> ModbusSide::nextWake(Clock::time_point now) const
{
    std::optional<Clock::time_point> wake = m_sender.nextWake(now);
    if (!m_request.empty() || m_overflowed) {
        // A pending request also needs a wake at its frame end, and the earlier of the two times
        // wins.
        const Clock::time_point frameEnd = m_lastByte + silentInterval();
        wake = wake ? std::min(*wake, frameEnd) : frameEnd;
    }
    return wake;
}

void ModbusSide::answer(const std::string& request, Clock::time_point now, double seconds)
{
    if (const auto deaf = deafBecause()) {
        m_trace("modbus: deaf (" + *deaf + "), ignored " + quoted(request));
        return;
    }
    // withCrc recomputes the last two bytes from the rest, so a frame is valid exactly when it
    // comes back unchanged. Four bytes are the address, the function and the CRC.
    if (request.size() < 4 || withCrc(request) != request) {
        m_trace("modbus: no valid frame, ignored " + quoted(request));
        return;
    }
    const int asked = static_cast<unsigned char>(request[0]);
    // Address 0 is MODBUS broadcast; anyaddress answers every other address but not 0.
    if (asked != m_model.config().address && !(m_faults.anyAddress && asked != 0)) {
        return; // another unit's request
    }
    if (m_faults.silent) {
        m_trace("modbus: silent, request to " + std::to_string(asked) + " not answered");
        return;
    }
    const RegisterMap registers = registerMap(m_model.config(), m_model.readings(seconds));
    std::optional<std::string> reply = m_responder.reply(request, registers);
    if (!reply) {
        return;
    }
    // Changing the address changes the CRC, so it is recomputed; badcrc below then flips bits of
    // the last byte, so the two faults combine.
    if (m_faults.fromAddress) {
        (*reply)[0] = static_cast<char>(*m_faults.fromAddress);
        *reply = withCrc(*reply);
    }
    if (m_faults.badCrc) {
        reply->back() = static_cast<char>(reply->back() ^ 0x5A);
    }
    m_trace("modbus: reply " + quoted(*reply));
    // A new sender at the current character time is made only when nothing is queued, so a reply
    // already under way keeps its pace and a baud change applies from the next idle moment.
    if (m_sender.nextWake(now) == std::nullopt) {
        m_sender = PacedSender(characterTime());
    }
    Transmission transmission;
    transmission.steps.push_back({std::chrono::milliseconds(0), *reply});
    // Due after the processing time plus any lateness, counted from when the request's silent
    // interval ended.
    m_sender.enqueue(transmission, now + kProcessing + m_faults.late);
}

std::string ModbusSide::control(std::string_view line)
{
    const std::vector<std::string_view> w = words(line);
    const std::string usage =
        "error usage: modbus silent | late MS | badcrc | from ADDRESS | anyaddress | normal | drop";
    if (w.size() < 2) {
        return usage;
    }
    // Rebuilds the command with single spaces for the "ok" echo.
    std::string typed;
    for (std::string_view word : w) {
        typed += (typed.empty() ? "" : " ") + std::string(word);
    }
    const std::string_view what = w[1];
    // A missing or unreadable argument becomes -1, which fails every range check below and so
    // yields the usage text.
    const long long argument = w.size() == 3 ? parseInteger(w[2]).value_or(-1) : -1;
    if (what == "silent" && w.size() == 2) {
        m_faults.silent = true;
    } else if (what == "badcrc" && w.size() == 2) {
        m_faults.badCrc = true;
    } else if (what == "anyaddress" && w.size() == 2) {
        m_faults.anyAddress = true;
    } else if (what == "normal" && w.size() == 2) {
        m_faults = {};
    } else if (what == "drop" && w.size() == 2) {
        // The partial request and queued replies go with the old link, and the new address is
        // announced.
        m_port.drop();
        m_sender.clear();
        m_request.clear();
        announce("modbus link " + m_port.address());
    } else if (what == "late" && argument >= 1 && argument <= 60000) {
        m_faults.late = std::chrono::milliseconds(argument);
    } else if (what == "from" && argument >= 0 && argument <= 255) {
        m_faults.fromAddress = static_cast<int>(argument);
    } else {
        return usage;
    }
    return "ok " + typed;
}

} // namespace qvsim
