// The user's XIC request on the shared real files, against XICs recomputed here from the decoded spectra.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "halvorin/xic/XicRequest.h"

namespace halvorin::xic {
namespace {

namespace fs = std::filesystem;

// An empty path stands for a folder that is absent on this machine; REQUIRE_SHARED_DATA tests for
// it.
fs::path SharedData() {
    const fs::path folder(PELMORIX_SHARED_DATA);
    return fs::is_directory(folder) ? folder : fs::path();
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper, and the test would go on without its files. It belongs
// before the first use of Shared().
#define REQUIRE_SHARED_DATA() \
    if (SharedData().empty()) GTEST_SKIP() << "the shared data folder " << PELMORIX_SHARED_DATA << " is absent"

std::string Shared(const char* name) {
    return (SharedData() / name).string();
}

TEST(WindowAround, AmuIsHalfWidthAndPpmScalesWithTheCentre) {
    struct Case {
        double centre;
        MassTolerance tolerance;
        double start, end;
    };
    // For 500 at 10 ppm the half-width is 500 * 10 / 1e6 = 0.005, so the window runs from 499.995
    // to 500.005. 1000 at 5 ppm has the same half-width.
    const Case cases[] = {
        {300, {0.25, ToleranceUnit::Amu}, 299.75, 300.25},
        {500, {10, ToleranceUnit::Ppm}, 500 - 500 * 10 / 1e6, 500 + 500 * 10 / 1e6},
        {1000, {5, ToleranceUnit::Ppm}, 999.995, 1000.005},
    };
    for (const Case& c : cases) {
        const MassWindow w = WindowAround(c.centre, c.tolerance);
        EXPECT_DOUBLE_EQ(w.startMz, c.start) << c.centre;
        EXPECT_DOUBLE_EQ(w.endMz, c.end) << c.centre;
    }
    // The component's window, centre ± massTol / 2, is the same double for a half-width of massTol / 2.
    const double mass = 305.17470932006836, massTol = 0.5;
    const MassWindow w = WindowAround(mass, {massTol / 2, ToleranceUnit::Amu});
    // EXPECT_EQ and not EXPECT_DOUBLE_EQ as above, which would accept a difference of up to 4
    // units in the last place.
    EXPECT_EQ(w.startMz, mass - massTol / 2);
    EXPECT_EQ(w.endMz, mass + massTol / 2);
}

TEST(CheckQuery, RefusesWhatIsNotAPositiveMassOrTolerance) {
    // NaN compares false with everything, so a check written as mass <= 0 would let it through;
    // the row below guards against that.
    const double nan = std::nan("");
    struct Case {
        std::vector<double> masses;
        MassTolerance tolerance;
        const char* message;
    };
    // The message names the offending value, not the first one: {300, -1} reports -1. At 2e6 ppm
    // the half-width is twice the mass, so a window around 300 would start at -300.
    const Case cases[] = {
        {{300, -1}, {0.5, ToleranceUnit::Amu}, "the mass -1 is not a positive number of amu"},
        {{0}, {0.5, ToleranceUnit::Amu}, "the mass 0 is not a positive number of amu"},
        {{nan}, {0.5, ToleranceUnit::Amu}, "the mass nan is not a positive number of amu"},
        {{300}, {0, ToleranceUnit::Amu}, "the tolerance 0 amu is not a positive number"},
        {{300}, {-5, ToleranceUnit::Ppm}, "the tolerance -5 ppm is not a positive number"},
        {{300}, {2e6, ToleranceUnit::Ppm}, "the tolerance 2000000 ppm is a window wider than its mass"},
        {{}, {0.5, ToleranceUnit::Amu}, "no mass given"},
    };
    for (const Case& c : cases) {
        XicQuery query;
        query.files = {"a.mzML"};
        query.massesAmu = c.masses;
        query.tolerance = c.tolerance;
        try {
            CheckQuery(query);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    XicQuery backwards;
    backwards.files = {"a.mzML"};
    backwards.massesAmu = {300};
    backwards.time = TimeRange{5, 4};
    EXPECT_THROW(CheckQuery(backwards), std::invalid_argument);
    // The same query is accepted without a mass and refused once it has one, so the mass alone
    // makes the difference.
    XicQuery wholeScans;
    wholeScans.files = {"a.mzML"};
    wholeScans.wholeScan = true;
    EXPECT_NO_THROW(CheckQuery(wholeScans)) << "the TIC or BPC takes no mass";
    wholeScans.massesAmu = {300};
    EXPECT_THROW(CheckQuery(wholeScans), std::invalid_argument);
}

// Every point of every trace from the spectra: the scans of the first experiment of the level and polarity,
// inside the time range, each window's points summed in ascending m/z or their highest taken.
struct Recomputed {
    // Minutes of the scans kept by the time range. The [scan] index of the other fields counts
    // these, not positions in the file.
    std::vector<double> times;
    std::vector<std::vector<double>> values;  // [mass][scan]
    std::vector<std::vector<size_t>> points;  // [mass][scan]: how many points the window held
    std::vector<std::vector<double>> scale;   // [mass][scan]: the scan's summed intensity, for rounding
};

// Takes only the opening and reading of the file from the library. The choice of experiment, the
// window bounds and the sums are worked out here, so a mistake in the query's own arithmetic
// cannot appear on both sides of the comparison.
Recomputed Recompute(const std::string& path, const XicQuery& query) {
    const auto file = data::OpenDataFile(path);
    const data::Sample& sample = file->Samples().front();
    const data::Experiment* experiment = nullptr;
    // A polarity of 0 matches either sign, and the first match wins even if later experiments fit
    // too.
    for (const data::Experiment& e : sample.experiments)
        if (e.msLevel == query.msLevel && (!query.polarity || e.polarity == query.polarity)) {
            experiment = &e;
            break;
        }
    if (!experiment) throw std::runtime_error("no such experiment in " + path);
    Recomputed r;
    r.values.resize(query.massesAmu.size());
    r.points.resize(query.massesAmu.size());
    r.scale.resize(query.massesAmu.size());
    data::Spectrum spectrum;
    for (size_t position : experiment->scans) {
        // The test compares times for exact equality, so this division has to give the same double
        // as the query's. 750 seconds become 12.5 minutes, inside a range of 12 to 18; both ends
        // of the range are included.
        const double minutes = sample.scans[position].rtSeconds / 60;
        if (query.time && (minutes < query.time->startMinutes || minutes > query.time->endMinutes)) continue;
        r.times.push_back(minutes);
        file->ReadSpectrum(0, position, spectrum);
        // Absolute values, so that negative intensities cannot shrink the scale that bounds the
        // rounding. The total covers the whole spectrum because running sums do, however narrow
        // the window.
        double total = 0;
        for (double y : spectrum.intensity) total += std::abs(y);
        for (size_t m = 0; m < query.massesAmu.size(); ++m) {
            const double centre = query.massesAmu[m];
            // 371.1012 at 10 ppm gives a half-width of about 0.00371, so points from about
            // 371.09749 to 371.10491 count.
            const double half = query.tolerance.unit == ToleranceUnit::Ppm ? centre * query.tolerance.value / 1e6
                                                                           : query.tolerance.value;
            double sum = 0, highest = 0;
            size_t count = 0;
            for (size_t k = 0; k < spectrum.mz.size(); ++k)
                if (spectrum.mz[k] >= centre - half && spectrum.mz[k] <= centre + half) {
                    sum += spectrum.intensity[k];
                    // The first point is taken as it is, not compared with the initial 0, which
                    // would hide a window whose points are all negative. This relies on count
                    // going up afterwards.
                    highest = count == 0 ? spectrum.intensity[k] : std::max(highest, spectrum.intensity[k]);
                    ++count;
                }
            // A window without points still adds a 0, which keeps each row as long as times.
            r.values[m].push_back(query.aggregation == Aggregation::Max ? highest : sum);
            r.points[m].push_back(count);
            r.scale[m].push_back(total);
        }
    }
    return r;
}

struct SharedCase {
    const char* file;
    std::vector<double> masses;
    MassTolerance tolerance;
    Aggregation aggregation;
    char polarity = 0;
    std::optional<TimeRange> time = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SharedCase; without it a failing case would be printed as raw bytes.
void PrintTo(const SharedCase& c, std::ostream* os) {
    *os << c.file << (c.aggregation == Aggregation::Max ? " max" : " sum")
        << (c.tolerance.unit == ToleranceUnit::Ppm ? " ppm" : " amu");
}

class XicOnSharedFiles : public testing::TestWithParam<SharedCase> {};

TEST_P(XicOnSharedFiles, EveryPointEqualsTheSpectraRecomputed) {
    REQUIRE_SHARED_DATA();
    const SharedCase& c = GetParam();
    XicQuery query;
    query.files = {Shared(c.file)};
    query.massesAmu = c.masses;
    query.tolerance = c.tolerance;
    query.aggregation = c.aggregation;
    query.polarity = c.polarity;
    query.time = c.time;
    const XicAnswer answer = RunXicQuery(query);
    ASSERT_EQ(answer.files.size(), 1u);
    const FileXics& got = answer.files[0];
    // Checked before the traces, so that a file that failed shows its message instead of a
    // puzzling trace count.
    ASSERT_EQ(got.error, "");
    const Recomputed expected = Recompute(query.files[0], query);
    ASSERT_EQ(got.traces.size(), c.masses.size());
    // With no scans expected, the loops below would compare nothing.
    ASSERT_FALSE(expected.times.empty());
    size_t nonZero = 0;
    for (size_t m = 0; m < c.masses.size(); ++m) {
        const XicTrace& trace = got.traces[m];
        EXPECT_EQ(trace.massAmu, c.masses[m]);
        // An ASSERT, because the loop below indexes both sides by the same scan number.
        ASSERT_EQ(*trace.timesMinutes, expected.times);
        ASSERT_EQ(trace.intensities->size(), expected.times.size());
        for (size_t s = 0; s < expected.times.size(); ++s) {
            // The tolerance for wide sums follows the scan's total: with a total of 1e8, the two
            // may differ by 1e-5.
            const double want = expected.values[m][s], have = (*trace.intensities)[s];
            nonZero += want != 0;
            // The highest point, and a sum of few points, are the same double; a wide window's sum is the
            // difference of two running sums of the spectrum, equal up to the rounding of those.
            if (c.aggregation == Aggregation::Max || expected.points[m][s] <= 32)
                EXPECT_EQ(have, want) << "mass " << c.masses[m] << " scan " << s;
            else
                EXPECT_NEAR(have, want, 1e-13 * expected.scale[m][s]) << "mass " << c.masses[m] << " scan " << s;
        }
    }
    // Zeros matching zeros would prove little. The count runs over all masses but is held against
    // the scans alone: with 2 masses and 100 scans, more than 25 of the 200 points must be
    // non-zero.
    EXPECT_GT(nonZero, expected.times.size() / 4) << "the masses should be present in most scans";
}

INSTANTIATE_TEST_SUITE_P(
    Files, XicOnSharedFiles,
    testing::Values(
        // Centroid Orbitrap data, narrow ppm windows, and a time range.
        SharedCase{"orbitrap_300-600mz.mzML",
                   {371.1012, 445.12, 429.0887},
                   {10, ToleranceUnit::Ppm},
                   Aggregation::Sum,
                   0,
                   TimeRange{12, 18}},
        SharedCase{"orbitrap_300-600mz.mzML", {371.1012, 445.12}, {10, ToleranceUnit::Ppm}, Aggregation::Max},
        // Profile spectra, amu windows wide enough for the running sums.
        SharedCase{"small.mzML", {810.4155, 811.0909}, {0.25, ToleranceUnit::Amu}, Aggregation::Sum},
        SharedCase{"small.mzML", {810.4155, 811.0909}, {0.25, ToleranceUnit::Amu}, Aggregation::Max},
        // Numpress m/z, the negative scans of a polarity-switching run; mzXML.
        SharedCase{"pol_switch_a.mzML", {167.013, 208.9345}, {20, ToleranceUnit::Ppm}, Aggregation::Sum, '-'},
        SharedCase{"DOM_b.mzXML", {305.1747, 322.2013}, {0.01, ToleranceUnit::Amu}, Aggregation::Max}));

TEST(XicRequest, ManyFilesInOneRequestEqualOneRequestPerFile) {
    REQUIRE_SHARED_DATA();
    XicQuery all;
    all.files = {Shared("orbitrap_300-600mz.mzML"), Shared("DOM_b.mzXML"), Shared("small.mzML"),
                 Shared("171103_PMA_TK_QC_04-4to5min.mzML"), Shared("GNPSExport_mzml1.mzML")};
    all.massesAmu = {305.1747, 371.1012, 810.4155, 316.2271};
    all.tolerance = {15, ToleranceUnit::Ppm};
    all.threads = 3;  // fewer threads than files: several files per worker
    std::vector<std::string> finished;
    XicCallbacks callbacks;
    // With several workers the files need not finish in the order of the request, so only the
    // number of names is checked.
    callbacks.fileDone = [&](const FileXics& f) { finished.push_back(f.file); };
    const XicAnswer together = RunXicQuery(all, callbacks);
    ASSERT_EQ(together.files.size(), all.files.size());
    EXPECT_EQ(finished.size(), all.files.size());
    for (size_t f = 0; f < all.files.size(); ++f) {
        XicQuery one = all;
        one.files = {all.files[f]};
        // A different thread setting from the joint run, so the exact equality below also shows
        // that the result does not depend on it.
        one.threads = 0;
        const XicAnswer alone = RunXicQuery(one);
        const FileXics &a = together.files[f], &b = alone.files[0];
        EXPECT_EQ(a.file, all.files[f]);
        ASSERT_EQ(a.error, "");
        ASSERT_EQ(a.traces.size(), b.traces.size());
        for (size_t m = 0; m < a.traces.size(); ++m) {
            EXPECT_EQ(*a.traces[m].timesMinutes, *b.traces[m].timesMinutes);
            EXPECT_EQ(*a.traces[m].intensities, *b.traces[m].intensities) << all.files[f] << " mass " << m;
        }
    }
}

TEST(XicRequest, AFileThatFailsSaysWhyAndTheOthersFinish) {
    REQUIRE_SHARED_DATA();
    const fs::path missing = fs::temp_directory_path() / "halvorin-no-such-file.mzML";
    XicQuery query;
    query.files = {missing.string(), Shared("orbitrap_300-600mz.mzML"), Shared("pol_switch_a.mzML")};
    query.massesAmu = {371.1012};
    query.polarity = '-';  // the Orbitrap run has positive scans only
    const XicAnswer answer = RunXicQuery(query);
    // A file that fails keeps its place in the answer, so the indexes below follow the request's
    // order.
    ASSERT_EQ(answer.files.size(), 3u);
    EXPECT_NE(answer.files[0].error.find(missing.string()), std::string::npos) << answer.files[0].error;
    EXPECT_TRUE(answer.files[0].traces.empty());
    EXPECT_EQ(answer.files[1].error, "orbitrap_300-600mz.mzML has no MS1 - scans (it has MS1 +)");
    EXPECT_EQ(answer.files[2].error, "");
    EXPECT_EQ(answer.files[2].experimentName, "MS1 -");
    ASSERT_EQ(answer.files[2].traces.size(), 1u);
    EXPECT_FALSE(answer.files[2].traces[0].intensities->empty());
    // Failed files do not count as a stop.
    EXPECT_FALSE(answer.stopped);
}

TEST(XicRequest, AStopEndsThePassesAndLeavesNoTrace) {
    REQUIRE_SHARED_DATA();
    std::stop_source stop;
    // Requested before the query starts, so the outcome does not hang on how fast the files are
    // read.
    stop.request_stop();
    XicQuery query;
    query.files = {Shared("orbitrap_300-600mz.mzML"), Shared("small.mzML")};
    query.massesAmu = {371.1012};
    XicCallbacks callbacks;
    callbacks.stop = stop.get_token();
    const XicAnswer answer = RunXicQuery(query, callbacks);
    EXPECT_TRUE(answer.stopped);
    for (const FileXics& f : answer.files) EXPECT_TRUE(f.traces.empty()) << f.file;
}

}  // namespace
}  // namespace halvorin::xic
