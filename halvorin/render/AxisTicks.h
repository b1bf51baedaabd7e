#pragma once
// Axis ticks at 1-2-5 steps and their texts.
#include <string>
#include <vector>

namespace halvorin::render {

struct AxisTicks {
    double step = 0;
    std::vector<double> values;  // the multiples of step inside [low, high], ascending
};

// Ticks for [low, high] at a step of 1, 2 or 5 times a power of ten, chosen so that about `target` ticks
// fall inside. A range of zero width or a non-finite bound gives no ticks.
AxisTicks NiceTicks(double low, double high, int target);

// A time tick in minutes with as many decimals as the step needs: 4.25 at step 0.05, 4 at step 1.
std::string FormatMinutesTick(double minutes, double step);

// A count tick in engineering form with an SI suffix chosen from the step, the same for every tick of an
// axis: 0, 0.5M, 1M, 1.5M at step 500000; 0, 200, 400 at step 200.
std::string FormatCountTick(double counts, double step);

// The shortest text that reads back as the same number: 0.145 as "0.145", 4.0 as "4". What a user typed
// comes back as typed, without a rounding of its own.
std::string ShortestNumber(double value);

}  // namespace halvorin::render
