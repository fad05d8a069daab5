/*
 * Builds the simulator's register map from the configuration and the readings. Each setting's
 * stored value becomes a holding register, and the three readings are rescaled to fewer decimals
 * and clamped into signed 16-bit input registers.
 */
#include "modbus_register_map.h"

#include <algorithm>

namespace qvsim {
namespace {

// Clamps to -32768..32767 first, so 40000 becomes 0x7FFF and -1 becomes 0xFFFF.
std::uint16_t signed16(long long value)
{
    return static_cast<std::uint16_t>(
        static_cast<std::int16_t>(std::clamp(value, -32768LL, 32767LL)));
}

// A reading kept in `fromDecimals` steps, as a count of `toDecimals` steps.
long long rescaled(Units value, int fromDecimals, int toDecimals)
{
    // Rounds half away from zero at each dropped decimal: 1235 at three decimals becomes
    // (1235+5)/10 = 124 at two, and -1235 becomes -124.
    while (fromDecimals > toDecimals) {
        value = (value + (value >= 0 ? 5 : -5)) / 10;
        --fromDecimals;
    }
    return value;
}

} // namespace

RegisterMap registerMap(const InstrumentConfig& config, const Readings& readings)
{
    RegisterMap map;
    for (const Setting& setting : settings()) {
        map.holding.push_back(signed16(config.*setting.member));
    }
    map.input = {signed16(rescaled(readings.output, kOutputReadingFormat.decimals, 2)),
                 signed16(rescaled(readings.ad1, kInputReadingFormat.decimals, 1)),
                 signed16(rescaled(readings.ad2, kInputReadingFormat.decimals, 1))};
    return map;
}

} // namespace qvsim
