#pragma once

// Finding units on a bus: every address asked for at every line setting asked for, the
// given setting first, then the faster ones before the slower. Each probe waits the
// wire time of its request, the unit's answer time and one character, no more, so a
// silent address costs what the line needs. Only a well-formed reply from the address
// asked counts as found; whatever else came back is kept as a note.

#include "modbus_check.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace qv::modbus {

struct ScanRequest
{
    std::string port;
    std::vector<int> addresses;     // in the order asked
    std::vector<LineSetting> lines; // in the order to try (scanOrder())
    Micros answerTime = kDefaultAnswerTime;
};

// `given` first (when there is one), then every combination of `bauds` and `parities`,
// the faster baud rates first; within one baud rate None, Even, Odd.
std::vector<LineSetting> scanOrder(std::optional<LineSetting> given, std::vector<int> bauds,
                                   std::vector<Parity> parities);

struct FoundUnit
{
    int address = 0;
    LineSetting line;
    std::string words; // as a check says it
    ReplyReading reading;
};

struct ScanProgress
{
    std::size_t done = 0;  // probes finished
    std::size_t total = 0; // probes in the whole scan
    Micros elapsed{0};
    Micros left{0}; // the longest the remaining probes can take
    LineSetting line;
    int address = 0;
};

struct ScanResult
{
    std::vector<FoundUnit> found;
    std::vector<std::string> notes; // odd things heard, one line each
    bool stopped = false;           // stopped before the end
    std::string portError;          // the port could not be opened or was lost: why
    std::size_t probes = 0;
    Micros elapsed{0};
};

// The longest a scan can take with every address silent (each probe's window).
Micros scanFloor(const ScanRequest& request);

// Reports each probe as it ends (with the unit when one answered). `stop` is looked at
// between probes. Blocking: never on a window's thread.
ScanResult scan(const ScanRequest& request,
                const std::function<void(const ScanProgress&, const FoundUnit*)>& progress,
                const std::atomic<bool>& stop);

// Addresses from text such as "1-247", "5", "1-10,20,30-32"; an error names the bad part.
struct AddressList
{
    std::vector<int> addresses;
    std::string error;
};
AddressList parseAddresses(std::string_view text);

} // namespace qv::modbus
