/*
 * Checks how an axis is divided and labelled. NiceTicks turns a range and a target count into a
 * step and the multiples of it inside the range, and the two format functions turn each tick value
 * into text. They take the step as well as the value, because the step decides how many decimals
 * or which unit is shown.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "halvorin/render/AxisTicks.h"

namespace halvorin::render {
namespace {

TEST(AxisTicks, StepsOfOneTwoFive) {
    struct Case {
        double low, high;
        int target;
        double step;
        std::vector<double> values;
    };
    const Case cases[] = {
        {0, 1, 5, 0.2, {0, 0.2, 0.4, 0.6000000000000001, 0.8, 1}},
        {4.0,
         5.0,
         8,
         0.1,
         {4, 4.1000000000000005, 4.2, 4.3, 4.4, 4.5, 4.6000000000000005, 4.7, 4.800000000000001, 4.9, 5}},
        {0, 3.2e6, 5, 5e5, {0, 5e5, 1e6, 1.5e6, 2e6, 2.5e6, 3e6}},
        {0.0008, 9.99, 8, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {-3, 7, 4, 2, {-2, 0, 2, 4, 6}},
        {0, 37, 5, 5, {0, 5, 10, 15, 20, 25, 30, 35}},  // 7.4 ticks of 5 are within half again the target
    };
    for (const auto& c : cases) {
        AxisTicks ticks = NiceTicks(c.low, c.high, c.target);
        // Compared exactly: 0.6000000000000001 is what 3 * 0.2 gives in doubles, so adding up
        // steps or rounding the ticks would fail here.
        EXPECT_EQ(ticks.step, c.step) << c.low << " to " << c.high;
        EXPECT_EQ(ticks.values, c.values) << c.low << " to " << c.high;
    }
}

TEST(AxisTicks, NoTicksForAnEmptyOrBrokenRange) {
    // Equal ends, reversed ends, a non-finite end and a target of zero give an empty list instead
    // of an endless loop or a division by zero.
    EXPECT_TRUE(NiceTicks(1, 1, 5).values.empty());
    EXPECT_TRUE(NiceTicks(2, 1, 5).values.empty());
    EXPECT_TRUE(NiceTicks(0, INFINITY, 5).values.empty());
    EXPECT_TRUE(NiceTicks(NAN, 1, 5).values.empty());
    EXPECT_TRUE(NiceTicks(0, 1, 0).values.empty());
}

TEST(AxisTicks, TickTexts) {
    struct Case {
        double value, step;
        const char* minutes;
        const char* counts;
    };
    // The step helps choose the unit: 4e5 reads 0.4M at step 2e5, but 3e5 reads 300k at step 1e5.
    const Case cases[] = {
        {0, 0.5, "0.0", "0"},
        {4.25, 0.05, "4.25", "4.25"},
        {0.30000000000000004, 0.1, "0.3", "0.3"},
        {4, 1, "4", "4"},
        {200, 100, "200", "200"},
        {1500, 500, "1500", "1.5k"},
        {1.5e6, 5e5, "1500000", "1.5M"},
        {2e6, 1e6, "2000000", "2M"},
        {4e5, 2e5, "400000", "0.4M"},
        {3e5, 1e5, "300000", "300k"},
        {-5e5, 5e5, "-500000", "-0.5M"},
        {2.5e9, 5e8, "2500000000", "2.5G"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatMinutesTick(c.value, c.step), c.minutes) << c.value << " at " << c.step;
        EXPECT_EQ(FormatCountTick(c.value, c.step), c.counts) << c.value << " at " << c.step;
    }
    EXPECT_EQ(FormatMinutesTick(-1e-17, 0.1), "0.0") << "no negative zero";
}

}  // namespace
}  // namespace halvorin::render
