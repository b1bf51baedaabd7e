/*
 * Checks the demo run generator by building DemoRun objects and comparing their scan table,
 * spectra and UV channel with numbers written out here. Most tests work in memory: they pick
 * positions from an experiment's scan list, have MakeSpectrum fill a spectrum for each, and search
 * it with LargestNear. Others write a file to the temporary folder to check its bytes, its size
 * or, where the build has the reader, what comes back from it. Tests share no state beyond the
 * constants, and FileRemover deletes what they write.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "halvorin/demo/DemoGenerator.h"
#include "tests/halvorin/demo/MzmlParse.h"

#if HALVORIN_DEMO_READ_BACK
#include "halvorin/data/DataFile.h"
#endif

namespace halvorin::demo {
namespace {

namespace fs = std::filesystem;

// Only builds a path and creates nothing. The process id in the name keeps test processes running
// at the same time apart.
std::string TempFile(const std::string& name) {
    return (fs::path(::testing::TempDir()) / (std::to_string(::getpid()) + "-" + name)).string();
}

// Deletes its paths in list order when the scope ends, also after a failed ASSERT. A folder must
// come after the files in it, because fs::remove deletes only empty directories. A path that was
// never created is no error.
struct FileRemover {
    std::vector<std::string> paths;
    ~FileRemover() {
        for (const auto& path : paths) fs::remove(path);
    }
};

// The peaks the header promises in the recommended selection, written out here rather than read from the
// table, so a change to the table that breaks the documentation fails.
struct DocumentedPeak {
    double mz;
    int charge;
    // In minutes, whereas the scan table holds seconds; the tests convert before comparing.
    double apexMinutes;
};
constexpr DocumentedPeak kDocumented[] = {
    {195.0877, 1, 4.22}, {304.1543, 1, 4.38}, {524.2648, 2, 4.45}, {609.2807, 1, 4.61}, {415.2115, 1, 4.80}};

// Highest intensity with m/z in [mz - halfWidth, mz + halfWidth], both ends included. The m/z
// values must be ascending, since the start is found by binary search. An empty window gives 0, so
// callers can use the result as a presence test.
double LargestNear(const data::Spectrum& spectrum, double mz, double halfWidth) {
    double largest = 0;
    auto from = std::lower_bound(spectrum.mz.begin(), spectrum.mz.end(), mz - halfWidth);
    for (auto it = from; it != spectrum.mz.end() && *it <= mz + halfWidth; ++it)
        largest = std::max(largest, spectrum.intensity[it - spectrum.mz.begin()]);
    return largest;
}

TEST(DemoGenerator, WritesTheSameBytesEveryTime) {
    // The file name is part of the content (the source file entry), so both copies share it.
    fs::path folderA = TempFile("demo-a"), folderB = TempFile("demo-b");
    fs::create_directories(folderA);
    fs::create_directories(folderB);
    // Files first, then their folders, which must be empty by the time they are removed.
    FileRemover files{{(folderA / "demo.mzML").string(), (folderB / "demo.mzML").string(), folderA, folderB}};
    WriteDemoFile(files.paths[0]);
    WriteDemoFile(files.paths[1]);
    std::string a = testing::ReadAll(files.paths[0]), b = testing::ReadAll(files.paths[1]);
    EXPECT_TRUE(a == b) << "two runs differ";
    // 6u << 20 is 6,291,456 bytes.
    EXPECT_LT(a.size(), 6u << 20) << "the default file should stay small";
    Sha1 sha1;
    sha1.Update(a);
    // Recorded from this generator; a change here means every stored expectation of the demo run moves too.
    EXPECT_EQ(sha1.FinishHex(), "00d908220842974e23511351d88509bec3586329");
    DemoOptions other;
    other.seed = 7;
    // Equal bytes alone would also come from a generator that ignores its seed, so scan 0 of two
    // seeds must differ in m/z.
    DemoRun changed(other);
    DemoRun original{DemoOptions{}};
    data::Spectrum x, y;
    std::optional<PrecursorIon> p;
    changed.MakeSpectrum(0, x, p);
    original.MakeSpectrum(0, y, p);
    EXPECT_NE(x.mz, y.mz) << "the seed must reach the noise";
}

TEST(DemoGenerator, HasTheDocumentedPeaksInTheRecommendedSelection) {
    DemoRun run{DemoOptions{}};
    const data::Sample& sample = run.Sample();
    ASSERT_EQ(sample.experiments.size(), 2u);
    data::Spectrum spectrum;
    std::optional<PrecursorIon> precursor;
    std::vector<double> apexCounts(std::size(kDocumented), 0), apexMinutes(std::size(kDocumented), 0);
    std::vector<double> basePeaks;
    double largestOutside = 0;
    for (size_t position : sample.experiments[0].scans) {
        double minutes = sample.scans[position].rtSeconds / 60;
        run.MakeSpectrum(position, spectrum, precursor);
        // LargestNear depends on this order.
        ASSERT_TRUE(std::is_sorted(spectrum.mz.begin(), spectrum.mz.end()));
        for (size_t i = 0; i < std::size(kDocumented); ++i) {
            double counts = LargestNear(spectrum, kDocumented[i].mz, 0.01);
            // Strictly greater, so the earliest scan wins a tie. The search runs over the whole
            // run, not just the selection, so a stronger peak elsewhere would shift the apex and
            // fail the time check.
            if (counts > apexCounts[i]) {
                apexCounts[i] = counts;
                apexMinutes[i] = minutes;
            }
            if (minutes < 3.6 || minutes > 5.4) largestOutside = std::max(largestOutside, counts);
        }
        // Must stay below the apex and outside bookkeeping, which needs the scans this line skips.
        if (minutes < kDemoSelectionStartMinutes || minutes > kDemoSelectionEndMinutes) continue;
        // The component's base peak collection with its default settings: window 100-1000, tolerance 0.5.
        auto top = std::max_element(spectrum.intensity.begin(), spectrum.intensity.end());
        double mz = spectrum.mz[top - spectrum.intensity.begin()];
        // A mass joins the list only if it is at least 0.25 from each one kept, and the first
        // value seen stands for its group. For example, 524.26 and an isotope at 524.77 would both
        // be kept.
        if (std::none_of(basePeaks.begin(), basePeaks.end(), [&](double m) { return std::abs(m - mz) < 0.25; }))
            basePeaks.push_back(mz);
    }
    for (size_t i = 0; i < std::size(kDocumented); ++i) {
        SCOPED_TRACE("m/z " + std::to_string(kDocumented[i].mz));
        // Counting noise of a few percent can move the highest point one scan either side of the true apex.
        EXPECT_NEAR(apexMinutes[i], kDocumented[i].apexMinutes, 1.5 / 60);
        EXPECT_GT(apexCounts[i], 5e5);
        EXPECT_TRUE(std::any_of(basePeaks.begin(), basePeaks.end(), [&](double m) {
            return std::abs(m - kDocumented[i].mz) < 0.01;
        })) << "not a base peak of the selection";
    }
    EXPECT_LT(largestOutside, 1e4) << "the documented masses should elute only in the selection";

    // The doubly charged compound shows its isotopes half a unit apart.
    size_t apexScan = sample.experiments[0].scans[size_t(std::llround((4.45 * 60 - 0.05) / 0.5))];
    // The index computed above assumes surveys every 0.5 s from 0.05 s on: 4.45 min is 267 s, (267
    // - 0.05) / 0.5 = 533.9, rounded to survey 534.
    run.MakeSpectrum(apexScan, spectrum, precursor);
    // With charge 2 the 1.00335 isotope spacing halves, so the second peak is sought at 524.2648 +
    // 0.5017 = 524.7665.
    double mono = LargestNear(spectrum, 524.2648, 0.01), second = LargestNear(spectrum, 524.2648 + 1.00335 / 2, 0.01);
    EXPECT_GT(second, 0.3 * mono);
    EXPECT_LT(second, 0.9 * mono);
    EXPECT_EQ(LargestNear(spectrum, 524.2648 + 1.00335, 0.003) > 0, true) << "third isotope at one unit";
}

TEST(DemoGenerator, FragmentsTheTopIonOfTheSurveyBefore) {
    DemoRun run{DemoOptions{}};
    const data::Sample& sample = run.Sample();
    // Keeps the loop below from passing on an empty or nearly empty list.
    ASSERT_GT(sample.experiments[1].scans.size(), 20u);
    data::Spectrum spectrum;
    std::optional<PrecursorIon> precursor;
    for (size_t position : sample.experiments[1].scans) {
        // Guards position - 1, which would wrap around for an unsigned 0.
        ASSERT_GT(position, 0u);
        const data::ScanInfo& survey = sample.scans[position - 1];
        ASSERT_EQ(survey.experiment, 1);
        run.MakeSpectrum(position, spectrum, precursor);
        ASSERT_TRUE(precursor);
        EXPECT_EQ(precursor->spectrumRef, survey.id);
        // Compared exactly, so the precursor m/z must be a compound's own value, not one merely
        // close to it.
        EXPECT_TRUE(std::any_of(run.Compounds().begin(), run.Compounds().end(),
                                [&](const DemoCompound& c) { return c.mz == precursor->mz; }));
        EXPECT_TRUE(std::is_sorted(spectrum.mz.begin(), spectrum.mz.end()));
        EXPECT_GT(sample.scans[position].rtSeconds, survey.rtSeconds);
    }
}

TEST(DemoGenerator, UvChannelFollowsTheCompoundsWithALag) {
    DemoRun run{DemoOptions{}};
    ASSERT_EQ(run.Sample().channels.size(), 1u);
    const data::AnalogChannel& uv = run.Sample().channels[0];
    EXPECT_EQ(uv.name, "UV 254 nm");
    ASSERT_EQ(uv.timesMinutes.size(), uv.values.size());
    auto top = std::max_element(uv.values.begin(), uv.values.end());
    // The strongest UV absorber is m/z 609.2807 at 4.61 min; the detector sees it 2.4 s later.
    EXPECT_NEAR(uv.timesMinutes[top - uv.values.begin()], 4.61 + 0.04, 0.2 / 60 + 1e-9);
    // The early and late samples below assume one value every 0.2 s: 0.3 min is index 90 and 9.8
    // min is index 2940.
    EXPECT_GT(*top, 50);
    // Away from every compound only the drifting baseline remains.
    double early = uv.values[size_t(0.3 * 60 / 0.2)], late = uv.values[size_t(9.8 * 60 / 0.2)];
    EXPECT_NEAR(early, 1.55, 0.3);
    EXPECT_GT(late - early, 0.3) << "baseline drift";
}

TEST(DemoGenerator, ProfileModeSamplesPeaksOnAGrid) {
    DemoOptions options;
    options.profile = true;
    DemoRun profile(options);
    DemoRun centroid{DemoOptions{}};
    EXPECT_FALSE(profile.Sample().experiments[0].centroid);
    EXPECT_TRUE(centroid.Sample().experiments[0].centroid);
    // Same survey arithmetic as for the doubly charged compound: (276.6 - 0.05) / 0.5 = 553.1, so
    // survey 553.
    size_t position = profile.Sample().experiments[0].scans[size_t(std::llround((4.61 * 60 - 0.05) / 0.5))];
    data::Spectrum p, c;
    std::optional<PrecursorIon> precursor;
    profile.MakeSpectrum(position, p, precursor);
    centroid.MakeSpectrum(position, c, precursor);
    EXPECT_GT(p.mz.size(), 3 * c.mz.size());
    ASSERT_TRUE(std::is_sorted(p.mz.begin(), p.mz.end()));
    // Together with the sort check this makes the m/z values strictly ascending.
    EXPECT_TRUE(std::adjacent_find(p.mz.begin(), p.mz.end()) == p.mz.end()) << "grid points are merged";
    auto top = std::max_element(p.intensity.begin(), p.intensity.end());
    EXPECT_NEAR(p.mz[top - p.intensity.begin()], 609.2807, 0.004);
}

TEST(DemoGenerator, AimsAtTheTargetSize) {
    for (bool profile : {false, true}) {
        SCOPED_TRACE(profile ? "profile" : "centroid");
        DemoOptions options;
        options.durationMinutes = 3;
        options.profile = profile;
        options.targetBytes = 12'000'000;
        // Scoped to the loop body, so the first mode's file is gone before the second is written.
        FileRemover files{{TempFile("demo-target.mzML")}};
        DemoRun run(options);
        run.Write(files.paths[0]);
        auto size = double(fs::file_size(files.paths[0]));
        // Within 5 percent, that is 11.4 to 12.6 million bytes.
        EXPECT_NEAR(size, 12e6, 0.05 * 12e6);
    }
}

TEST(DemoGenerator, RefusesOptionsOutOfRange) {
    struct Case {
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(DemoOptions&);
        const char* message;
    };
    const Case cases[] = {
        {[](DemoOptions& o) { o.durationMinutes = 0; }, "demo run: the duration must be above 0"},
        {[](DemoOptions& o) { o.cycleSeconds = 0.001; }, "demo run: the cycle time must be from 0.01 to 60 seconds"},
        {[](DemoOptions& o) { o.compoundCount = -1; }, "demo run: the compound count must be from 0 to 10000"},
        {[](DemoOptions& o) { o.noisePeaksPerScan = -5; }, "demo run: the noise peak count must be from 0"},
        {[](DemoOptions& o) { o.uvSampleSeconds = 0; }, "demo run: the UV sampling interval"},
    };
    for (const auto& c : cases) {
        // Fresh defaults for each case, so exactly one option is out of range and the message can
        // be tied to it.
        DemoOptions options;
        c.spoil(options);
        try {
            DemoRun run(options);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::invalid_argument& error) {
            // rfind from position 0 tests for a prefix, so a case may give just the start of the
            // message.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

#if HALVORIN_DEMO_READ_BACK
TEST(DemoGenerator, ReadsBackThroughTheHostReader) {
    // Declared before the opened file, so it is destroyed after it and the handle here is released
    // before the deletion.
    FileRemover files{{TempFile("demo-readback.mzML")}};
    DemoRun run{DemoOptions{}};
    run.Write(files.paths[0]);
    data::ClearCache();
    auto file = data::OpenDataFile(files.paths[0]);
    ASSERT_EQ(file->Samples().size(), 1u);
    const data::Sample& sample = file->Samples()[0];
    ASSERT_EQ(sample.scans.size(), run.Sample().scans.size());
    ASSERT_EQ(sample.experiments.size(), 2u);
    EXPECT_EQ(sample.experiments[0].scans, run.Sample().experiments[0].scans);
    EXPECT_EQ(sample.experiments[1].msLevel, 2);
    data::Spectrum read, made;
    std::optional<PrecursorIon> precursor;
    for (size_t i = 0; i < sample.scans.size(); ++i) {
        EXPECT_NEAR(sample.scans[i].rtSeconds, run.Sample().scans[i].rtSeconds, 1e-9);
        file->ReadSpectrum(0, i, read);
        run.MakeSpectrum(i, made, precursor);
        // m/z must survive bit for bit, while intensities are compared after rounding to float: a
        // made 0.1 is expected back as about 0.100000001. ASSERT stops at the first difference
        // instead of reporting every point.
        ASSERT_EQ(read.mz, made.mz) << "scan " << i;
        ASSERT_EQ(read.intensity.size(), made.intensity.size());
        for (size_t k = 0; k < made.intensity.size(); ++k)
            ASSERT_EQ(read.intensity[k], double(float(made.intensity[k]))) << "scan " << i << " point " << k;
    }
    ASSERT_EQ(sample.channels.size(), 1u);
    EXPECT_EQ(sample.channels[0].name, "UV 254 nm");
    EXPECT_EQ(sample.channels[0].values, run.Sample().channels[0].values);
    data::ClearCache();
}
#endif

}  // namespace
}  // namespace halvorin::demo
