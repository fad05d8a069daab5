/*
 * Lists the line settings the instrument offers, converts parities to and from their names and
 * letters, and derives wire times from a line setting. Each rate comes from the item list the
 * window shows, and each parity name is looked up by the enum's value, so both depend on the order
 * of those lists.
 */
#include "rtu_line.h"

#include "item_lists.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qv::modbus {

std::vector<int> instrumentBaudRates()
{
    // Taken from the window's baud-rate list, so both name the same rates.
    std::vector<int> rates;
    for (std::string_view item : kBaudRateItems) {
        int baud = 0;
        // from_chars stops at the first non-digit and ignores failure, so an item without leading
        // digits adds a 0.
        std::from_chars(item.data(), item.data() + item.size(), baud);
        rates.push_back(baud);
    }
    return rates;
}

bool isInstrumentBaudRate(int baud)
{
    // The list is rebuilt on every call and searched linearly.
    const std::vector<int> rates = instrumentBaudRates();
    return std::find(rates.begin(), rates.end(), baud) != rates.end();
}

std::vector<Parity> instrumentParities()
{
    return {Parity::None, Parity::Odd, Parity::Even};
}

std::string parityName(Parity parity)
{
    // Indexes the item list by the enum's value, so kParityItems must hold None, Odd, Even in that
    // order.
    return std::string(kParityItems[static_cast<std::size_t>(parity)]);
}

std::optional<Parity> parseParity(std::string_view text)
{
    std::string lower;
    for (char c : text) {
        // The cast to unsigned char keeps tolower defined for bytes above 127.
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "none" || lower == "n") {
        return Parity::None;
    }
    if (lower == "odd" || lower == "o") {
        return Parity::Odd;
    }
    if (lower == "even" || lower == "e") {
        return Parity::Even;
    }
    return std::nullopt;
}

char parityLetter(Parity parity)
{
    switch (parity) {
    case Parity::Odd:
        return 'O';
    case Parity::Even:
        return 'E';
    case Parity::None:
        break;
    }
    // 'N' is also returned for a value outside the three cases.
    return 'N';
}

std::string describe(const LineSetting& line)
{
    return std::to_string(line.baud) + " 8" + parityLetter(line.parity) + "1";
}

LineTiming::LineTiming(LineSetting line)
    : m_line(line),
      m_character(Micros((line.parity == Parity::None ? 10 : 11) * 1'000'000LL / line.baud))
{
}

Micros LineTiming::silentInterval() const
{
    if (m_line.baud > 19200) {
        return Micros(1750);
    }
    // 3.5 characters as integer *7/2. For example, 9600 8N1 gives 1041 * 7 / 2 = 3643 µs.
    return m_character * 7 / 2;
}

} // namespace qv::modbus
