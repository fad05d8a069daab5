#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::modbus {

// The RS-485 port's parity, in the order of the instrument's parity list.
enum class Parity { None, Odd, Even };

// One line setting of the bus: 8 data bits and 1 stop bit always, as the instrument has.
struct LineSetting
{
    int baud = 9600;
    Parity parity = Parity::None;

    bool operator==(const LineSetting&) const = default;
};

// The baud rates the instrument offers, slowest first (its baud-rate list).
std::vector<int> instrumentBaudRates();
bool isInstrumentBaudRate(int baud);
// The parities the instrument offers: None, Odd, Even.
std::vector<Parity> instrumentParities();

// "None", "Odd", "Even"; and back, any case, also "N", "O", "E". nullopt for anything else.
std::string parityName(Parity parity);
std::optional<Parity> parseParity(std::string_view text);
// 'N', 'O', 'E', as libmodbus and the "9600 8N1" notation write it.
char parityLetter(Parity parity);
// "9600 8N1", "19200 8E1"
std::string describe(const LineSetting& line);

// Addresses a unit can have on the bus (0 is broadcast, which no unit answers).
inline constexpr int kLowestAddress = 1;
inline constexpr int kHighestAddress = 247;

using Micros = std::chrono::microseconds;

// What a unit needs beyond the frame's silent interval to answer, by default.
inline constexpr Micros kDefaultAnswerTime{20000};

// Times on the wire at one line setting.
struct LineTiming
{
    explicit LineTiming(LineSetting line);

    // One character: start bit, 8 data bits, the parity bit if any, one stop bit.
    Micros character() const { return m_character; }
    Micros wire(int characters) const { return m_character * characters; }
    // The silence that ends a frame: 3.5 characters, fixed at 1.75 ms above 19200 baud.
    Micros silentInterval() const;

private:
    LineSetting m_line;
    Micros m_character;
};

} // namespace qv::modbus
