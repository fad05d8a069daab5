#pragma once

#include "rtu_line.h"
#include "rtu_reply.h"

#include <string>

typedef struct _modbus modbus_t;

namespace qv::modbus {

// How long a probe waits, at one line setting.
struct ProbeTiming
{
    ProbeTiming(LineSetting line, Micros unitAnswerTime);

    // The request on the wire, the unit's answer time, the first reply character: a
    // probe with no answer ends after this.
    Micros window;
    // Silence after a byte that ends what came back: the frame's silent interval plus what
    // a USB adapter may hold bytes back.
    Micros gap;
    // Longest a probe can take at all: the window, then a whole flood of bytes.
    Micros limit;
};

// What one request brought back.
struct Probe
{
    ReplyReading reading;
    Bytes received;
    bool portLost = false;
    std::string portError; // portLost: the system's reason
    // Characters received with framing or parity errors (and breaks) during the probe,
    // as the driver counted or the terminal marked them; -1 where neither can tell
    // (Windows). A pseudo-terminal never has any: its speed is only a number.
    int lineErrors = -1;
    Micros elapsed{0};
};

// A MODBUS RTU master on one serial device at one line setting, through libmodbus:
// libmodbus sets the line and builds and sends each request; the reply is read here,
// bounded in bytes and time, so that nothing, a truncated frame, a bad CRC and another
// address can be told apart. Blocking: never on a window's thread.
class RtuMaster
{
public:
    RtuMaster(std::string device, LineSetting line, Micros unitAnswerTime);
    ~RtuMaster();
    RtuMaster(const RtuMaster&) = delete;
    RtuMaster& operator=(const RtuMaster&) = delete;

    // Empty when the port is open and set; otherwise why not ("No such file or directory").
    std::string open();
    Probe probe(const ReadRequest& request);

    const ProbeTiming& timing() const { return m_timing; }

private:
    std::string m_device;
    LineSetting m_line;
    ProbeTiming m_timing;
    modbus_t* m_context = nullptr;
    bool m_marking = false; // the terminal marks characters with errors (line_marks.h)
};

// Bytes read after a request at most: one more than the largest RTU frame, so that a
// flood is told from a frame.
inline constexpr std::size_t kMostBytesRead = 257;

} // namespace qv::modbus
