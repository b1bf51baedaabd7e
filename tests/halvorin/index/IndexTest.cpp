// The XIC index: every window served from it equals decoding the file bit for bit, and every way an index
// can stop matching its file is detected, said once, and leaves decoding to do the work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "halvorin/index/IndexBuild.h"
#include "halvorin/index/IndexCache.h"
#include "halvorin/index/IndexReader.h"
#include "halvorin/xic/IndexNotices.h"
#include "halvorin/xic/IndexedExtraction.h"

namespace halvorin::index {
namespace {

namespace fs = std::filesystem;
using xic::ExtractionRequest;
using xic::ExtractionResult;
using xic::MassWindow;

const auto KeepGoing = [](size_t, size_t) { return true; };

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A run of random spectra: two experiments, spectra from empty to dense (so that wide windows take the
// engine's running sums), intensities whose sums round, one spectrum stored out of order.
std::vector<data::InMemorySample> RandomRun(uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> mass(99.5, 420);
    std::lognormal_distribution<double> intensity(6, 2);
    data::InMemorySample run;
    run.sample.experiments.resize(2);
    run.sample.experiments[1].number = 2;
    run.sample.experiments[1].msLevel = 2;
    for (size_t s = 0; s < 90; ++s) {
        data::ScanInfo scan;
        scan.rtSeconds = 0.37 * double(s);
        scan.experiment = s % 3 == 2 ? 2 : 1;
        run.sample.experiments[size_t(scan.experiment - 1)].scans.push_back(s);
        run.sample.scans.push_back(scan);
        data::Spectrum spectrum;
        const size_t points = s % 17 == 0 ? 0 : s % 5 == 0 ? 3000 : 200 + random() % 600;
        for (size_t k = 0; k < points; ++k) spectrum.mz.push_back(mass(random));
        std::sort(spectrum.mz.begin(), spectrum.mz.end());
        if (points > 10) spectrum.mz[5] = spectrum.mz[4];  // equal masses, as profile data has
        if (points > 10) spectrum.mz[7] = 200.0;           // on a tile boundary
        for (size_t k = 0; k < points; ++k)
            spectrum.intensity.push_back(s % 2 ? intensity(random) : float(intensity(random)));
        spectrum.storedUnsorted = s == 4;
        run.spectra.push_back(std::move(spectrum));
    }
    return {run};
}

std::vector<MassWindow> Windows() {
    constexpr double Inf = std::numeric_limits<double>::infinity();
    std::vector<MassWindow> windows{{-Inf, Inf}, {200, 200},     {199.9, 200.1}, {101, 100}, {0, 99},
                                    {420, 1e9},  {250, 250.005}, {100, 400},     {-Inf, 150}};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> start(99, 421), width(0, 4);
    for (int i = 0; i < 200; ++i) {
        const double lo = start(random);
        windows.push_back({lo, lo + (i % 3 ? 10e-6 * lo : width(random))});
    }
    return windows;
}

void ExpectSameBits(const ExtractionResult& decoded, const ExtractionResult& served) {
    ASSERT_EQ(decoded.intensities.size(), served.intensities.size());
    for (size_t w = 0; w < decoded.intensities.size(); ++w) {
        ASSERT_EQ(decoded.intensities[w].size(), served.intensities[w].size());
        ASSERT_EQ(0, std::memcmp(decoded.intensities[w].data(), served.intensities[w].data(),
                                 decoded.intensities[w].size() * sizeof(double)))
            << "window " << w;
    }
    EXPECT_EQ(decoded.timesMinutes, served.timesMinutes);
    ASSERT_EQ(decoded.scanSums.size(), served.scanSums.size());
    EXPECT_EQ(0,
              std::memcmp(decoded.scanSums.data(), served.scanSums.data(), decoded.scanSums.size() * sizeof(double)));
    EXPECT_EQ(decoded.unsortedScans, served.unsortedScans);
}

class IndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("halvorin-index-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ::setenv("HALVORIN_INDEX_CACHE", (folder_ / "cache").c_str(), 1);
        ::unsetenv("HALVORIN_INDEX_CACHE_LIMIT");
        xic::TakeIndexNotices();
        // The index checks the file on disk; the spectra come from memory.
        dataPath_ = (folder_ / "run.mzML").string();
        WriteBytes(dataPath_, std::string(200000, 'x') + "<fileChecksum>1234</fileChecksum>");
        file_ = data::MakeInMemoryFile(dataPath_, RandomRun(42));
    }
    void TearDown() override {
        ::unsetenv("HALVORIN_INDEX_CACHE");
        fs::remove_all(folder_);
    }

    // The whole file indexed, in small batches so that each tile has several blocks.
    void Build() {
        IndexBuild build(*file_, Placement::Cache);
        for (size_t s = file_->Samples()[0].scans.size(); s-- > 0;) {  // any order will do
            data::Spectrum spectrum;
            file_->ReadSpectrum(0, s, spectrum);
            build.Writer().Add(0, s, spectrum);
        }
        indexPath_ = build.Publish();
    }
    ExtractionRequest Request(int32_t experiment, unsigned threads = 2) const {
        ExtractionRequest request;
        request.file = file_.get();
        request.scanPositions = file_->Samples()[0].experiments[size_t(experiment - 1)].scans;
        request.windows = Windows();
        request.threads = threads;
        request.sumScans = true;
        return request;
    }
    // The pass served from the index, or nullopt with the notices it left.
    std::optional<ExtractionResult> Served(std::vector<std::string>* notices = nullptr) const {
        auto served = xic::ExtractFromIndex(Request(1), KeepGoing);
        const std::vector<std::string> said = xic::TakeIndexNotices();
        if (notices) *notices = said;
        return served;
    }

    fs::path folder_;
    std::string dataPath_;
    std::string indexPath_;
    std::shared_ptr<data::DataFile> file_;
};

TEST_F(IndexTest, ServesEveryWindowBitForBitAsDecodingDoes) {
    Build();
    for (const xic::Aggregation aggregation : {xic::Aggregation::Sum, xic::Aggregation::Max})
        for (int32_t experiment : {1, 2})
            for (unsigned threads : {1u, 3u}) {
                ExtractionRequest request = Request(experiment, threads);
                request.aggregation = aggregation;
                const auto served = xic::ExtractFromIndex(request, KeepGoing);
                ASSERT_TRUE(served) << "experiment " << experiment;
                SCOPED_TRACE(aggregation == xic::Aggregation::Max ? "max" : "sum");
                ExpectSameBits(xic::Extract(request, KeepGoing), *served);
            }
    EXPECT_TRUE(xic::TakeIndexNotices().empty());
}

// A window's highest point from the index is the one decoding takes, not the window's sum: of equal ones the
// first, as std::max_element keeps it, which only the bits of -0 and 0 tell apart.
TEST_F(IndexTest, AWindowsHighestPointIsTheFirstOfEqualOnesAsDecodingTakesIt) {
    data::InMemorySample run;
    run.sample.experiments.resize(1);
    for (size_t s = 0; s < 3; ++s) {
        data::ScanInfo scan;
        scan.rtSeconds = double(s);
        run.sample.experiments[0].scans.push_back(s);
        run.sample.scans.push_back(scan);
        data::Spectrum spectrum;
        for (size_t k = 0; k < 4000; ++k) {
            spectrum.mz.push_back(100 + 0.08 * double(k));
            spectrum.intensity.push_back(double((k * 37 + s) % 1000));
        }
        spectrum.intensity[0] = s == 1 ? -0.0 : spectrum.intensity[0];
        spectrum.intensity[1] = s == 1 ? 0.0 : spectrum.intensity[1];
        run.spectra.push_back(std::move(spectrum));
    }
    file_ = data::MakeInMemoryFile(dataPath_, {run});
    Build();
    ExtractionRequest request = Request(1);
    request.windows = {{100, 100.1}, {100, 420}, {0, 1e9}, {150, 150.01}};
    request.aggregation = xic::Aggregation::Max;
    const auto served = xic::ExtractFromIndex(request, KeepGoing);
    ASSERT_TRUE(served);
    ExpectSameBits(xic::Extract(request, KeepGoing), *served);
    EXPECT_TRUE(std::signbit(served->intensities[0][1])) << "the first of two equal highest points";
    EXPECT_EQ(served->intensities[2][0], 999.0);
}

TEST_F(IndexTest, NoIndexMeansDecodingWithoutANotice) {
    std::vector<std::string> notices;
    EXPECT_FALSE(Served(&notices));
    EXPECT_TRUE(notices.empty());
}

TEST_F(IndexTest, EachChangeToTheFileOrTheIndexIsDetectedAndSaidOnce) {
    struct Case {
        const char* name;
        std::function<void(const std::string& data, const std::string& index)> change;
        const char* said;
    };
    auto keepTime = [](const std::string& path, const std::function<void()>& change) {
        struct stat before {};
        ::stat(path.c_str(), &before);
        change();
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    auto overwrite = [](const std::string& path, uint64_t at, char byte) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.put(byte);
    };
    const std::vector<Case> cases{
        {"touched",
         [](const std::string& data, const std::string&) {
             const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 1}};
             ::utimensat(AT_FDCWD, data.c_str(), later, 0);
         },
         "was modified after its index was built"},
        {"rewritten in place, same size and time",
         [&](const std::string& data, const std::string&) {
             keepTime(data, [&] { overwrite(data, fs::file_size(data) - 20, '9'); });
         },
         "was rewritten after its index was built"},
        {"truncated", [](const std::string& data, const std::string&) { fs::resize_file(data, 1000); }, "changed size"},
        {"replaced",
         [](const std::string& data, const std::string&) {
             fs::copy_file(data, data + ".new");
             fs::rename(data + ".new", data);
         },
         "was replaced by another file"},
        {"damaged tile",
         [&](const std::string&, const std::string& index) { overwrite(index, sizeof(Header) + 40, '\x5a'); },
         "a block of the index is damaged"},
        {"damaged header", [&](const std::string&, const std::string& index) { overwrite(index, 20, '\x01'); },
         "the index's header is damaged"},
        {"damaged directory",
         [&](const std::string&, const std::string& index) { overwrite(index, fs::file_size(index) - 3, '\x01'); },
         "the index's directory is damaged"},
        {"index cut short",
         [](const std::string&, const std::string& index) { fs::resize_file(index, fs::file_size(index) / 2); },
         "cut short"},
        {"writable by others",
         [](const std::string&, const std::string& index) { fs::permissions(index, fs::perms::all); },
         "others may write it"},
        {"not an index", [](const std::string&, const std::string& index) { WriteBytes(index, std::string(500, '<')); },
         "not an XIC index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_ / "cache");
        WriteBytes(dataPath_, std::string(200000, 'x') + "<fileChecksum>1234</fileChecksum>");
        Build();
        ASSERT_TRUE(Served());
        c.change(dataPath_, indexPath_);
        std::vector<std::string> notices;
        EXPECT_FALSE(Served(&notices));
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(c.said), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find("decoding the file instead"), std::string::npos) << notices[0];
        EXPECT_FALSE(Served(&notices));
        EXPECT_TRUE(notices.empty()) << "said again: " << notices[0];
    }
}

TEST_F(IndexTest, AScanTableThatIsNotTheFilesIsNotServed) {
    Build();
    // Another file of the same path and bytes on disk, read with other scans: the index is not its own.
    auto other = RandomRun(43);
    other[0].sample.scans.pop_back();
    other[0].spectra.pop_back();
    other[0].sample.experiments[1].scans.pop_back();
    file_ = data::MakeInMemoryFile(dataPath_, other);
    std::vector<std::string> notices;
    EXPECT_FALSE(Served(&notices));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("does not hold the file's scans"), std::string::npos);
}

TEST_F(IndexTest, TwoBuildersNeverBothWriteAndNothingHalfIsPublished) {
    IndexBuild first(*file_, Placement::Cache);
    EXPECT_THROW(IndexBuild second(*file_, Placement::Cache), IndexBusy);
    // The first has not published: there is no index yet, only its temporary file.
    EXPECT_FALSE(fs::exists(IndexPathFor(dataPath_, Placement::Cache)));
    EXPECT_FALSE(Served());
}

TEST_F(IndexTest, AnUnfinishedOrRefusedBuildPublishesNothing) {
    {
        IndexBuild build(*file_, Placement::Cache);
        data::Spectrum spectrum;
        file_->ReadSpectrum(0, 0, spectrum);
        build.Writer().Add(0, 0, spectrum);
        EXPECT_THROW(
            {
                try {
                    build.Publish();
                } catch (const IndexError& e) {
                    EXPECT_NE(std::string(e.what()).find("was never given"), std::string::npos) << e.what();
                    throw;
                }
            },
            IndexError);
    }
    {
        IndexBuild build(*file_, Placement::Cache);
        data::Spectrum bad{{100, std::nan(""), 300}, {1, 2, 3}};
        build.Writer().Add(0, 0, bad);
        EXPECT_NE(build.Writer().Failure().find("m/z the index cannot order"), std::string::npos);
        EXPECT_THROW(build.Publish(), IndexError);
    }
    {
        IndexBuild build(*file_, Placement::Cache);
        for (size_t s = 0; s < file_->Samples()[0].scans.size(); ++s) {
            data::Spectrum spectrum;
            file_->ReadSpectrum(0, s, spectrum);
            build.Writer().Add(0, s, spectrum);
        }
        WriteBytes(dataPath_, "changed while it was indexed");
        EXPECT_THROW(build.Publish(), IndexError);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "cache"), fs::directory_iterator()), 1)
        << "only the lock file is left";
}

TEST_F(IndexTest, AFullDiskFailsTheBuildAndLeavesNoIndex) {
    // A file size limit stands in for a full disk: the writes fail the same way, in a child process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            Build();
        } catch (const IndexError& e) {
            const bool saysWhy = std::string(e.what()).find("File too large") != std::string::npos;
            std::_Exit(saysWhy && !fs::exists(IndexPathFor(dataPath_, Placement::Cache)) &&
                               !fs::exists(IndexPathFor(dataPath_, Placement::Cache) + ".tmp")
                           ? 0
                           : 2);
        }
        std::_Exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_FALSE(Served());
}

TEST_F(IndexTest, ACacheFolderThatCannotBeMadeSaysWhy) {
    WriteBytes(folder_ / "plain-file", "");
    ::setenv("HALVORIN_INDEX_CACHE", (folder_ / "plain-file" / "cache").c_str(), 1);
    try {
        IndexBuild build(*file_, Placement::Cache);
        FAIL() << "built in a folder that cannot exist";
    } catch (const IndexError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot make the index folder"), std::string::npos) << e.what();
    }
    std::string why;
    EXPECT_FALSE(xic::RunIndexBuild::Start(dataPath_, false, why));
}

TEST_F(IndexTest, EvictionRemovesTheLeastRecentlyUsedBeyondTheLimit) {
    const fs::path cache = folder_ / "cache";
    fs::create_directories(cache);
    for (int i = 0; i < 5; ++i) {
        const fs::path path = cache / (std::to_string(i) + ".hxi");
        WriteBytes(path, std::string(1000, 'i'));
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
    }
    WriteBytes(cache / "3.hxi.lock", "");
    // The oldest is kept when it is the one just built; the next oldest go until 2000 bytes remain.
    Evict(cache.string(), 2000, (cache / "0.hxi").string());
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(cache)) left.push_back(item.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"0.hxi", "3.hxi.lock", "4.hxi"}));

    ::setenv("HALVORIN_INDEX_CACHE_LIMIT", "3K", 1);
    EXPECT_EQ(CacheLimit(cache.string()), 3072u);
    ::setenv("HALVORIN_INDEX_CACHE_LIMIT", "3 MB", 1);
    EXPECT_THROW(CacheLimit(cache.string()), std::invalid_argument);
}

TEST_F(IndexTest, RunIndexBuildTakesWhatThePassDecodedAndDecodesTheRest) {
    data::AddToCache(file_);
    std::string why;
    auto build = xic::RunIndexBuild::Start(dataPath_, true, why);
    ASSERT_TRUE(build) << why;
    ExtractionRequest request = Request(1);
    request.decoded = xic::IndexFeedFor(*file_);
    ASSERT_TRUE(request.decoded);
    const ExtractionResult decoded = xic::Extract(request, KeepGoing);
    const std::string path = build->Finish(2, [] { return true; });
    EXPECT_EQ(path, dataPath_ + ".hxi");
    EXPECT_FALSE(xic::IndexFeedFor(*file_));
    const auto served = xic::ExtractFromIndex(Request(1), KeepGoing);
    ASSERT_TRUE(served);
    ExpectSameBits(decoded, *served);
    EXPECT_FALSE(xic::RunIndexBuild::Start(dataPath_, true, why));
    EXPECT_NE(why.find("is up to date"), std::string::npos) << why;
    data::ClearCache();
}

// The shared real files, each indexed whole and asked for every kind of window in every experiment.
TEST(IndexOnRealFiles, EveryExperimentServedBitForBit) {
    const fs::path shared = PELMORIX_SHARED_DATA;
    if (!fs::is_directory(shared)) GTEST_SKIP() << "no shared data folder " << shared;
    const fs::path cache = fs::temp_directory_path() / ("halvorin-index-real-" + std::to_string(::getpid()));
    ::setenv("HALVORIN_INDEX_CACHE", cache.c_str(), 1);
    for (const auto& item : fs::directory_iterator(shared)) {
        const std::string name = item.path().filename().string();
        if (name.find(".mz") == std::string::npos) continue;
        SCOPED_TRACE(name);
        const auto file = data::OpenDataFile(item.path().string());
        BuildIndex(*file, Placement::Cache, 3, KeepGoing);
        for (size_t e = 0; e < file->Samples()[0].experiments.size(); ++e) {
            ExtractionRequest request;
            request.file = file.get();
            request.scanPositions = file->Samples()[0].experiments[e].scans;
            request.windows = Windows();
            for (double lo = 100; lo < 2000; lo += 7.3) request.windows.push_back({lo, lo + 0.5});
            request.threads = 2;
            request.sumScans = true;
            for (const xic::Aggregation aggregation : {xic::Aggregation::Sum, xic::Aggregation::Max}) {
                request.aggregation = aggregation;
                const auto served = xic::ExtractFromIndex(request, KeepGoing);
                ASSERT_TRUE(served);
                ExpectSameBits(xic::Extract(request, KeepGoing), *served);
            }
        }
    }
    EXPECT_TRUE(xic::TakeIndexNotices().empty());
    fs::remove_all(cache);
    ::unsetenv("HALVORIN_INDEX_CACHE");
    data::ClearCache();
}

}  // namespace
}  // namespace halvorin::index
