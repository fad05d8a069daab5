#pragma once

// Checking that a unit answers MODBUS RTU where it was set up: one standard request
// (read holding register 0) to an address at a baud rate and parity. A well-formed
// reply, data or a MODBUS exception, proves the three and passes; anything else is
// described in words with what to try.
//
// Plain C++, no Qt: the command-line tool, the window and commissioning plans all call
//
//     qv::modbus::CheckSettings settings{"/dev/ttyUSB1", 7, {19200, Parity::Even}};
//     const qv::modbus::CheckResult result = qv::modbus::checkUnit(settings);
//     if (!result.passed) report(result.words + ": " + result.advice);
//
// checkUnit() blocks for at most a probe's time limit (about 0.1 s at 9600 baud, 0.4 s
// at 1200 with a flood of bytes) plus opening the port: call it off any window's thread.

#include "rtu_line.h"
#include "rtu_reply.h"

#include <string>

namespace qv::modbus {

struct CheckSettings
{
    std::string port; // a serial device: /dev/ttyUSB1, COM4
    int address = 1;  // 1..247
    LineSetting line;
    // What the unit needs to answer beyond the frame's silent interval.
    Micros answerTime = kDefaultAnswerTime;
};

struct CheckResult
{
    enum class Outcome {
        Answered,     // data or an exception from the address: passed
        NoAnswer,     // nothing came back
        OtherAddress, // a well-formed reply from another address
        BadReply,     // bytes came back that are not a reply from the address (CRC, short, noise)
        WrongSpeed,   // the port counted framing or parity errors
        PortError,    // the port could not be opened or was lost
        BadSettings,  // an address or baud rate the instrument does not have: nothing sent
    };
    bool passed = false;
    Outcome outcome = Outcome::NoAnswer;
    std::string words;  // what happened, one line: "address 7 answered at 19200 8E1: ..."
    std::string advice; // what to try; empty when passed
    ReplyReading reading;
    Bytes received;
    Micros elapsed{0};
};

// Why the settings cannot be checked (an address outside 1-247, a baud rate the instrument
// does not have, no port); empty when they can.
std::string settingsProblem(const CheckSettings& settings);

CheckResult checkUnit(const CheckSettings& settings);

// The same words for one probe's outcome, for the scan and for a master already open.
struct Probe;
CheckResult describeProbe(const Probe& probe, int address, LineSetting line);

} // namespace qv::modbus
