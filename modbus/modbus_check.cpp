/*
 * Turns one MODBUS RTU probe into a verdict with words and advice. checkUnit first validates the
 * settings with settingsProblem, then opens an RtuMaster, sends one ReadRequest carrying the
 * address, and hands the probe to describeProbe. describeProbe puts a lost port first; otherwise
 * describeReading maps the reply's kind to an outcome, and a failure that came with line errors is
 * recast as a wrong speed. The scan calls describeProbe too, so a unit is judged the same way by
 * both.
 */
#include "modbus_check.h"

#include "rtu_master.h"

#include <chrono>

namespace qv::modbus {
namespace {

using Kind = ReplyReading::Kind;
using Outcome = CheckResult::Outcome;

const std::string kScanHint = "'qv418k-cli modbus scan' finds a unit whose settings are not known";

// Rounds to the nearest millisecond through integer division after adding 500 µs: 1499 µs gives "1
// ms", 1500 µs gives "2 ms".
std::string millis(Micros time)
{
    return std::to_string((time.count() + 500) / 1000) + " ms";
}

// Leaves passed at its default false; every failing outcome in this file is built here.
CheckResult failed(Outcome outcome, std::string words, std::string advice)
{
    CheckResult result;
    result.outcome = outcome;
    result.words = std::move(words);
    result.advice = std::move(advice);
    return result;
}

// Only Data and Exception pass: an exception is still a well-formed reply from the address, so it
// proves the address, baud rate and parity. All other kinds fail with their received bytes or
// timing in the words.
CheckResult describeReading(const Probe& probe, int address, LineSetting line)
{
    const ReplyReading& r = probe.reading;
    const std::string at = " at " + describe(line);
    const std::string bytes = " (" + hexBytes(probe.received) + ")";
    const std::string noise = "noise on the bus, or another device talking at the same time: "
                              "check the termination and the A/B wiring, and that no other "
                              "master polls the bus";
    switch (r.kind) {
    // Rests on a Data reading holding at least one value, since front() is read unchecked.
    case Kind::Data: {
        CheckResult result;
        result.passed = true;
        result.outcome = Outcome::Answered;
        result.words = "address " + std::to_string(address) + " answered" + at +
                       ": holding register 0 = " + std::to_string(r.values.front());
        return result;
    }
    case Kind::Exception: {
        CheckResult result;
        result.passed = true;
        result.outcome = Outcome::Answered;
        result.words = "address " + std::to_string(address) + " answered" + at +
                       " with MODBUS exception " + std::to_string(r.exceptionCode) + " (" +
                       exceptionName(r.exceptionCode) +
                       "): the address, baud rate and parity are right";
        return result;
    }
    case Kind::Nothing:
        return failed(Outcome::NoAnswer,
                      "no answer from address " + std::to_string(address) + at + " within " +
                          millis(probe.elapsed),
                      "check that the unit is powered, the A/B wiring (swapped?) and the "
                      "adapter's port, and the unit's address, baud rate and parity; " +
                          kScanHint);
    case Kind::OtherAddress:
        return failed(Outcome::OtherAddress,
                      "a reply came from address " + std::to_string(r.address) + at +
                          ", not from " + std::to_string(address),
                      "another unit answers at " + std::to_string(r.address) +
                          " (or answers late); is " + std::to_string(address) +
                          " the address the unit was given?");
    case Kind::BadCrc:
        return failed(Outcome::BadReply, "a reply with a bad CRC came back" + at + bytes, noise);
    case Kind::Truncated:
        return failed(Outcome::BadReply,
                      "an incomplete reply came back" + at + ": " +
                          std::to_string(probe.received.size()) + " bytes" + bytes,
                      noise + "; or a unit at another baud rate or parity (" + kScanHint + ")");
    case Kind::Echo:
        return failed(Outcome::BadReply, "the request came back as it was sent" + at,
                      "the adapter echoes what it sends: use one that does not, or turn its "
                      "echo off");
    case Kind::Unexpected:
        return failed(Outcome::BadReply,
                      "address " + std::to_string(address) +
                          " sent a frame that does not answer the request" + at + bytes,
                      "another master may be polling the bus; check with that one off");
    case Kind::NotAFrame:
        return failed(Outcome::BadReply, "bytes that are not a MODBUS reply came back" + at + bytes,
                      "a unit at another baud rate or parity, or a device speaking another "
                      "protocol; " +
                          kScanHint);
    case Kind::Flood:
        return failed(Outcome::BadReply,
                      "a stream of bytes came back" + at + " (more than any reply holds)",
                      "another device is transmitting all the time (a second master, or a "
                      "unit stuck sending); find it before checking");
    }
    // Reached only for a kind value that none of the cases above names.
    return failed(Outcome::BadReply, "unknown reply", "");
}

} // namespace

std::string settingsProblem(const CheckSettings& settings)
{
    if (settings.port.empty()) {
        return "no port given";
    }
    if (settings.address < kLowestAddress || settings.address > kHighestAddress) {
        return "the address must be from 1 to 247, not " + std::to_string(settings.address);
    }
    if (!isInstrumentBaudRate(settings.line.baud)) {
        return "the instrument has no baud rate " + std::to_string(settings.line.baud) +
               " (it has 1200, 2400, 4800, 9600 and 19200)";
    }
    return {};
}

CheckResult describeProbe(const Probe& probe, int address, LineSetting line)
{
    CheckResult result;
    if (probe.portLost) {
        result = failed(Outcome::PortError, "the port was lost: " + probe.portError,
                        "check the adapter's cable and that no other program holds the port");
    } else {
        result = describeReading(probe, address, line);
        // Line errors change only a failed result: a unit that passed with errors counted stays
        // passed. A NoAnswer with 3 counted errors, say, becomes WrongSpeed, gains "the port
        // counted 3 characters…" and has its advice replaced by the scan hint.
        if (!result.passed && probe.lineErrors > 0) {
            result.outcome = Outcome::WrongSpeed;
            result.words += "; the port counted " + std::to_string(probe.lineErrors) +
                            " characters with framing or parity errors";
            result.advice = "a unit answers at another baud rate or parity: " + kScanHint;
        }
    }
    // Copied in every case, port loss included, so callers always get the raw reading, bytes and
    // time.
    result.reading = probe.reading;
    result.received = probe.received;
    result.elapsed = probe.elapsed;
    return result;
}

CheckResult checkUnit(const CheckSettings& settings)
{
    // Bad settings return before any port is opened, hence the advice that nothing was sent.
    if (const std::string problem = settingsProblem(settings); !problem.empty()) {
        return failed(Outcome::BadSettings, problem, "nothing was sent");
    }
    // Taken before the open, so the elapsed time set below covers opening the port and replaces
    // the probe's own time copied by describeProbe.
    const auto start = std::chrono::steady_clock::now();
    RtuMaster master(settings.port, settings.line, settings.answerTime);
    if (const std::string problem = master.open(); !problem.empty()) {
        return failed(Outcome::PortError, "cannot open " + settings.port + ": " + problem,
                      "check the port's name, that the adapter is plugged in, and that no "
                      "other program holds it");
    }
    ReadRequest request;
    request.address = settings.address;
    CheckResult result = describeProbe(master.probe(request), settings.address, settings.line);
    result.elapsed = std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start);
    return result;
}

} // namespace qv::modbus
