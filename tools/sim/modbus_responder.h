#pragma once

#include "modbus_register_map.h"
#include "unique_fd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

typedef struct _modbus modbus_t;

namespace qvsim {

// The CRC-16 of MODBUS RTU, low byte first on the line.
std::uint16_t modbusCrc(std::string_view bytes);
// The frame with its last two bytes replaced by its CRC.
std::string withCrc(std::string frame);

// Builds MODBUS RTU replies with libmodbus's own server code (modbus_reply), over a
// socket pair instead of a line: the reply comes back here as bytes, so the simulator
// can pace it, delay it or spoil it before it goes on the line.
class ModbusResponder
{
public:
    ModbusResponder(); // throws std::system_error
    ~ModbusResponder();
    ModbusResponder(const ModbusResponder&) = delete;
    ModbusResponder& operator=(const ModbusResponder&) = delete;

    // The reply to a request (address, function, data, CRC already checked) from the
    // registers; nullopt for a broadcast, which gets none.
    std::optional<std::string> reply(std::string_view request, const RegisterMap& registers);

private:
    modbus_t* m_context = nullptr;
    UniqueFd m_ours;   // handed to libmodbus
    UniqueFd m_theirs; // the reply read back here
};

} // namespace qvsim
