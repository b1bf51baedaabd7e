// The shared real files: the scan tables agree with the independent readers' counts recorded in
// PROVENANCE.md; spectra read through the index equal those of a forward scan; reads from several
// threads agree with one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <ostream>
#include <thread>

#include "halvorin/data/DataFile.h"
#include "halvorin/data/MappedFile.h"
#include "halvorin/data/MzmlFile.h"
#include "tests/halvorin/data/TestFiles.h"

namespace halvorin::data {
namespace {

using testing::SharedFile;

struct ChromatogramRecord {
    std::string name;
    size_t points;
};

struct RealFile {
    const char* file;
    size_t spectra;  // all spectra, including those without an ms level
    std::map<int, size_t> scansPerLevel;
    double ms1RtMinutesLow, ms1RtMinutesHigh;  // to 3 decimals
    double mzLow, mzHigh;                      // to 1 decimal, over all MS scans
    size_t storedTicPoints;                    // 0: none
    std::vector<ChromatogramRecord> channels;
};

// Named in test listings by its case, not by a dump of its bytes.
void PrintTo(const RealFile& c, std::ostream* os) {
    *os << c.file;
}

// From PROVENANCE.md.
const RealFile kRealFiles[] = {
    {"TOFsulfasMS4GHzDualMode+DADSpectra+UVSignal272-NoProfile.mzML",
     732,
     {{1, 212}},
     0.011,
     3.495,
     101.1,
     962.0,
     212,
     {{"DAD1 A: Sig=272,16 Ref=360,100", 526}}},
    {"DOM_b.mzXML", 521, {{1, 87}, {2, 434}}, 7.236, 8.975, 75.0, 1499.6, 0, {}},
    {"171103_PMA_TK_QC_04-4to5min.mzML", 507, {{1, 126}, {2, 381}}, 4.008, 4.993, 50.0, 1499.8, 0, {}},
    {"pol_switch_a.mzML", 144, {{1, 144}}, 3.333, 4.716, 75.0, 1123.2, 0, {}},
    {"small.mzML", 48, {{1, 14}, {2, 34}}, 0.005, 0.433, 162.2, 2000.0, 48, {}},
    {"centroided1.mzML", 100, {{1, 100}}, 0.019, 1.691, 50.0, 1400.0, 0, {}},
    {"orbitrap_300-600mz.mzML", 209, {{1, 209}}, 10.044, 19.956, 300.0, 600.0, 1201, {}},
    {"RawCentriodCidWithMsLevelInRefParamGroup.mzML", 102, {{1, 51}, {2, 51}}, 1.667, 1.833, 54.9, 199.2, 0, {}},
    {"GNPSExport_mzml1.mzML", 425, {{1, 106}, {2, 319}}, 3.348, 4.988, 50.0, 1198.5, 1778, {}},
    {"20150710_3um_AGP_001_29_30.preprocessed.mzML.gz",
     307,
     {{1, 52}, {2, 255}},
     28.996,
     29.976,
     51.0,
     2876.5,
     307,
     {}},
};

class RealFiles : public ::testing::TestWithParam<RealFile> {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(SharedFile(GetParam().file)))
            GTEST_SKIP() << "shared data file not found: " << SharedFile(GetParam().file);
        ClearCache();
        file_ = OpenDataFile(SharedFile(GetParam().file));
    }
    void TearDown() override { ClearCache(); }
    std::shared_ptr<const DataFile> file_;
};

double Round(double value, double step) {
    return std::round(value / step) * step;
}

TEST_P(RealFiles, ScanTableMatchesTheIndependentReaders) {
    const RealFile& r = GetParam();
    ASSERT_EQ(file_->Samples().size(), 1u);
    const Sample& s = file_->Samples()[0];
    EXPECT_EQ(s.scans.size() + s.otherSpectra, r.spectra);
    std::map<int, size_t> perLevel;
    for (const Experiment& e : s.experiments) perLevel[e.msLevel] += e.scans.size();
    EXPECT_EQ(perLevel, r.scansPerLevel);
    double low = INFINITY, high = -INFINITY;
    for (const ScanInfo& scan : s.scans)
        if (s.experiments[scan.experiment - 1].msLevel == 1)
            low = std::min(low, scan.rtSeconds / 60), high = std::max(high, scan.rtSeconds / 60);
    EXPECT_NEAR(low, r.ms1RtMinutesLow, 0.0005);
    EXPECT_NEAR(high, r.ms1RtMinutesHigh, 0.0005);
    EXPECT_EQ(s.storedTic ? s.storedTic->timesMinutes.size() : 0, r.storedTicPoints);
    ASSERT_EQ(s.channels.size(), r.channels.size());
    for (size_t i = 0; i < s.channels.size(); ++i) {
        EXPECT_EQ(s.channels[i].name, r.channels[i].name);
        EXPECT_EQ(s.channels[i].values.size(), r.channels[i].points);
    }
    // Every spectrum decodes, ascending, within the recorded m/z range.
    Spectrum spectrum;
    double mzLow = INFINITY, mzHigh = -INFINITY;
    for (size_t p = 0; p < s.scans.size(); ++p) {
        file_->ReadSpectrum(0, p, spectrum);
        ASSERT_TRUE(std::is_sorted(spectrum.mz.begin(), spectrum.mz.end())) << s.scans[p].id;
        if (spectrum.mz.empty()) continue;
        mzLow = std::min(mzLow, spectrum.mz.front());
        mzHigh = std::max(mzHigh, spectrum.mz.back());
    }
    EXPECT_NEAR(Round(mzLow, 0.1), r.mzLow, 1e-9);
    EXPECT_NEAR(Round(mzHigh, 0.1), r.mzHigh, 1e-9);
}

// Through the file's index (where it has a good one) and through a forward scan that ignores it, the
// tables and every spectrum are identical; reads from eight threads at once give the same spectra.
TEST_P(RealFiles, IndexedAndSequentialReadsAgree) {
    const std::string path = SharedFile(GetParam().file);
    if (path.find(".mzML") == std::string::npos) GTEST_SKIP() << "mzML only";
    auto sequential = OpenMzml(path, std::make_unique<MappedFile>(path), /*useIndex=*/false);
    const Sample& a = file_->Samples()[0];
    const Sample& b = sequential->Samples()[0];
    ASSERT_EQ(a.scans.size(), b.scans.size());
    for (size_t p = 0; p < a.scans.size(); ++p) {
        EXPECT_EQ(a.scans[p].id, b.scans[p].id);
        EXPECT_EQ(a.scans[p].offset, b.scans[p].offset);
        EXPECT_EQ(a.scans[p].rtSeconds, b.scans[p].rtSeconds);
        EXPECT_EQ(a.scans[p].experiment, b.scans[p].experiment);
    }
    std::vector<Spectrum> expected(b.scans.size());
    for (size_t p = 0; p < b.scans.size(); ++p) sequential->ReadSpectrum(0, p, expected[p]);
    // Threads read in interleaved, reversed order so they hit different places of the file at once.
    std::vector<size_t> mismatches(8, 0);
    {
        std::vector<std::jthread> threads;
        for (size_t t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                Spectrum s;
                for (size_t i = t; i < a.scans.size(); i += 8) {
                    size_t p = a.scans.size() - 1 - i;
                    file_->ReadSpectrum(0, p, s);
                    if (s.mz != expected[p].mz || s.intensity != expected[p].intensity) ++mismatches[t];
                }
            });
    }
    for (size_t t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0u) << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(Shared, RealFiles, ::testing::ValuesIn(kRealFiles), [](const auto& info) {
    std::string name = info.param.file;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

}  // namespace
}  // namespace halvorin::data
