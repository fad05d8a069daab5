/*
 * Tests the chart scale helpers. roundValueTicks turns a data range into a rounded axis with
 * evenly spaced labels and a decimal count. chartSpan clamps the shown time span between a
 * shortest and a longest. timeTickStep and timeTicks pick a round clock step and the tick times
 * that fall on its multiples.
 */
#include "chart_scale.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

struct TickCase
{
    const char* name;
    double low, high;
    double axisLow, axisHigh, step;
    int decimals;
};

class RoundValueTicks : public testing::TestWithParam<TickCase>
{
};

TEST_P(RoundValueTicks, CoverTheRangeWithRoundSteps)
{
    const TickCase& c = GetParam();
    const qv::ValueTicks ticks = qv::roundValueTicks(c.low, c.high);
    EXPECT_DOUBLE_EQ(ticks.low, c.axisLow);
    EXPECT_DOUBLE_EQ(ticks.high, c.axisHigh);
    EXPECT_DOUBLE_EQ(ticks.step, c.step);
    EXPECT_EQ(ticks.decimals, c.decimals);
    EXPECT_LE(ticks.low, c.low);
    EXPECT_GE(ticks.high, c.high);
    ASSERT_GE(ticks.values.size(), 2u);
    EXPECT_LE(ticks.values.size(), 6u); // wanted 4: at most 5 intervals
    EXPECT_DOUBLE_EQ(ticks.values.front(), ticks.low);
    EXPECT_DOUBLE_EQ(ticks.values.back(), ticks.high);
    for (std::size_t i = 1; i < ticks.values.size(); ++i)
        EXPECT_NEAR(ticks.values[i] - ticks.values[i - 1], ticks.step, 1e-9);
}

// 4.02 to 19.87 widens to 0 to 20 at step 5, five ticks with no decimals. A flat 5 to 5 gets a
// span of one, 4.5 to 5.5 at step 0.5, hence one decimal.
INSTANTIATE_TEST_SUITE_P(
    Table, RoundValueTicks,
    testing::Values(TickCase{"CurrentInMilliamps", 4.02, 19.87, 0, 20, 5, 0},
                    TickCase{"SmallSpreadAroundTwelve", 12.31, 12.37, 12.3, 12.38, 0.02, 2},
                    TickCase{"AcrossZero", -7.25, 42.5, -20, 60, 20, 0},
                    TickCase{"FlatLineGetsASpanOfOne", 5, 5, 4.5, 5.5, 0.5, 1},
                    TickCase{"ReadingsOfLiveReadings", 10.29, 92.4, 0, 100, 20, 0},
                    TickCase{"Thousands", 0, 3300, 0, 4000, 1000, 0},
                    TickCase{"NegativeOnly", -0.9, -0.1, -1, 0, 0.2, 1}),
    [](const testing::TestParamInfo<TickCase>& info) { return info.param.name; });

// Ticks from -0.9 up reach 0, which must not carry a sign bit that would print as -0.
TEST(RoundValueTicks, ZeroIsNeverNegative)
{
    for (double v : qv::roundValueTicks(-0.9, -0.1).values)
        EXPECT_FALSE(v == 0 && std::signbit(v));
}

// The first argument, the span the readings cover, is clamped between the third and the second: 2s
// and 0s rise to 10s, and 3600s falls to 300s.
TEST(ChartSpan, FollowsTheReadingsUntilTheLongestThenStays)
{
    EXPECT_EQ(qv::chartSpan(20s, 300s, 10s), 20s);
    EXPECT_EQ(qv::chartSpan(2s, 300s, 10s), 10s);
    EXPECT_EQ(qv::chartSpan(0s, 300s, 10s), 10s);
    EXPECT_EQ(qv::chartSpan(3600s, 300s, 10s), 300s);
}

struct StepCase
{
    const char* name;
    std::chrono::milliseconds span;
    std::chrono::seconds step;
};

class TimeTickStep : public testing::TestWithParam<StepCase>
{
};

TEST_P(TimeTickStep, IsARoundClockInterval)
{
    EXPECT_EQ(qv::timeTickStep(GetParam().span), GetParam().step);
}

// Steps are whole clock units: 10 s gives 2 s, a minute gives 15 s, and a day gives one hour.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeTickStep,
    testing::Values(StepCase{"TenSeconds", 10s, 2s}, StepCase{"TwentySeconds", 20s, 5s},
                    StepCase{"OneMinute", 60s, 15s}, StepCase{"FiveMinutes", 300s, 60s},
                    StepCase{"OneHour", 3600s, 900s}, StepCase{"ADay", 24h, 3600s}),
    [](const testing::TestParamInfo<StepCase>& info) { return info.param.name; });

// The start lies 3.25 s past a multiple of 10 s, so ticks fall at ...010000, ...020000 and
// ...030000 ms, and the end at ...034250 admits no fourth. An end before the start gives no ticks.
TEST(TimeTicks, FallOnWholeMultiplesOfTheStep)
{
    const Clock::time_point from(std::chrono::milliseconds(1'700'000'003'250));
    const auto ticks = qv::timeTicks(from, from + 31s, 10s);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[0].time_since_epoch(), std::chrono::milliseconds(1'700'000'010'000));
    EXPECT_EQ(ticks[2].time_since_epoch(), std::chrono::milliseconds(1'700'000'030'000));
    EXPECT_TRUE(qv::timeTicks(from, from - 1s, 10s).empty());
    // A tick exactly at the start is included.
    EXPECT_EQ(qv::timeTicks(Clock::time_point(10s), Clock::time_point(10s), 10s).size(), 1u);
}

} // namespace
