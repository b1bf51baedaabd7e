// The per-scan window sums against a brute-force sum on random spectra and windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "halvorin/xic/XicExtractor.h"

namespace halvorin::xic {
namespace {

// The obvious definition: every point, every window.
std::vector<double> BruteForce(const data::Spectrum& s, const std::vector<MassWindow>& windows) {
    std::vector<double> out;
    for (const MassWindow& w : windows) {
        double sum = 0;
        for (size_t k = 0; k < s.mz.size(); ++k)
            if (s.mz[k] >= w.startMz && s.mz[k] <= w.endMz) sum += s.intensity[k];
        out.push_back(sum);
    }
    return out;
}

std::vector<double> Summed(const data::Spectrum& s, const std::vector<MassWindow>& windows) {
    WindowSummer summer(windows);
    std::vector<double> out(windows.size(), -1.0);
    summer.Sum(s, out);
    return out;
}

TEST(WindowSummer, BoundsAreInclusiveAndWindowsIndependent) {
    const data::Spectrum s{{99.999, 100, 100.5, 101, 101.001, 200}, {1, 2, 4, 8, 16, 32}};
    const std::vector<MassWindow> windows{
        {100, 101},      // both bounds on a peak
        {100.5, 200},    // overlaps the first
        {300, 400},      // beyond every peak
        {101, 101},      // a single point
        {50, 60},        // below every peak
        {101, 100},      // start above end
        {0, 1000},       // everything
        {100.2, 100.4},  // between two peaks
    };
    EXPECT_EQ(Summed(s, windows), (std::vector<double>{14, 60, 0, 8, 0, 0, 63, 0}));
    EXPECT_EQ(Summed({{}, {}}, windows), std::vector<double>(windows.size(), 0.0));
}

TEST(WindowSummer, EveryStrategyMatchesBruteForceOnRandomSpectra) {
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> mass(100, 1100);
    std::uniform_real_distribution<double> width(0, 3);
    std::exponential_distribution<double> intensity(1e-4);
    // Few windows on long spectra take the binary search, many the sweep; wide windows the prefix sums.
    for (size_t windowCount : {1u, 3u, 40u, 700u}) {
        for (size_t points : {0u, 1u, 17u, 500u, 4000u}) {
            data::Spectrum s;
            for (size_t k = 0; k < points; ++k) s.mz.push_back(mass(random));
            std::sort(s.mz.begin(), s.mz.end());
            if (points > 3) s.mz[2] = s.mz[1];  // equal masses happen in profile data
            for (size_t k = 0; k < points; ++k) s.intensity.push_back(std::round(intensity(random) * 4) / 4);
            std::vector<MassWindow> windows;
            for (size_t w = 0; w < windowCount; ++w) {
                const double start = w % 5 == 0 && points > 0 ? s.mz[random() % points] : mass(random);
                const double end = w % 7 == 0 ? start : start + (w % 11 == 0 ? 600 : width(random));
                windows.push_back(w % 13 == 12 ? MassWindow{end, start - 1} : MassWindow{start, end});
            }
            const std::vector<double> expected = BruteForce(s, windows);
            const std::vector<double> got = Summed(s, windows);
            double total = 0;
            for (double v : s.intensity) total += v;
            for (size_t w = 0; w < windowCount; ++w)
                ASSERT_NEAR(got[w], expected[w], 1e-12 * total)
                    << windowCount << " windows, " << points << " points, window " << w << " [" << windows[w].startMz
                    << ", " << windows[w].endMz << "]";
        }
    }
}

// The per-scan sums a TIC may take: each scan's IntensitySum, except for a spectrum the reader had to sort,
// which is named instead (summed in the file's order its sum may differ in the last bit).
TEST(Extract, SumsEachScanAndNamesTheSpectraStoredOutOfOrder) {
    const auto file =
        data::OpenDataFile(std::string(PELMORIX_SOURCE_DIR) + "/tests/halvorin/data/fixtures/features.mzML");
    ExtractionRequest request;
    request.file = file.get();
    request.scanPositions = file->Samples()[0].experiments[0].scans;  // scan=1 (unsorted m/z) and scan=3
    request.windows = {{100, 150}};
    request.threads = 2;
    request.sumScans = true;
    const ExtractionResult result = Extract(request, [](size_t, size_t) { return true; });
    ASSERT_EQ(result.scanSums.size(), request.scanPositions.size());
    EXPECT_EQ(result.unsortedScans, std::vector<size_t>{0});
    data::Spectrum scratch;
    EXPECT_EQ(result.scanSums[1], file->IntensitySum(0, request.scanPositions[1], scratch));
    data::ClearCache();
}

}  // namespace
}  // namespace halvorin::xic
