/*
 * Computes the strip chart's scales: round value ticks, the time span to draw and round clock-time
 * ticks. roundValueTicks first repairs non-finite, reversed or flat input, then tries multiples of
 * the rough step's power of ten. timeTickStep picks from a fixed list of steps, and timeTicks lays
 * that step on whole multiples since the epoch.
 */
#include "chart_scale.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv {

ValueTicks roundValueTicks(double low, double high, int wanted)
{
    wanted = std::max(wanted, 1);
    if (!std::isfinite(low) || !std::isfinite(high) || low > high) {
        low = 0;
        high = 1;
    }
    // A flat range would make the rough step zero and its log10 minus infinity; widening by 0.5
    // each way gives a span of 1.
    if (high - low < 1e-9) {
        low -= 0.5;
        high += 0.5;
    }
    // The finest round step that needs at most one interval more than wanted.
    const double rough = (high - low) / wanted;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    const auto intervals = [&](double step) {
        return std::ceil(high / step - 1e-9) - std::floor(low / step + 1e-9);
    };
    double step = 10 * magnitude;
    for (double factor : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0}) {
        if (intervals(factor * magnitude) <= wanted + 1) {
            step = factor * magnitude;
            break;
        }
    }
    ValueTicks ticks;
    ticks.step = step;
    const double first = std::floor(low / step + 1e-9);
    const double last = std::ceil(high / step - 1e-9);
    ticks.low = first * step;
    ticks.high = last * step;
    // Counting whole tick numbers and multiplying avoids the error that repeatedly adding the step
    // would build up; the extra 0.5 keeps the last tick from being lost to rounding.
    for (double n = first; n <= last + 0.5; n += 1)
        ticks.values.push_back(n * step == 0 ? 0.0 : n * step); // never "-0"
    // Example: step 0.2 has log10 about -0.7, which floors to -1, giving 1 decimal; step 0.05
    // gives 2.
    ticks.decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    return ticks;
}

std::chrono::milliseconds chartSpan(std::chrono::milliseconds readingsSpan,
                                    std::chrono::milliseconds longest,
                                    std::chrono::milliseconds shortest)
{
    // std::clamp requires its lower bound not to exceed the upper, hence the max when longest is
    // shorter than shortest.
    return std::clamp(readingsSpan, shortest, std::max(shortest, longest));
}

std::chrono::seconds timeTickStep(std::chrono::milliseconds span, int wanted)
{
    using namespace std::chrono_literals;
    static constexpr std::array<std::chrono::seconds, 13> steps = {
        1s, 2s, 5s, 10s, 15s, 30s, 60s, 120s, 300s, 600s, 900s, 1800s, 3600s};
    wanted = std::max(wanted, 1);
    for (std::chrono::seconds step : steps) {
        // Example: a 3-minute span with wanted 5: 30 s gives 6 ticks, too many, and 60 s gives 3,
        // so 60 s is chosen.
        if (span / step <= wanted)
            return step;
    }
    return steps.back();
}

std::vector<std::chrono::system_clock::time_point>
timeTicks(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to,
          std::chrono::seconds step)
{
    std::vector<std::chrono::system_clock::time_point> ticks;
    if (step.count() <= 0 || to < from)
        return ticks;
    const auto stepMs = std::chrono::duration_cast<std::chrono::milliseconds>(step).count();
    const auto fromMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(from.time_since_epoch()).count();
    // The first multiple of the step at or after `from`, also before the epoch.
    auto tickMs = (fromMs / stepMs) * stepMs;
    if (tickMs < fromMs)
        tickMs += stepMs;
    for (auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(tickMs)); t <= to;
         t += step)
        ticks.push_back(t);
    return ticks;
}

} // namespace qv
