// A FindMinMax answer found ahead must be the answer a scan gives for the caller's own bounds: checked
// against the scan on random points with repeated x, tied and NaN y, and on spectra read through the
// spectrum object, where the workers search with the bounds the caller last used.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "halvorin/objects/MinMaxMemo.h"
#include "halvorin/objects/SpectrumDataObject.h"
#include "platform/Object.h"

namespace halvorin::objects {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Answer {
    int32_t minIndex = -1, maxIndex = -1;
    bool operator==(const Answer&) const = default;
};

Answer Scanned(const SeriesPoints& points, double x1, double x2) {
    Answer a;
    FindMinMax(points, x1, x2, a.minIndex, a.maxIndex);
    return a;
}

// x from a few values (so runs of equal x occur), y from a few values and NaN (so ties occur).
SeriesPoints RandomPoints(std::mt19937& random, size_t count) {
    std::vector<double> x, y;
    for (size_t i = 0; i < count; ++i) {
        x.push_back(static_cast<double>(random() % 8));
        const unsigned pick = random() % 5;
        y.push_back(pick == 0 ? kNaN : static_cast<double>(pick % 3));
    }
    std::sort(x.begin(), x.end());
    return SeriesPoints::Checked(std::move(x), std::move(y), "points");
}

// Bounds on, between and outside the x values, infinite, NaN and reversed.
double RandomBound(std::mt19937& random) {
    const unsigned pick = random() % 20;
    if (pick == 0) return kNaN;
    if (pick == 1) return -kInf;
    if (pick == 2) return kInf;
    return static_cast<double>(pick) / 2 - 2.5;
}

TEST(MinMaxMemo, AnAnswerServesExactlyTheBoundsThatScanTheSameWay) {
    std::mt19937 random(11);
    size_t served = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        const SeriesPoints points = RandomPoints(random, random() % 9);  // 0 to 8 points
        const double a1 = RandomBound(random), a2 = RandomBound(random);
        const auto memo = MinMaxMemo::Find(points, a1, a2);
        if (!(a1 <= a2)) {
            EXPECT_FALSE(memo) << "bounds " << a1 << ", " << a2;
            continue;
        }
        ASSERT_TRUE(memo);
        EXPECT_EQ((Answer{memo->MinIndex(), memo->MaxIndex()}), Scanned(points, a1, a2));
        EXPECT_TRUE(memo->Answers(points, a1, a2));
        for (int query = 0; query < 6; ++query) {
            const double b1 = RandomBound(random), b2 = RandomBound(random);
            if (!memo->Answers(points, b1, b2)) {
                ++refused;
                continue;
            }
            ++served;
            EXPECT_EQ((Answer{memo->MinIndex(), memo->MaxIndex()}), Scanned(points, b1, b2))
                << points.Count() << " points, found for " << a1 << ", " << a2 << ", asked " << b1 << ", " << b2;
        }
    }
    // Both ways were taken, so the comparison above was not vacuous.
    EXPECT_GT(served, 500u);
    EXPECT_GT(refused, 500u);
}

// Scan i of experiment 1 is at i seconds; its points m/z 100 + 10 k carry a y that peaks somewhere
// different in each scan, with a tie and a NaN among them.
constexpr const char* kPath = "/in-memory/min-max-memo.mzML";
constexpr size_t kScans = 120;

std::vector<double> ScanY(size_t scan) {
    std::vector<double> y;
    for (size_t k = 0; k < 12; ++k) y.push_back(static_cast<double>((scan * 7 + k * 5) % 11));
    y[scan % 12] = kNaN;
    return y;
}

void InstallFile() {
    data::InMemorySample run;
    run.sample.experiments.resize(1);
    for (size_t i = 0; i < kScans; ++i) {
        run.sample.experiments[0].scans.push_back(i);
        run.sample.scans.push_back({static_cast<double>(i), 1, i, "scan=" + std::to_string(i + 1)});
        std::vector<double> mz;
        for (size_t k = 0; k < 12; ++k) mz.push_back(100 + 10 * static_cast<double>(k));
        run.spectra.push_back({mz, ScanY(i)});
    }
    data::AddToCache(data::MakeInMemoryFile(kPath, {run}));
}

TEST(MinMaxMemo, TheSpectrumObjectAnswersAsAScanForEveryScanAndBounds) {
    InstallFile();
    auto spectrum = platform::MakeObject<SpectrumDataObject>();
    spectrum->SetDataFile(kPath);
    // The bounds the component keeps for a whole step, then others, then back: each answer, found ahead with
    // the last bounds or not, is the scan's.
    const std::pair<double, double> bounds[] = {{100, 1000}, {125, 175},    {100, 1000}, {300, 200},
                                                {kNaN, 150}, {-kInf, kInf}, {155, 158},  {210, 210}};
    for (const auto& [x1, x2] : bounds) {
        for (size_t i = 0; i < kScans; i += 3) {
            spectrum->LoadSpectrum(1, 1, 1, static_cast<float>(i), static_cast<float>(i));
            for (int twice = 0; twice < 2; ++twice) {
                Answer got;
                spectrum->FindMinMax(x1, x2, got.minIndex, got.maxIndex);
                ASSERT_EQ(got, Scanned(spectrum->Points(), x1, x2)) << "scan " << i << ", " << x1 << " to " << x2;
            }
        }
    }
    // A written value is seen by the next search, and by a clone's.
    spectrum->LoadSpectrum(1, 1, 1, 4, 4);
    Answer before;
    spectrum->FindMinMax(100, 1000, before.minIndex, before.maxIndex);
    const int32_t last = spectrum->PointCount();
    const int32_t raised = before.maxIndex == last ? 1 : last;
    spectrum->SetYValue(raised, 1e9);
    Answer after;
    spectrum->FindMinMax(100, 1000, after.minIndex, after.maxIndex);
    EXPECT_EQ(after.maxIndex, raised);
    auto clone = spectrum->CloneSeries();
    clone->SetYValue(raised, -1e9);
    Answer cloned;
    clone->FindMinMax(100, 1000, cloned.minIndex, cloned.maxIndex);
    EXPECT_EQ(cloned.minIndex, raised);
    data::RemoveFromCache(kPath);
}

}  // namespace
}  // namespace halvorin::objects
