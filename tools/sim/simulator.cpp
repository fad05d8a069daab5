/*
 * Runs the instrument simulator in one ppoll loop over the line port, the control channel and,
 * with --modbus-link, the RS-485 side, timed by the earliest paced send. Bytes from the port are
 * checked against the instrument's line settings, cut into frames by the splitter, answered by the
 * model with any queued faults, and queued on the paced sender to go out after the turnaround.
 * Control lines queue faults, set or show the model, drop the connection or quit; lines starting
 * "modbus" go to the RS-485 side. A disconnect or a drop empties the splitter and the sender, so
 * nothing partial or queued reaches the next client.
 */
#include "simulator.h"

#include "console.h"
#include "pty_port.h"
#include "tcp_port.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace qvsim {
namespace {

// With both --tcp and --link given, the TCP port is used; otherwise a pseudo-terminal is made,
// with linkPath passed on whether set or not.
std::unique_ptr<Port> makePort(const Options& options)
{
    if (options.tcpPort) {
        return std::make_unique<TcpPort>(*options.tcpPort);
    }
    return std::make_unique<PtyPort>(options.linkPath);
}

// Returns the revents of the first entry with that fd, or 0 when no entry has it; the lookup is by
// fd because the control channel adds any number of entries after the port's.
short readyEvents(const std::vector<pollfd>& fds, int fd)
{
    for (const pollfd& entry : fds) {
        if (entry.fd == fd) {
            return entry.revents;
        }
    }
    return 0;
}

timespec timeUntil(PacedSender::Clock::time_point when, PacedSender::Clock::time_point now)
{
    // A wake time already passed clamps to zero, so ppoll returns at once; e.g. 1.25 s left gives
    // {1, 250000000}.
    const auto wait = std::max(std::chrono::nanoseconds(0), when - now);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>((wait - seconds).count())};
}

// Long answers (filler) are cut in the trace to their start and end.
std::string abridged(std::string_view bytes)
{
    constexpr std::size_t kShown = 80;
    // Up to 240 bytes are traced whole; a 1000-byte answer shows bytes 0 to 79, then 920 to 999,
    // then "(1000 bytes)".
    if (bytes.size() <= 3 * kShown) {
        return quoted(bytes);
    }
    return quoted(bytes.substr(0, kShown)) + " ... " + quoted(bytes.substr(bytes.size() - kShown)) +
           " (" + std::to_string(bytes.size()) + " bytes)";
}

// The command as typed, without surrounding blanks or a CR, for its reply.
std::string trimmed(std::string_view text)
{
    const std::string_view blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    // All-blank text gives an empty string; " set x 1\r\n" gives "set x 1".
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

} // namespace

Simulator::Simulator(const Options& options)
    : m_options(options), m_port(makePort(options)), m_control(options.controlPath),
      m_model(options.seed), m_random(options.seed)
{
    // Its trace lines go through this simulator's trace(), so they too show only with --verbose.
    if (options.modbusLink) {
        m_modbus = std::make_unique<ModbusSide>(options.modbusLink, m_model,
                                                [this](const std::string& text) { trace(text); });
    }
}

void Simulator::run(const volatile std::sig_atomic_t& stopRequested, const sigset_t& waitMask)
{
    announceAddress();
    if (m_modbus) {
        announce("modbus link " + m_modbus->address());
    }
    while (!m_quit && stopRequested == 0) {
        // The poll set is rebuilt every pass: the control channel adds its own entries, and the
        // RS-485 side's entry comes last.
        std::vector<pollfd> fds{{m_port->pollFd(), POLLIN, 0}};
        m_control.addPollFds(fds);
        // The timeout is the earlier of the sender's and the RS-485 side's next due time; with
        // neither, ppoll gets no timeout and waits for input or a signal.
        auto wake = m_sender.nextWake(Clock::now());
        if (m_modbus) {
            fds.push_back({m_modbus->pollFd(), POLLIN, 0});
            if (const auto modbusWake = m_modbus->nextWake(Clock::now())) {
                wake = wake ? std::min(*wake, *modbusWake) : *modbusWake;
            }
        }
        const timespec timeout = wake ? timeUntil(*wake, Clock::now()) : timespec{};
        // waitMask is in force only during the wait, so a signal blocked elsewhere ends it with
        // EINTR; that is not an error, and the loop condition then rechecks stopRequested.
        const int ready = ppoll(fds.data(), fds.size(), wake ? &timeout : nullptr, &waitMask);
        if (ready < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "ppoll");
        }
        const Clock::time_point now = Clock::now();
        if (ready > 0 && readyEvents(fds, fds.front().fd) != 0) {
            receiveFromPort(now);
        }
        if (m_modbus && readyEvents(fds, m_modbus->pollFd()) != 0) {
            m_modbus->receive(now);
        }
        for (const ControlLine& line : m_control.collect(fds)) {
            handleControl(line, now);
        }
        // Answers and RS-485 work are pumped every pass, whether the wake came from input, a due
        // time or a signal.
        pumpAnswers(now);
        if (m_modbus) {
            m_modbus->pump(Clock::now(), secondsSinceStart(now));
        }
    }
}

void Simulator::announceAddress()
{
    announce("type " + m_port->address() + " into the COM Port box");
}

void Simulator::receiveFromPort(Clock::time_point now)
{
    PortInput input = m_port->receive();
    if (input.event == PortInput::Event::Connected) {
        trace("client connected");
    }
    // Bytes heard at the wrong line settings are cleared before the splitter sees them, so they
    // neither form frames nor show as discarded.
    ignoreOnWrongLine(input.bytes);
    m_splitter.feed(input.bytes);
    // One read may hold several frames; the bytes discarded before each are traced first, so the
    // trace keeps the wire's order.
    while (const auto frame = m_splitter.next()) {
        traceDiscarded();
        answerFrame(*frame, now);
    }
    traceDiscarded();
    if (input.event == PortInput::Event::Disconnected) {
        trace("client disconnected");
        m_splitter.reset();
        m_sender.clear();
    }
}

// A UART at another speed or framing reads only garbage; the instrument hears nothing
// it could answer until the line is back at 9600 8N1.
void Simulator::ignoreOnWrongLine(std::string& bytes)
{
    const auto line = m_port->lineSettings();
    // Nothing is ignored when no bytes came or when the port reports no line settings, as a TCP
    // port does.
    if (bytes.empty() || !line || *line == kInstrumentLine) {
        return;
    }
    trace("deaf at " + describeLine(*line) + ", ignored " + quoted(bytes));
    bytes.clear();
}

void Simulator::answerFrame(const Frame& frame, Clock::time_point now)
{
    trace("frame " + quoted(frame.text()));
    const FaultPlan faults = takeFaults(frame);
    // A refused write answers with the model's refusal without asking the model at all.
    const Answer answer = faults.refuseWrite ? InstrumentModel::refusal()
                                             : m_model.answer(frame, secondsSinceStart(now));
    const Transmission transmission = shapeAnswer(answer, faults, m_random);
    const std::string faultNote = faults == FaultPlan{} ? "" : " [" + describeFaults(faults) + "]";
    trace("answer " + abridged(transmission.bytes()) + faultNote);
    // The answer is scheduled kTurnaround after this pass's time, not sent here; pumpAnswers
    // writes it when due.
    m_sender.enqueue(transmission, now + kTurnaround);
}

void Simulator::handleControl(const ControlLine& line, Clock::time_point now)
{
    const std::string command = trimmed(line.text);
    // The check uses the trimmed text, but the RS-485 side gets the line as typed; without
    // --modbus-link the reply is an error.
    if (command == "modbus" || command.starts_with("modbus ")) {
        reply(line, m_modbus ? m_modbus->control(line.text)
                             : "error the RS-485 side needs --modbus-link PATH");
        return;
    }
    const ParsedControl parsed = parseControlLine(line.text);
    if (const auto* error = std::get_if<ControlError>(&parsed)) {
        reply(line, "error " + error->message);
    } else if (const auto* command = std::get_if<ControlCommand>(&parsed)) {
        execute(*command, line, now);
    }
}

void Simulator::execute(const ControlCommand& command, const ControlLine& line,
                        Clock::time_point now)
{
    const std::string ok = "ok " + trimmed(line.text);
    switch (command.kind) {
    case ControlCommand::Kind::Fault:
        // Faults accumulate in m_nextFaults until a frame takes them.
        addFaults(m_nextFaults, command.fault);
        reply(line, ok);
        return;
    case ControlCommand::Kind::Drop:
        dropConnection();
        reply(line, ok);
        return;
    case ControlCommand::Kind::Show:
        reply(line, "config " + m_model.show(secondsSinceStart(now)));
        return;
    case ControlCommand::Kind::ShowLine:
        if (const auto settings = m_port->lineSettings()) {
            reply(line, "line " + describeLine(*settings));
        } else {
            reply(line, "error a TCP port has no line settings");
        }
        return;
    case ControlCommand::Kind::Set:
        if (const auto error = m_model.set(command.key, command.value)) {
            reply(line, "error " + *error);
        } else {
            reply(line, ok);
        }
        return;
    case ControlCommand::Kind::Quit:
        reply(line, ok);
        // Only the flag is set: the rest of this pass still runs, so due answers get one more pump
        // before the loop ends.
        m_quit = true;
        return;
    }
}

void Simulator::reply(const ControlLine& line, const std::string& text)
{
    announce(text);
    // Each reply is both announced and sent back to the control client the line came from.
    m_control.reply(line, text);
}

void Simulator::dropConnection()
{
    // The splitter and the sender are emptied as on a disconnect, then the address is announced
    // again for the next client.
    m_port->drop();
    m_splitter.reset();
    m_sender.clear();
    trace("connection dropped");
    announceAddress();
}

void Simulator::pumpAnswers(Clock::time_point now)
{
    const auto write = [this](std::string_view bytes) { return m_port->send(bytes); };
    if (m_sender.pump(now, write)) {
        dropConnection();
    }
}

FaultPlan Simulator::takeFaults(const Frame& frame)
{
    // Only the queued faults for this frame's kind, write or not, are taken; a split from them
    // wins over --split-ms, which applies only when they set none.
    FaultPlan faults = takeFaultsFor(m_nextFaults, frame.family == Frame::Family::Write);
    if (!faults.splitMs) {
        faults.splitMs = m_options.splitMs;
    }
    return faults;
}

double Simulator::secondsSinceStart(Clock::time_point now) const
{
    // Model time since construction, e.g. 1500 ms after start gives 1.5.
    return std::chrono::duration<double>(now - m_start).count();
}

void Simulator::traceDiscarded()
{
    if (const std::string dropped = m_splitter.takeDiscarded(); !dropped.empty()) {
        trace("discarded " + quoted(dropped));
    }
}

void Simulator::trace(const std::string& text) const
{
    // Trace lines show only with --verbose.
    if (m_options.verbose) {
        complain(text);
    }
}

} // namespace qvsim
