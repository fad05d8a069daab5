/*
 * Builds MODBUS RTU replies by letting libmodbus answer into one end of a Unix socket pair and
 * reading the bytes back from the other end. The CRC helpers compute and stamp the RTU checksum.
 * reply takes the slave address from the request, answers reads from a fresh mapping of the
 * register map and other functions with an illegal-function exception, then drains whatever
 * libmodbus wrote.
 */
#include "modbus_responder.h"

#include <modbus/modbus.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

namespace qvsim {
namespace {

constexpr int kReadHolding = 0x03;
constexpr int kReadInput = 0x04;

} // namespace

std::uint16_t modbusCrc(std::string_view bytes)
{
    // Reflected CRC-16 with polynomial 0xA001 and start value 0xFFFF; withCrc stores its low byte
    // first.
    std::uint16_t crc = 0xFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            const bool low = crc & 1;
            crc >>= 1;
            if (low) {
                crc ^= 0xA001;
            }
        }
    }
    return crc;
}

std::string withCrc(std::string frame)
{
    // A frame shorter than two bytes has no room for a CRC and comes back unchanged.
    if (frame.size() < 2) {
        return frame;
    }
    const std::uint16_t crc = modbusCrc(std::string_view(frame).substr(0, frame.size() - 2));
    frame[frame.size() - 2] = static_cast<char>(crc & 0xFF);
    frame[frame.size() - 1] = static_cast<char>(crc >> 8);
    return frame;
}

ModbusResponder::ModbusResponder()
{
    int pair[2];
    // Non-blocking, so the drain loop in reply stops with a failed read once the written reply has
    // been read, instead of waiting for more.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    m_ours.reset(pair[0]);
    m_theirs.reset(pair[1]);
    // Never connected: libmodbus only builds replies and writes them to the pair.
    m_context = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    if (m_context == nullptr) {
        throw std::system_error(errno, std::generic_category(), "modbus_new_rtu");
    }
    modbus_set_socket(m_context, m_ours.get());
}

ModbusResponder::~ModbusResponder()
{
    modbus_free(m_context);
}

std::optional<std::string> ModbusResponder::reply(std::string_view request,
                                                  const RegisterMap& registers)
{
    // at(1) throws on a request shorter than two bytes; ModbusSide::answer passes only frames of
    // four bytes or more.
    const auto function = static_cast<unsigned char>(request.at(1));
    std::vector<std::uint8_t> bytes(request.begin(), request.end());
    modbus_set_slave(m_context, bytes[0]);
    // Only reads are served; the map is built afresh for every request.
    if (function != kReadHolding && function != kReadInput) {
        modbus_reply_exception(m_context, bytes.data(), MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    } else {
        // Sized to the register map, so 14 holding and 3 input registers are all a request can
        // address.
        modbus_mapping_t* mapping =
            modbus_mapping_new(0, 0, int(registers.holding.size()), int(registers.input.size()));
        if (mapping == nullptr) {
            return std::nullopt;
        }
        std::copy(registers.holding.begin(), registers.holding.end(), mapping->tab_registers);
        std::copy(registers.input.begin(), registers.input.end(), mapping->tab_input_registers);
        modbus_reply(m_context, bytes.data(), int(bytes.size()), mapping);
        modbus_mapping_free(mapping);
    }
    std::string reply;
    std::array<char, 512> buffer{};
    // Reads until a read returns nothing or fails because the socket is empty. An empty result
    // means libmodbus wrote no reply, as for a broadcast.
    for (;;) {
        const ssize_t count = read(m_theirs.get(), buffer.data(), buffer.size());
        if (count <= 0) {
            break;
        }
        reply.append(buffer.data(), static_cast<std::size_t>(count));
    }
    if (reply.empty()) {
        return std::nullopt;
    }
    return reply;
}

} // namespace qvsim
