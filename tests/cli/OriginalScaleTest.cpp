// The channel's own scale of a rescaled analog trace, found again from the file it came from.
#include <gtest/gtest.h>

#include "halvorin/data/DataFile.h"
#include "halvorin/run/OriginalScale.h"

namespace cli_test {
namespace {

using halvorin::run::OriginalScaleOf;

const std::string kPath = "/in-memory/original-scale.mzML";
const std::vector<double> kTimes{1.0, 1.5, 2.0, 2.5};
const std::vector<double> kValues{0.1, 0.5, 0.2, -0.3};

// Puts a file built in memory into the cache under kPath, so the lookups by that path in both
// tests have a sample 1 to find.
void Install() {
    halvorin::data::InMemorySample s;
    s.sample.number = 1;
    // This channel comes before the UV one and shares its first two times, so the flat case below
    // matches it by time and can fail only on its constant values.
    s.sample.channels.push_back({"flat", {1.0, 1.5}, {2.0, 2.0}});
    halvorin::data::AnalogChannel uv;
    uv.name = "UV 254";
    uv.unit = "absorbance unit";
    uv.timesMinutes = kTimes;
    uv.values = kValues;
    s.sample.channels.push_back(uv);
    halvorin::data::AddToCache(halvorin::data::MakeInMemoryFile(kPath, {s}));
}

TEST(OriginalScale, TakesTheRescaledValuesBackToTheChannels) {
    Install();
    // As the component rescales: (y - minY) * scale, minY and maxY inside the selection.
    const double minY = -0.3, scale = 1e6 / 0.8;
    std::vector<double> shown;
    // With this scale of 1.25e6, 0.5 becomes 0.8 * 1.25e6 = 1e6 and -0.3 becomes 0. Undoing it
    // takes a factor of 8e-7 and an offset of -0.3.
    for (double v : kValues) shown.push_back((v - minY) * scale);
    const auto found = OriginalScaleOf(kPath, 1, kTimes, shown);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->channel, "UV 254");
    EXPECT_EQ(found->unit, "absorbance unit");
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_NEAR(found->offset + found->factor * shown[i], kValues[i], 1e-12) << i;
}

TEST(OriginalScale, IsUnknownWhenTheTraceIsNoRescalingOfAChannel) {
    Install();
    struct Case {
        const char* name;
        std::string file;
        int sample;
        std::vector<double> times, values;
    };
    // Each case spoils one thing. In the second, the first three values fit a factor of 0.1, but
    // -2 would then give -0.2 where the channel has -0.3.
    const Case cases[] = {
        {"other times", kPath, 1, {1.0, 1.5, 2.0, 3.0}, {1, 5, 2, -3}},
        {"not a straight line", kPath, 1, kTimes, {1, 5, 2, -2}},
        {"flat values", kPath, 1, kTimes, {0, 0, 0, 0}},
        {"a flat channel", kPath, 1, {1.0, 1.5}, {0, 1}},
        {"another sample", kPath, 2, kTimes, {1, 5, 2, -3}},
        {"no such file", "/in-memory/none.mzML", 1, kTimes, {1, 5, 2, -3}},
    };
    for (const Case& c : cases) EXPECT_FALSE(OriginalScaleOf(c.file, c.sample, c.times, c.values)) << c.name;
    EXPECT_TRUE(OriginalScaleOf(kPath, 1, kTimes, {1, 5, 2, -3})) << "the same values scaled by ten";
}

}  // namespace
}  // namespace cli_test
