#include "line_marks.h"

namespace qv::modbus {

void LineMarks::take(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& data)
{
    for (const std::uint8_t byte : raw) {
        switch (m_state) {
        case State::Data:
            if (byte == 0xFF) {
                m_state = State::AfterFF;
            } else {
                data.push_back(byte);
            }
            break;
        case State::AfterFF:
            if (byte == 0x00) {
                m_state = State::AfterMark;
            } else {
                // FF FF is a data FF. Anything else after FF is no mark the terminal
                // makes: both bytes are kept as data rather than lost.
                data.push_back(0xFF);
                if (byte != 0xFF) {
                    data.push_back(byte);
                }
                m_state = State::Data;
            }
            break;
        case State::AfterMark:
            ++m_errors;
            data.push_back(byte);
            m_state = State::Data;
            break;
        }
    }
}

void LineMarks::finish(std::vector<std::uint8_t>& data)
{
    if (m_state == State::AfterFF) {
        data.push_back(0xFF);
    } else if (m_state == State::AfterMark) {
        ++m_errors; // FF 00 and the character cut off: a mark all the same
    }
    m_state = State::Data;
}

} // namespace qv::modbus
