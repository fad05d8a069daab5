#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::modbus {

using Bytes = std::vector<std::uint8_t>;

// The CRC-16 of MODBUS RTU (polynomial 0xA001 reflected, start 0xFFFF); a frame carries
// it low byte first.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// The request of a check: read `quantity` holding registers from `first` at `address`.
struct ReadRequest
{
    int address = 1;
    int function = 0x03;
    int first = 0;
    int quantity = 1;

    Bytes frame() const; // with its CRC
};

// How long a reply frame that starts with `bytes` is: nullopt while too few bytes are
// there to tell, 0 when the function code is not one a reply can carry.
std::optional<std::size_t> replyLength(std::span<const std::uint8_t> bytes);

// What the bytes read after a request are, as the master can tell them apart.
struct ReplyReading
{
    enum class Kind {
        Nothing,      // no byte at all
        Data,         // the registers asked for, from the address asked
        Exception,    // a MODBUS exception from the address asked
        OtherAddress, // a well-formed reply, from another address
        Unexpected,   // a well-formed frame from the address asked that does not answer
        BadCrc,       // a frame of the right length whose CRC does not match
        Truncated,    // the start of a frame that stopped early
        Echo,         // the request itself came back
        NotAFrame,    // bytes that cannot start a reply
        Flood,        // more bytes than any reply holds
    };
    Kind kind = Kind::Nothing;
    int address = 0;            // the frame's address byte, where there is one
    int exceptionCode = 0;      // Exception
    std::vector<int> values;    // Data
    std::size_t extraBytes = 0; // bytes after a whole frame
};

ReplyReading readReply(std::span<const std::uint8_t> bytes, const ReadRequest& request,
                       bool overflowed);

// "illegal data address" for 2; "exception 9" for codes without a name.
std::string exceptionName(int code);

// "01 03 02 00 07 F9 86", at most `limit` bytes and then "... (N bytes)".
std::string hexBytes(std::span<const std::uint8_t> bytes, std::size_t limit = 16);

} // namespace qv::modbus
