#pragma once

#include "instrument_config.h"
#include "live_signals.h"

#include <cstdint>
#include <vector>

namespace qvsim {

// The simulator's own MODBUS register map (the real instrument's is not modelled):
// - holding registers (function 3), 0..13: the settings in the order `show` lists them
//   (address, baud, parity, variable, ma4, ma20, pz1, pz2, ad1urv, ad1lrv, ad1start,
//   ad2urv, ad2lrv, ad2start), each as its count of shown steps (ranges in 0.1,
//   4 mA and 20 mA values in 0.01), signed 16-bit;
// - input registers (function 4), 0..2: the output current in 0.01 mA, AD1 and AD2 in
//   0.1, signed 16-bit (clamped).
// Read only: any other function is refused with exception 1 (illegal function).
struct RegisterMap
{
    std::vector<std::uint16_t> holding;
    std::vector<std::uint16_t> input;
};

RegisterMap registerMap(const InstrumentConfig& config, const Readings& readings);

} // namespace qvsim
