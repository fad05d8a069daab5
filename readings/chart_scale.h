#pragma once

#include <chrono>
#include <vector>

namespace qv {

// Where the strip chart's axes run and where their ticks go: plain arithmetic, apart from
// any drawing.

// Ticks at round values (1, 2 or 5 times a power of ten) covering [low, high]: the axis
// runs from the first tick to the last, so every line drawn is labelled with a round
// number. The finest such step that gives at most `wanted` + 1 intervals; a flat or
// empty range gets a span of 1.
struct ValueTicks
{
    double low = 0;
    double high = 1;
    double step = 1;
    std::vector<double> values;
    // Decimals that show each tick exactly (0 for steps of 1 and more).
    int decimals = 0;
};
ValueTicks roundValueTicks(double low, double high, int wanted = 4);

// How much time the chart spans: the readings' own span until it reaches `longest`, so a
// few seconds of readings fill the width instead of a sliver of it; never less than
// `shortest`.
std::chrono::milliseconds chartSpan(std::chrono::milliseconds readingsSpan,
                                    std::chrono::milliseconds longest,
                                    std::chrono::milliseconds shortest);

// A round step for clock-time ticks (1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min, 1 h)
// giving at most about `wanted` ticks over `span`.
std::chrono::seconds timeTickStep(std::chrono::milliseconds span, int wanted = 5);

// The tick times in [from, to] that are whole multiples of `step` since the epoch (so
// 10 s ticks fall on :00, :10, :20 of the clock).
std::vector<std::chrono::system_clock::time_point>
timeTicks(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to,
          std::chrono::seconds step);

} // namespace qv
