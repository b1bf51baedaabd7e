#include "halvorin/render/AxisTicks.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace halvorin::render {

AxisTicks NiceTicks(double low, double high, int target) {
    AxisTicks ticks;
    if (!std::isfinite(low) || !std::isfinite(high) || !(high > low) || target < 1) return ticks;
    double rough = (high - low) / target;
    double power = std::pow(10.0, std::floor(std::log10(rough)));
    double best = power;
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        best = factor * power;
        // Take the first step whose count is no more than half again the target.
        if ((high - low) / best <= target * 1.5) break;
    }
    ticks.step = best;
    // Indexes, not repeated addition, so 0.1 steps do not drift to 0.30000000000000004.
    double first = std::ceil(low / best - 1e-9), last = std::floor(high / best + 1e-9);
    for (double i = first; i <= last; ++i) {
        double value = i * best;
        if (std::abs(value) < best * 1e-9) value = 0;
        ticks.values.push_back(value);
    }
    return ticks;
}

namespace {

int DecimalsFor(double step) {
    int decimals = 0;
    // A step like 0.25 (from 2.5 x 0.1) is never produced, so the power of ten of the step is enough.
    while (decimals < 12 && std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) >
                                1e-6 * step * std::pow(10.0, decimals))
        ++decimals;
    return decimals;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string out = text;
    if (out == "-0" || out.rfind("-0.", 0) == 0) {
        bool allZero = out.find_first_not_of("-0.") == std::string::npos;
        if (allZero) out.erase(0, 1);
    }
    return out;
}

}  // namespace

std::string FormatMinutesTick(double minutes, double step) {
    return Fixed(minutes, DecimalsFor(step));
}

std::string FormatCountTick(double counts, double step) {
    if (counts == 0) return "0";
    static constexpr struct {
        double scale;
        const char* suffix;
    } kUnits[] = {{1e12, "T"}, {1e9, "G"}, {1e6, "M"}, {1e3, "k"}, {1, ""}};
    // The unit follows the step, not the value, so every tick of one axis shares it.
    for (const auto& unit : kUnits)
        if (5 * std::abs(step) >= unit.scale || unit.scale == 1) {
            double scaledStep = step / unit.scale;
            int decimals = scaledStep >= 1 ? 0 : DecimalsFor(scaledStep);
            return Fixed(counts / unit.scale, decimals) + unit.suffix;
        }
    return Fixed(counts, 0);
}

std::string ShortestNumber(double value) {
    char text[32];
    const auto [end, fault] = std::to_chars(text, text + sizeof text, value);
    if (fault != std::errc()) return "?";
    return std::string(text, end);
}

}  // namespace halvorin::render
