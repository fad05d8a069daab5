/*
 * Builds the frame of a holding-register read and sorts the bytes that came back into one reply
 * kind. frame() appends crc16 to the request bytes. readReply compares the bytes against that same
 * frame to spot an echo, takes the frame length from replyLength, then checks the CRC, the address
 * and the function in that order. A kind therefore implies every earlier check passed:
 * OtherAddress, for instance, means the CRC matched. exceptionName and hexBytes turn codes and
 * bytes into text for notes.
 */
#include "rtu_reply.h"

#include <algorithm>
#include <cstdio>

namespace qv::modbus {

std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // Reflected form: each byte is XORed into the low bits, then it shifts right eight
            // times, XORing 0xA001 whenever the bit shifted out was 1.
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

Bytes ReadRequest::frame() const
{
    // Address and function are cut to their low byte. The register fields go high byte first.
    Bytes bytes{
        static_cast<std::uint8_t>(address),       static_cast<std::uint8_t>(function),
        static_cast<std::uint8_t>(first >> 8),    static_cast<std::uint8_t>(first & 0xFF),
        static_cast<std::uint8_t>(quantity >> 8), static_cast<std::uint8_t>(quantity & 0xFF)};
    const std::uint16_t crc = crc16(bytes);
    // The CRC goes low byte first, unlike the register fields.
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

std::optional<std::size_t> replyLength(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    const int function = bytes[1];
    // Any function with the high bit set is an exception reply of fixed length, whatever follows.
    if (function & 0x80) {
        return 5; // address, function, exception code, CRC
    }
    switch (function) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
        if (bytes.size() < 3) {
            return std::nullopt;
        }
        // Byte count plus five. For example, two registers give byte count 4 and a 9-byte frame.
        return 5 + std::size_t(bytes[2]);
    case 0x05:
    case 0x06:
    case 0x0F:
    case 0x10:
        // Write replies have a fixed 8 bytes.
        return 8;
    default:
        // 0, unlike nullopt, means more bytes cannot help.
        return 0;
    }
}

ReplyReading readReply(std::span<const std::uint8_t> bytes, const ReadRequest& request,
                       bool overflowed)
{
    using Kind = ReplyReading::Kind;
    ReplyReading reading;
    if (bytes.empty()) {
        return reading;
    }
    reading.address = bytes[0];
    // A flood is reported before any other test, with only its first byte read.
    if (overflowed) {
        reading.kind = Kind::Flood;
        return reading;
    }
    const Bytes sent = request.frame();
    // The echo test comes before the length, as the request's third byte would otherwise be taken
    // as a byte count.
    if (std::equal(bytes.begin(), bytes.end(), sent.begin(), sent.end())) {
        reading.kind = Kind::Echo;
        return reading;
    }
    const std::optional<std::size_t> length = replyLength(bytes);
    if (length && *length == 0) {
        reading.kind = Kind::NotAFrame;
        return reading;
    }
    // nullopt here (one byte, or two of a read reply) also counts as truncated.
    if (!length || bytes.size() < *length) {
        reading.kind = Kind::Truncated;
        return reading;
    }
    const auto frame = bytes.first(*length);
    // Bytes past the frame are counted but do not change the kind.
    reading.extraBytes = bytes.size() - *length;
    const std::uint16_t crc = crc16(frame.first(*length - 2));
    if (frame[*length - 2] != (crc & 0xFF) || frame[*length - 1] != (crc >> 8)) {
        reading.kind = Kind::BadCrc;
        return reading;
    }
    if (reading.address != request.address) {
        reading.kind = Kind::OtherAddress;
        return reading;
    }
    const int function = frame[1];
    if (function == (request.function | 0x80)) {
        reading.kind = Kind::Exception;
        reading.exceptionCode = frame[2];
        return reading;
    }
    // The byte count must be twice the quantity. For example, a quantity of 1 expects 2.
    if (function != request.function || frame[2] != 2 * request.quantity) {
        reading.kind = Kind::Unexpected;
        return reading;
    }
    reading.kind = Kind::Data;
    for (int i = 0; i < request.quantity; ++i) {
        // Each register comes high byte first. For example, 00 07 gives 7.
        reading.values.push_back(frame[3 + 2 * i] << 8 | frame[4 + 2 * i]);
    }
    return reading;
}

std::string exceptionName(int code)
{
    switch (code) {
    case 1:
        return "illegal function";
    case 2:
        return "illegal data address";
    case 3:
        return "illegal data value";
    case 4:
        return "server device failure";
    case 5:
        return "acknowledge";
    case 6:
        return "server device busy";
    case 8:
        return "memory parity error";
    case 10:
        return "gateway path unavailable";
    case 11:
        return "gateway target device failed to respond";
    default:
        // Covers 7, 9 and anything above 11.
        return "exception " + std::to_string(code);
    }
}

std::string hexBytes(std::span<const std::uint8_t> bytes, std::size_t limit)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        char hex[4];
        // Two hex digits and the terminator fit in four chars.
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        text += (i ? " " : "") + std::string(hex);
    }
    if (bytes.size() > limit) {
        // The count is of all bytes, not just those left out.
        text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    }
    return text;
}

} // namespace qv::modbus
