// Reading ahead must never change what a caller gets: the right scan whatever the order it asks in, and
// the loader's error for a damaged scan, whether a worker or the caller loaded it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include "halvorin/objects/SpectrumReadAhead.h"

namespace halvorin::objects {
namespace {

constexpr size_t kScans = 200;
constexpr size_t kDamaged = 57;

// Scan positions in time order are the reverse of the file order here, so index and position differ.
std::vector<size_t> TimeOrder() {
    std::vector<size_t> order;
    for (size_t i = 0; i < kScans; ++i) order.push_back(kScans - 1 - i);
    return order;
}

// Scan p has the points (p, 1), (p + 0.5, 2); scan kDamaged cannot be read. Loads are slowed a little so
// the caller overtakes the workers now and then.
SpectrumReadAhead::Loader SlowLoader(std::atomic<size_t>& loads) {
    return [&loads](size_t position) {
        ++loads;
        std::this_thread::sleep_for(std::chrono::microseconds(50 + position % 7 * 30));
        if (position == kDamaged) throw std::runtime_error("scan " + std::to_string(position) + " is damaged");
        const double x = static_cast<double>(position);
        return LoadedSpectrum{SeriesPoints::Checked({x, x + 0.5}, {1, 2}, "scan"), std::nullopt};
    };
}

void ExpectScan(SpectrumReadAhead& readAhead, size_t position) {
    SCOPED_TRACE(position);
    if (position == kDamaged) {
        try {
            readAhead.Take(position);
            ADD_FAILURE() << "no error for the damaged scan";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "scan 57 is damaged");
        }
        return;
    }
    SeriesPoints points = readAhead.Take(position).points;
    ASSERT_EQ(points.X().size(), 2u);
    EXPECT_EQ(points.X()[0], static_cast<double>(position));
    EXPECT_EQ(points.Y()[1], 2);
}

TEST(SpectrumReadAhead, InTimeOrderEveryScanIsRightAndMostComeFromTheWindow) {
    std::atomic<size_t> loads{0};
    SpectrumReadAhead readAhead(TimeOrder(), SlowLoader(loads), 1 << 20, 4);
    for (size_t position : TimeOrder()) ExpectScan(readAhead, position);
    EXPECT_GT(readAhead.Hits(), kScans / 2);
    EXPECT_LE(loads.load(), kScans + 8 * 4);  // at most the window beyond the last scan is wasted
}

TEST(SpectrumReadAhead, OutOfOrderRepeatedAndUnknownScansAreRight) {
    std::atomic<size_t> loads{0};
    SpectrumReadAhead readAhead(TimeOrder(), SlowLoader(loads), 1 << 20, 3);
    // Backwards, skipping, repeating, the damaged scan from the window and directly, then random.
    for (size_t position : {100, 101, 99, 99, 98, 150, 10, 11, 58, 57, 57, 56, 199, 0}) ExpectScan(readAhead, position);
    std::mt19937 random(5);
    for (int i = 0; i < 300; ++i) ExpectScan(readAhead, random() % kScans);
    // A position outside the order is loaded directly.
    SeriesPoints outside = readAhead.Take(kScans + 3).points;
    EXPECT_EQ(outside.X()[0], static_cast<double>(kScans + 3));
}

TEST(SpectrumReadAhead, ATightByteBoundStillReadsOneAheadAndEndsWhileWorkersLoad) {
    std::atomic<size_t> loads{0};
    {
        // 32 bytes hold one scan of two points.
        SpectrumReadAhead readAhead(TimeOrder(), SlowLoader(loads), 32, 8);
        for (size_t i = 0; i < 20; ++i) ExpectScan(readAhead, TimeOrder()[i]);
        EXPECT_LE(loads.load(), 20u + 2);
    }  // destroyed with loads queued or running
}

}  // namespace
}  // namespace halvorin::objects
