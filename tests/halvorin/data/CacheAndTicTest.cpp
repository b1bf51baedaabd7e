// The open-file cache, in-memory files, and the TIC helper against a brute-force sum.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>

#include "halvorin/data/DataFile.h"
#include "halvorin/data/MappedFile.h"
#include "halvorin/data/Tic.h"
#include "tests/halvorin/data/TestFiles.h"

namespace halvorin::data {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() / ("halvorin-data-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

class Cache : public ::testing::Test {
protected:
    void SetUp() override { ClearCache(); }
    void TearDown() override { ClearCache(); }
};

TEST_F(Cache, SharesOneOpenFileAndReopensAChangedOne) {
    TempDir dir;
    std::string path = dir.File("run.mzML");
    fs::copy_file(testing::Fixture("features.mzML"), path);
    auto first = OpenDataFile(path);
    EXPECT_EQ(OpenDataFile(path), first);
    EXPECT_EQ(OpenDataFile(dir.File("./run.mzML")), first);  // same file, other spelling
    // Replaced on disk by another file: the next open reads the new content.
    fs::remove(path);
    fs::copy_file(testing::Fixture("encodings.mzML"), path);
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    auto second = OpenDataFile(path);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->Samples()[0].scans.size(), 10u);
    EXPECT_EQ(first->Samples()[0].scans.size(), 5u);  // the old one stays valid for its holders
}

InMemorySample MakeSample(size_t scans) {
    InMemorySample s;
    s.sample.name = "memory";
    s.sample.experiments.resize(2);
    s.sample.experiments[1].msLevel = 2;
    for (size_t i = 0; i < scans; ++i) {
        ScanInfo scan;
        scan.rtSeconds = 10.0 * static_cast<double>(i);
        scan.experiment = i % 3 == 2 ? 2 : 1;
        s.sample.scans.push_back(scan);
        Spectrum spectrum;
        for (size_t k = 0; k < 5 + i % 7; ++k) {
            spectrum.mz.push_back(1000.0 - 10.0 * static_cast<double>(k));  // descending: must be sorted
            spectrum.intensity.push_back(static_cast<double>((i * 31 + k * 17) % 101));
        }
        s.spectra.push_back(spectrum);
    }
    return s;
}

// Rewritten in place by another program (truncated, not replaced) while open: a read past the new end would
// stop the program with SIGBUS. It fails instead, saying why, and so does every later read of the open file,
// whose bytes can no longer be trusted; opening it again reads what is there now.
TEST_F(Cache, AFileCutShortWhileOpenFailsItsReadsInsteadOfStoppingTheProgram) {
    TempDir dir;
    const std::string path = dir.File("cut.mzML");
    fs::copy_file(testing::Fixture("encodings.mzML"), path);
    const auto file = OpenDataFile(path);
    const std::vector<ScanInfo>& scans = file->Samples()[0].scans;
    ASSERT_GE(scans.size(), 8u);
    const size_t early = 0, late = scans.size() - 1;
    ASSERT_LT(scans[early].offset, 4096u);
    ASSERT_GT(scans[late].offset, 3 * 4096u);
    Spectrum spectrum;
    file->ReadSpectrum(0, early, spectrum);
    const std::vector<double> earlyMz = spectrum.mz;

    fs::resize_file(path, 2 * 4096);
    auto expectCut = [&](size_t position) {
        try {
            file->ReadSpectrum(0, position, spectrum);
            ADD_FAILURE() << "no error reading scan " << position << " of the cut file";
        } catch (const DataError& e) {
            EXPECT_EQ(e.Fault().reason, MappedFile::CutShortReason);
            EXPECT_EQ(e.Fault().file, path);
            EXPECT_EQ(e.Fault().id, scans[position].id);
        }
    };
    expectCut(late);
    expectCut(early);
    EXPECT_THROW(file->IntensitySum(0, early, spectrum), DataError);

    fs::copy_file(testing::Fixture("encodings.mzML"), path, fs::copy_options::overwrite_existing);
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    const auto again = OpenDataFile(path);
    ASSERT_NE(again, file);
    again->ReadSpectrum(0, early, spectrum);
    EXPECT_EQ(spectrum.mz, earlyMz);
}

TEST_F(Cache, InMemoryFilesAreServedByPathAndChecked) {
    std::vector<InMemorySample> samples{MakeSample(9)};
    auto file = MakeInMemoryFile("/nowhere/memory.mzML", samples);
    AddToCache(file);
    EXPECT_EQ(OpenDataFile("/nowhere/memory.mzML"), file);
    const Sample& s = file->Samples()[0];
    EXPECT_EQ(s.experiments[0].scans, (std::vector<size_t>{0, 1, 3, 4, 6, 7}));
    EXPECT_EQ(s.experiments[1].Description(), "MS2, 3 scans");
    Spectrum spectrum;
    file->ReadSpectrum(0, 0, spectrum);
    EXPECT_TRUE(std::is_sorted(spectrum.mz.begin(), spectrum.mz.end()));
    EXPECT_DATA_ERROR(file->ReadSpectrum(0, 9, spectrum), "memory.mzML", "no scan 9");

    samples[0].sample.scans[4].experiment = 3;
    EXPECT_DATA_ERROR(MakeInMemoryFile("bad.mzML", samples), "bad.mzML", "scan 4 names experiment 3 of 2");
    samples = {MakeSample(3)};
    samples[0].spectra[1].intensity.pop_back();
    EXPECT_DATA_ERROR(MakeInMemoryFile("bad.mzML", samples), "bad.mzML", "scan 1 has 6 m/z values but 5 intensities");
}

// The summed TIC (parallel) against a plain loop, on a file without a matching stored TIC.
TEST(Tic, ParallelSumEqualsBruteForceAndIsCached) {
    std::shared_ptr<const DataFile> file = MakeInMemoryFile("tic.mzML", {MakeSample(1000)});
    for (int32_t experiment : {-1, 1, 2}) {
        SCOPED_TRACE(experiment);
        Chromatogram tic = TotalIonChromatogram(*file, 0, experiment);
        const Sample& s = file->Samples()[0];
        std::vector<double> times, sums;
        Spectrum spectrum;
        for (size_t p = 0; p < s.scans.size(); ++p) {
            if (experiment != -1 && s.scans[p].experiment != experiment) continue;
            file->ReadSpectrum(0, p, spectrum);
            times.push_back(s.scans[p].rtSeconds / 60);
            double sum = 0;
            for (double v : spectrum.intensity) sum += v;
            sums.push_back(sum);
        }
        EXPECT_EQ(tic.timesMinutes, times);
        EXPECT_EQ(tic.intensities, sums);
        EXPECT_EQ(file->Derived().tics.count({0, experiment}), 1u);
    }
}

// Sums handed in by a pass that decoded the spectra are the TIC's; only the scans it had no sum for are
// decoded, and a hand-in that does not fit, or comes too late, changes nothing.
TEST(Tic, TakesHandedInSumsAndDecodesOnlyTheScansWithout) {
    std::shared_ptr<const DataFile> file = MakeInMemoryFile("lazy.mzML", {MakeSample(40)});
    const Chromatogram swept = SumTotalIonChromatogram(*file, 0, file->Samples()[0].experiments[0].scans, 1);
    const std::shared_ptr<const LazyTic> tic = TicOf(*file, 0, 1);
    EXPECT_EQ(TicOf(*file, 0, 1), tic);
    EXPECT_EQ(*tic->Times(), swept.timesMinutes);
    EXPECT_EQ(WantedTic(*file, 0, 1), tic);
    EXPECT_EQ(WantedTic(*file, 0, 2), nullptr);  // never made
    std::vector<double> handed(swept.intensities.size());
    for (size_t i = 0; i < handed.size(); ++i) handed[i] = -1.0 - static_cast<double>(i);  // unlike any real sum
    tic->Supply({1, 2}, {});
    tic->Supply(handed, {handed.size()});
    EXPECT_TRUE(tic->Wanted()) << "a hand-in that does not fit the scans was taken";
    tic->Supply(handed, {3, 5});
    EXPECT_EQ(WantedTic(*file, 0, 1), nullptr);
    tic->Supply(swept.intensities, {});
    std::vector<double> expected = handed;
    expected[3] = swept.intensities[3];
    expected[5] = swept.intensities[5];
    EXPECT_EQ(*tic->Intensities(*file), expected);
    EXPECT_EQ(tic->Intensities(*file), tic->Intensities(*file));  // one array
}

// Scans 40 and 200 are damaged; the scans before 40 are slow to read, so a worker meets 200 first.
class TwoDamagedScans : public DataFile {
public:
    TwoDamagedScans() {
        Sample s;
        s.experiments.resize(1);
        for (size_t i = 0; i < 400; ++i) {
            s.scans.push_back({static_cast<double>(i), 1, i, "scan=" + std::to_string(i)});
            s.experiments[0].scans.push_back(i);
        }
        samples_.push_back(std::move(s));
    }
    const std::string& Path() const override { return path_; }
    std::string Name() const override { return path_; }
    const std::vector<Sample>& Samples() const override { return samples_; }
    void ReadSpectrum(size_t, size_t position, Spectrum& out) const override {
        if (position < 40) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (position == 40 || position == 200)
            throw DataError(path_, "scan=" + std::to_string(position) + " is damaged");
        out.mz.assign({100});
        out.intensity.assign({1});
    }

private:
    std::string path_ = "damaged.mzML";
    std::vector<Sample> samples_;
};

TEST(Tic, ASweepReportsTheFirstDamagedScanWhateverTheTiming) {
    const TwoDamagedScans file;
    EXPECT_DATA_ERROR(SumTotalIonChromatogram(file, 0, file.Samples()[0].experiments[0].scans, 8), "scan=40",
                      "is damaged");
}

TEST(Tic, RealFileStoredTicIsUsedOnlyWhenItMatches) {
    std::string small = testing::SharedFile("small.mzML"), orbitrap = testing::SharedFile("orbitrap_300-600mz.mzML");
    if (!fs::exists(small) || !fs::exists(orbitrap)) GTEST_SKIP() << "shared data files not found";
    ClearCache();
    auto f = OpenDataFile(small);  // stored TIC of all 48 scans
    EXPECT_EQ(TotalIonChromatogram(*f, 0, -1).intensities, f->Samples()[0].storedTic->intensities);
    auto g = OpenDataFile(orbitrap);  // stored TIC of 1201 points for 209 scans: summed instead
    Chromatogram tic = TotalIonChromatogram(*g, 0, 1);
    EXPECT_EQ(tic.intensities, SumTotalIonChromatogram(*g, 0, g->Samples()[0].experiments[0].scans, 1).intensities);
    EXPECT_EQ(tic.timesMinutes.size(), 209u);
    ClearCache();
}

// The TIC decodes intensity arrays alone: its sums must equal those of the full spectra bit for bit, on
// every file at hand.
TEST(Tic, IntensityOnlySumsEqualTheFullSpectraOnEveryFile) {
    std::vector<std::string> paths;
    for (const char* name : {"encodings.mzML", "encodings.mzML.gz", "encodings.mzXML", "features.mzML",
                             "wrong_lengths.mzML", "bad_base64.mzML"})
        paths.push_back(testing::Fixture(name));
    const fs::path shared(PELMORIX_SHARED_DATA);
    if (fs::exists(shared))
        for (const auto& entry : fs::directory_iterator(shared))
            if (entry.path().extension() != ".md") paths.push_back(entry.path().string());
    size_t compared = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::shared_ptr<const DataFile> file;
        try {
            file = OpenDataFile(path);
        } catch (const DataError&) {
            continue;  // files that do not open are the readers' tests
        }
        Spectrum full, scratch;
        for (size_t p = 0; p < file->Samples()[0].scans.size(); ++p) {
            bool fullRead = true;
            try {
                file->ReadSpectrum(0, p, full);
            } catch (const DataError&) {
                fullRead = false;
            }
            if (!fullRead) continue;  // damage the readers' tests cover; the TIC may meet it or not
            const double sum = std::accumulate(full.intensity.begin(), full.intensity.end(), 0.0);
            EXPECT_EQ(file->IntensitySum(0, p, scratch), sum) << "scan " << p;
            ++compared;
        }
    }
    EXPECT_GT(compared, 0u);
    ClearCache();
}

}  // namespace
}  // namespace halvorin::data
