/*
 * Searches a bus for units over a list of addresses and line settings. scanOrder builds the
 * settings in trial order and scanFloor estimates the time they take. scan opens one RtuMaster per
 * setting, probes each address in turn, and reports every probe through the progress callback
 * while gathering found units and counted notes. parseAddresses turns text such as "1-5,9" into an
 * address list without repeats. The stop flag is polled between probes, and a port error ends the
 * whole scan.
 */
#include "modbus_scan.h"

#include "rtu_master.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

namespace qv::modbus {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = ReplyReading::Kind;

Micros since(Clock::time_point start)
{
    return std::chrono::duration_cast<Micros>(Clock::now() - start);
}

// Counts of what came back at one line setting that was not a unit found.
struct Heard
{
    // A std::map, so the notes for a line come out in alphabetical order of their text, one per
    // kind with its count.
    std::map<std::string, int> counts;
    void add(const std::string& what) { ++counts[what]; }
};

// Empty for Data, Exception and Nothing (the default branch), so silence and units found are never
// counted as heard.
std::string heardKind(const Probe& probe, int asked)
{
    const ReplyReading& r = probe.reading;
    switch (r.kind) {
    case Kind::OtherAddress:
        return "a reply from address " + std::to_string(r.address) + " while asking " +
               std::to_string(asked) + " (a unit answering late, or a second master)";
    case Kind::BadCrc:
        return "a reply with a bad CRC";
    case Kind::Truncated:
        return "an incomplete reply";
    case Kind::Echo:
        return "the request echoed by the adapter";
    case Kind::Unexpected:
        return "a frame that does not answer the request";
    case Kind::NotAFrame:
        return "bytes that are not MODBUS";
    case Kind::Flood:
        return "a stream of bytes longer than any reply";
    default:
        return {};
    }
}

// Accepts only text that is wholly an int: "", "5x" and " 5" give nullopt.
std::optional<int> number(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::vector<LineSetting> scanOrder(std::optional<LineSetting> given, std::vector<int> bauds,
                                   std::vector<Parity> parities)
{
    // Sorted descending, then duplicates removed, so the fastest baud rate is tried first.
    std::sort(bauds.begin(), bauds.end(), std::greater<>());
    bauds.erase(std::unique(bauds.begin(), bauds.end()), bauds.end());
    std::vector<Parity> parityOrder;
    // Parities always come in the order None, Even, Odd whatever order they were given in; repeats
    // and other values are dropped.
    for (Parity p : {Parity::None, Parity::Even, Parity::Odd}) {
        if (std::find(parities.begin(), parities.end(), p) != parities.end()) {
            parityOrder.push_back(p);
        }
    }
    std::vector<LineSetting> order;
    if (given) {
        order.push_back(*given);
    }
    for (int baud : bauds) {
        for (Parity parity : parityOrder) {
            const LineSetting line{baud, parity};
            // The given setting is kept once, at the front. With 9600 Even given, bauds {9600,
            // 19200} and parities {Even, None}, the order is 9600E, 19200N, 19200E, 9600N.
            if (std::find(order.begin(), order.end(), line) == order.end()) {
                order.push_back(line);
            }
        }
    }
    return order;
}

// Sums each line's probe window times the number of addresses; scan counts this down as probes go,
// for the time left.
Micros scanFloor(const ScanRequest& request)
{
    Micros total{0};
    for (const LineSetting& line : request.lines) {
        total += ProbeTiming(line, request.answerTime).window * request.addresses.size();
    }
    return total;
}

ScanResult scan(const ScanRequest& request,
                const std::function<void(const ScanProgress&, const FoundUnit*)>& progress,
                const std::atomic<bool>& stop)
{
    const Clock::time_point start = Clock::now();
    ScanResult result;
    ScanProgress state;
    // Addresses times lines: the probe count of a full scan, later compared with the probes done
    // to tell whether the scan was stopped.
    state.total = request.addresses.size() * request.lines.size();
    Micros left = scanFloor(request);
    for (const LineSetting& line : request.lines) {
        // A port error on the previous line ends the scan here; stop is also checked before each
        // port open.
        if (stop || !result.portError.empty()) {
            break;
        }
        // A new master for each line, so the port is opened again at that line's settings.
        RtuMaster master(request.port, line, request.answerTime);
        if (const std::string problem = master.open(); !problem.empty()) {
            result.portError =
                "cannot open " + request.port + " at " + describe(line) + ": " + problem;
            break;
        }
        Heard heard;
        int answered = 0;
        int asked = 0;
        for (int address : request.addresses) {
            if (stop) {
                break;
            }
            ReadRequest probeRequest;
            probeRequest.address = address;
            const Probe probe = master.probe(probeRequest);
            ++result.probes;
            ++asked;
            // The remaining estimate can drop below zero, so it is clamped before it is shown.
            left -= master.timing().window;
            state.done = result.probes;
            state.elapsed = since(start);
            state.left = std::max(left, Micros(0));
            state.line = line;
            state.address = address;
            // The progress callback still hears about this probe; breaking here leaves the outer
            // loop, which then ends on portError.
            if (probe.portLost) {
                result.portError = "the port was lost: " + probe.portError;
                progress(state, nullptr);
                break;
            }
            const CheckResult described = describeProbe(probe, address, line);
            if (described.passed) {
                ++answered;
                // The pointer handed to progress stays valid only during the call, since a later
                // push_back may reallocate the vector.
                result.found.push_back(FoundUnit{address, line, described.words, probe.reading});
                progress(state, &result.found.back());
                continue;
            }
            if (const std::string what = heardKind(probe, address); !what.empty()) {
                heard.add(what);
            }
            if (probe.lineErrors > 0) {
                heard.add("characters with framing or parity errors");
            }
            progress(state, nullptr);
        }
        for (const auto& [what, count] : heard.counts) {
            result.notes.push_back("at " + describe(line) + ": " + std::to_string(count) + " x " +
                                   what);
        }
        // Counted only from 8 addresses up, where every one answering is unlikely to be real
        // units.
        if (asked >= 8 && answered == asked) {
            result.notes.push_back(
                "at " + describe(line) + ": every one of the " + std::to_string(asked) +
                " addresses asked answered: one device answering for any address (a gateway, "
                "or a misbehaving unit) looks like this; check the units one by one");
        }
    }
    // A stop that came after the last probe does not count as stopped, nor does one that ends with
    // a port error.
    result.stopped = stop && result.portError.empty() && result.probes < state.total;
    result.elapsed = since(start);
    return result;
}

AddressList parseAddresses(std::string_view text)
{
    AddressList list;
    // Indexed by address up to 247; a repeated address keeps its first place, so "3,1-4" gives 3,
    // 1, 2, 4.
    std::vector<bool> seen(kHighestAddress + 1, false);
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        // A trailing comma ends the loop without error, but an empty part such as the one in
        // "1,,2" fails to parse.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const std::size_t dash = part.find('-');
        const auto low = number(part.substr(0, dash));
        const auto high = dash == std::string_view::npos ? low : number(part.substr(dash + 1));
        // Rejects "5-3", "-3" (empty low) and "1-2-3" (the high text "2-3" is not wholly a
        // number).
        if (!low || !high || *low > *high) {
            list.error = "\"" + std::string(part) + "\" is not an address or a range such as 1-247";
            return list;
        }
        // Checked before the loop, so 0 and 248 are refused and seen[] is never indexed out of
        // range.
        if (*low < kLowestAddress || *high > kHighestAddress) {
            list.error = "\"" + std::string(part) + "\": addresses are from 1 to 247";
            return list;
        }
        for (int a = *low; a <= *high; ++a) {
            if (!seen[a]) {
                seen[a] = true;
                list.addresses.push_back(a);
            }
        }
    }
    if (list.addresses.empty()) {
        list.error = "no address given";
    }
    return list;
}

} // namespace qv::modbus
