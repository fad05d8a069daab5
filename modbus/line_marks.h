#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qv::modbus {

// The bytes of a serial port whose terminal marks characters received with framing or
// parity errors, and breaks (termios INPCK and PARMRK): such a character X arrives as
// FF 00 X (a break as FF 00 00), and a data byte FF as FF FF. Taken apart here into
// the data bytes (the marked characters kept, as a port without marking hands them
// over) and a count of the marked ones. Reads may split a mark anywhere: the decoder
// keeps its state between take() calls.
class LineMarks
{
public:
    // Appends the data bytes of `raw` to `data`.
    void take(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& data);
    // At the end of what was read: a lone FF still pending is a data byte.
    void finish(std::vector<std::uint8_t>& data);
    // Characters received with framing or parity errors, and breaks, so far.
    int errors() const { return m_errors; }

private:
    enum class State { Data, AfterFF, AfterMark };
    State m_state = State::Data;
    int m_errors = 0;
};

} // namespace qv::modbus
