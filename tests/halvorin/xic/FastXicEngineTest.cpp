// The engine on in-memory files: exact sums, independence of the thread count, the last report of every
// extraction, and releasing it while its workers run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "halvorin/data/Tic.h"
#include "halvorin/objects/ChromatogramDataObject.h"
#include "halvorin/objects/Interrupt.h"
#include "halvorin/xic/FastXicEngine.h"
#include "host/Identifiers.h"
#include "platform/MessageQueue.h"
#include "tests/support/ErrorMatchers.h"

namespace halvorin::xic {
namespace {

using platform::Ref;

class RecordingSink : public platform::Object<host::FastXicEvents> {
public:
    void ReportProgress(int32_t percent) override {
        // Recorded before the callback runs, so a report during which the callback releases the
        // engine is still counted.
        reports.push_back(percent);
        if (onReport) onReport(percent);
    }
    std::vector<int32_t> reports;
    std::function<void(int32_t)> onReport;
};

// Pumps until the engine's last report has arrived, with a generous guard against a hang.
void PumpUntilDone(FastXicEngine& engine) {
    // Reports arrive only while messages are pumped, so a test must keep pumping and cannot simply
    // sleep. A failed ASSERT leaves this helper alone, not the test that called it, which goes on
    // with its own checks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (engine.Extracting()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no last report";
        platform::PumpMessages();
    }
}

struct Outcome {
    std::vector<int32_t> reports;
    std::string error;
};

// Subscribes before starting so that no report is missed, and unsubscribes afterwards, so the same
// engine can be run again with a fresh sink that sees only the new run.
Outcome Extract(FastXicEngine& engine) {
    Ref<RecordingSink> sink = platform::MakeObject<RecordingSink>();
    const uint32_t cookie = engine.Subscribe(sink);
    engine.ExtractFast();
    PumpUntilDone(engine);
    engine.Unsubscribe(cookie);
    return {sink->reports, engine.LastError()};
}

// Strictly rising progress below 100, then exactly one last report.
void ExpectWellFormed(const std::vector<int32_t>& reports, int32_t last) {
    // Must be an ASSERT, since back() on an empty vector is undefined.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), last);
    // Stops before the last report, which may be -1 and so need not be higher than the one before
    // it. Writing i + 1 on the left avoids subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_GE(reports[i], 1);
        EXPECT_LE(reports[i], 99);
        if (i > 0) {
            EXPECT_GT(reports[i], reports[i - 1]);
        }
    }
}

// Sets up an engine without starting it, so a test can still change a setting, as the failure
// cases do with the period. Ranges are added in the order given, and the tests expect XIC number n
// to belong to range number n. Start and end are passed on as they are, even reversed.
Ref<FastXicEngine> Engine(const std::string& path, int32_t sample, int32_t experiment,
                          const std::vector<std::pair<double, double>>& ranges, unsigned threads = 0) {
    Ref<FastXicEngine> engine = platform::MakeObject<FastXicEngine>();
    engine->SetDataFileName(path);
    engine->SetSampleNumber(sample);
    engine->SetPeriodNumber(1);
    engine->SetExperimentNumber(experiment);
    engine->SetThreadCount(threads);
    for (auto [start, end] : ranges) {
        Ref<host::MassRange> range = engine->MassRanges()->AddRange();
        range->SetStartMass(start);
        range->SetEndMass(end);
    }
    return engine;
}

// Points are numbered from 1 on the host object, while the vector returned counts from 0.
std::vector<double> Ys(const Ref<host::ChromatogramData>& xic) {
    std::vector<double> ys;
    for (int32_t i = 1; i <= xic->PointCount(); ++i) ys.push_back(xic->YValue(i));
    return ys;
}
std::vector<double> Xs(const Ref<host::ChromatogramData>& xic) {
    std::vector<double> xs;
    for (int32_t i = 1; i <= xic->PointCount(); ++i) xs.push_back(xic->XValue(i));
    return xs;
}

const std::string kSmallPath = "/in-memory/xic-small.mzML";

// Sample 1: experiment 1 at 60, 90, 120, 150 s; experiment 2 holds one scan at 75 s that must stay out.
void InstallSmallFile() {
    data::InMemorySample s;
    s.sample.name = "Small";
    s.sample.experiments.resize(2);
    // Scan times are in seconds. The entry at each position in this list goes with the spectrum at
    // the same position in the list below, so the two must stay the same length and in the same
    // order.
    s.sample.scans = {{60, 1, 0, {}}, {75, 2, 0, {}}, {90, 1, 0, {}}, {120, 1, 0, {}}, {150, 1, 0, {}}};
    // Chosen for the edges: 99.999 and 101.001 lie just outside the range 100 to 101, the scan at
    // 120 s is empty, and the 1000 counts of experiment 2 would stand out in any sum they leaked
    // into.
    s.spectra = {{{100, 100.5, 101, 200}, {10, 20, 40, 5}},
                 {{100.5}, {1000}},
                 {{99.999, 100, 101, 101.001}, {1, 2, 4, 8}},
                 {{}, {}},
                 {{150, 250}, {3, 7}}};
    data::AddToCache(data::MakeInMemoryFile(kSmallPath, {s}));
}

class FastXicEngineTest : public testing::Test {
protected:
    // The small file is put into the cache anew for each test, under the same path.
    void SetUp() override { InstallSmallFile(); }
    void TearDown() override {
        // The interrupt flag outlives a test, so one left set could reach the next.
        objects::ClearInterrupt();
        // Delivers messages still queued by this test, so they do not turn up in the next one.
        for (int i = 0; i < 5; ++i) platform::PumpMessages();
    }
};

TEST_F(FastXicEngineTest, SumsEveryRangeOfTheExperimentExactly) {
    // Overlapping ranges, one that matches nothing, one of zero width, one that takes in
    // everything and one with its ends reversed, which gives zeros and no error.
    Ref<FastXicEngine> engine =
        Engine(kSmallPath, 1, 1, {{100, 101}, {100.5, 200}, {300, 400}, {101, 101}, {0, 1000}, {200, 100}});
    const Outcome run = Extract(*engine);
    ExpectWellFormed(run.reports, 100);
    EXPECT_EQ(run.error, "");
    ASSERT_EQ(engine->Xics()->Count(), 6);
    // Both ends of a range are included. For 100 to 101 the first scan gives 10 + 20 + 40 = 70 and
    // the scan at 90 s gives 2 + 4 = 6. A scan without matches still has its point, with the value
    // 0. The sums are small whole numbers, so exact comparison is sound.
    const std::vector<std::vector<double>> expected{{70, 6, 0, 0}, {65, 12, 0, 3},  {0, 0, 0, 0},
                                                    {40, 4, 0, 0}, {75, 15, 0, 10}, {0, 0, 0, 0}};
    for (int32_t i = 1; i <= 6; ++i) {
        Ref<host::ChromatogramData> xic = engine->Xics()->Item(i);
        // Times come out in minutes: 60, 90, 120 and 150 s become 1.0 to 2.5, and the scan of
        // experiment 2 at 75 s is absent.
        EXPECT_EQ(Xs(xic), (std::vector<double>{1.0, 1.5, 2.0, 2.5})) << "range " << i;
        EXPECT_EQ(Ys(xic), expected[static_cast<size_t>(i - 1)]) << "range " << i;
    }
    EXPECT_SCRIPT_ERROR(engine->Xics()->Item(7), platform::errors::SubscriptOutOfRange,
                        "Subscript out of range: Xics has no item 7 (it holds 6)");

    // A second run on the same ranges replaces the XICs rather than adding to them.
    ExpectWellFormed(Extract(*engine).reports, 100);
    EXPECT_EQ(engine->Xics()->Count(), 6);
}

TEST_F(FastXicEngineTest, NoRangesFinishesWithNoXics) {
    // Having nothing to extract counts as success: a single report of 100 and no progress before
    // it.
    Ref<FastXicEngine> engine = Engine(kSmallPath, 1, 2, {});
    EXPECT_EQ(Extract(*engine).reports, (std::vector<int32_t>{100}));
    EXPECT_EQ(engine->Xics()->Count(), 0);
}

struct FailureCase {
    const char* name;
    std::string path;
    int32_t sample, period, experiment;
    const char* errorStart;  // the description names what was wrong
};

// Named in test listings by its case, not by a dump of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the fixture, which installs the small file, with the parameter, so cases can name that
// file or a path that does not exist.
class FastXicEngineFailure : public FastXicEngineTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FastXicEngineFailure, EndsWithMinusOneAndNoXics) {
    const FailureCase& c = GetParam();
    Ref<FastXicEngine> engine = Engine(c.path, c.sample, c.experiment, {{100, 101}});
    // Replaces the period 1 that Engine() has set.
    engine->SetPeriodNumber(c.period);
    const Outcome run = Extract(*engine);
    // These mistakes are found before any scan is read, so -1 is the only report.
    EXPECT_EQ(run.reports, (std::vector<int32_t>{-1}));
    // rfind with position 0 can match only at the start, which makes this a test for a prefix.
    EXPECT_EQ(run.error.rfind(c.errorStart, 0), 0u) << run.error;
    EXPECT_EQ(engine->Xics()->Count(), 0);
}

// The small file has one sample, one period and two experiments, so each number is one past the
// end, apart from experiment 0, which lies below the first. The case names become part of the test
// names and must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sources, FastXicEngineFailure,
                         testing::Values(FailureCase{"MissingFile", "/nonexistent/folder/run.mzML", 1, 1, 1,
                                                     "Cannot open data file"},
                                         FailureCase{"NoFileName", "", 1, 1, 1, "Cannot open data file"},
                                         FailureCase{"NoSuchSample", kSmallPath, 2, 1, 1, "Sample 2"},
                                         FailureCase{"NoSuchPeriod", kSmallPath, 1, 2, 1, "Period 2"},
                                         FailureCase{"NoSuchExperiment", kSmallPath, 1, 1, 3, "Experiment 3"},
                                         FailureCase{"ExperimentZero", kSmallPath, 1, 1, 0, "Experiment 0"}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(FastXicEngineTest, NotANumberIsRefusedAsAMass) {
    Ref<FastXicEngine> engine = Engine(kSmallPath, 1, 1, {{1, 2}});
    EXPECT_SCRIPT_ERROR(engine->MassRanges()->Item(1)->SetStartMass(std::nan("")), platform::errors::InvalidArgument,
                        "Invalid procedure call or argument: StartMass is not a number");
    // A refused value leaves the earlier one in place.
    EXPECT_EQ(engine->MassRanges()->Item(1)->StartMass(), 1);
}

TEST_F(FastXicEngineTest, ABadThreadSettingIsReportedAsAFailure) {
    Ref<FastXicEngine> engine = Engine(kSmallPath, 1, 1, {{100, 101}});
    const char* old = std::getenv("HALVORIN_XIC_THREADS");
    // Copied at once, because setenv may invalidate the pointer that getenv returned. A null
    // pointer means the variable was not set, and it is then removed again below, not left behind
    // as an empty string.
    const std::string saved = old ? old : "";
    ::setenv("HALVORIN_XIC_THREADS", "many", 1);
    // The setting is restored before the results are checked, so a failed check cannot leave it
    // behind for later tests. The bad value shows up as a report of -1 with a message, not as an
    // error thrown by ExtractFast().
    const Outcome run = Extract(*engine);
    if (old)
        ::setenv("HALVORIN_XIC_THREADS", saved.c_str(), 1);
    else
        ::unsetenv("HALVORIN_XIC_THREADS");
    EXPECT_EQ(run.reports, (std::vector<int32_t>{-1}));
    EXPECT_EQ(run.error, "HALVORIN_XIC_THREADS must be a whole number from 1 to 256, not 'many'");
}

TEST_F(FastXicEngineTest, IsCreatableByProgIdAndClassId) {
    // Kept in a variable so that the registration lasts while the objects are created below.
    platform::ClassRegistration registration = RegisterFastXicClass();
    Ref<host::FastXicEngine> byName = platform::CreateObjectAs<host::FastXicEngine>(host::progid::FastXic);
    Ref<host::FastXicEngine> byId = platform::CreateInstance(host::clsid::FastXic).As<host::FastXicEngine>();
    // Each creation gives a new engine with mass ranges of its own: the range added to one does
    // not appear in the other.
    EXPECT_FALSE(byName == byId);
    byId->MassRanges()->AddRange();
    EXPECT_EQ(byId->MassRanges()->Count(), 1);
    EXPECT_EQ(byName->MassRanges()->Count(), 0);
}

// A file of random spectra, with a few scans of the other experiment in between.
std::string InstallRandomFile(size_t scans, size_t points, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> mass(100, 600);
    std::uniform_real_distribution<double> intensity(0, 1e6);
    data::InMemorySample s;
    s.sample.experiments.resize(2);
    for (size_t i = 0; i < scans; ++i) {
        // Every tenth scan goes to experiment 2, so 400 scans leave 360 for experiment 1. Scans
        // are half a second apart.
        s.sample.scans.push_back({static_cast<double>(i) * 0.5, i % 10 == 9 ? 2 : 1, 0, {}});
        data::Spectrum spectrum;
        for (size_t k = 0; k < points; ++k) {
            // Masses are drawn in no particular order. Mass and intensity are drawn in separate
            // statements, which fixes the order in which they use up the generator.
            spectrum.mz.push_back(mass(random));
            spectrum.intensity.push_back(intensity(random));
        }
        s.spectra.push_back(std::move(spectrum));
    }
    const std::string path = "/in-memory/xic-random-" + std::to_string(seed) + ".mzML";
    data::AddToCache(data::MakeInMemoryFile(path, {s}));
    return path;
}

TEST_F(FastXicEngineTest, OneThreadAndEightGiveTheSameXicsAsBruteForce) {
    const std::string path = InstallRandomFile(400, 300, 7);
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> centre(100, 600);
    std::vector<std::pair<double, double>> ranges;
    for (int i = 0; i < 120; ++i) {
        const double c = centre(random);
        // Every tenth range is 80 wide and the others 0.5, so 12 wide and 108 narrow ranges run in
        // the same pass. Those near 100 or 600 reach past the masses in the file.
        ranges.push_back(i % 10 == 0 ? std::pair{c - 40, c + 40} : std::pair{c - 0.25, c + 0.25});
    }

    Ref<FastXicEngine> one = Engine(path, 1, 1, ranges, 1);
    Ref<FastXicEngine> eight = Engine(path, 1, 1, ranges, 8);
    ExpectWellFormed(Extract(*one).reports, 100);
    ExpectWellFormed(Extract(*eight).reports, 100);
    ASSERT_EQ(one->Xics()->Count(), 120);
    ASSERT_EQ(eight->Xics()->Count(), 120);

    // The file's own view of the experiment, summed point by point.
    std::shared_ptr<const data::DataFile> file = data::OpenDataFile(path);
    // The data layer counts samples and experiments from 0, the engine from 1, so index 0 here is
    // the engine's number 1.
    const data::Sample& sample = file->Samples()[0];
    const std::vector<size_t>& scans = sample.experiments[0].scans;
    data::Spectrum spectrum;
    for (int32_t r = 1; r <= 120; ++r) {
        const std::vector<double> ys = Ys(one->Xics()->Item(r));
        // Exact equality between thread counts: how the scans are shared out among the workers
        // must not change a single bit.
        EXPECT_EQ(ys, Ys(eight->Xics()->Item(r))) << "range " << r;
        EXPECT_EQ(Xs(one->Xics()->Item(r)), Xs(eight->Xics()->Item(r))) << "range " << r;
        // Guards the indexing of ys by scan below.
        ASSERT_EQ(ys.size(), scans.size());
        const auto [start, end] = ranges[static_cast<size_t>(r - 1)];
        for (size_t s = 0; s < scans.size(); ++s) {
            file->ReadSpectrum(0, scans[s], spectrum);
            double expected = 0, total = 0;
            for (size_t k = 0; k < spectrum.mz.size(); ++k) {
                total += spectrum.intensity[k];
                if (spectrum.mz[k] >= start && spectrum.mz[k] <= end) expected += spectrum.intensity[k];
            }
            // Adding the same numbers by another route rounds differently, so this comparison
            // needs a tolerance. It scales with the whole scan's total and not with the range's
            // own sum, because a narrow range taken as the difference of two running sums carries
            // rounding errors of the size of the total.
            ASSERT_NEAR(ys[s], expected, 1e-12 * total) << "range " << r << " scan " << s;
        }
    }
}

// A file whose scans take a while to read, and one scan of which may be damaged.
class SlowFile : public data::DataFile {
public:
    // The damaged scan is given by its position from 0, while scan ids count from 1: position 250
    // is reported as scan=251. SIZE_MAX matches no position and so gives a file without damage.
    SlowFile(std::string path, size_t scans, size_t damagedScan) : path_(std::move(path)), damaged_(damagedScan) {
        data::Sample s;
        s.experiments.resize(1);
        for (size_t i = 0; i < scans; ++i) {
            s.scans.push_back({static_cast<double>(i), 1, i, "scan=" + std::to_string(i + 1)});
            s.experiments[0].scans.push_back(i);
        }
        samples_.push_back(std::move(s));
    }
    const std::string& Path() const override { return path_; }
    std::string Name() const override { return "slow.mzML"; }
    const std::vector<data::Sample>& Samples() const override { return samples_; }
    // Several workers may be in here at the same time, so it changes nothing but the caller's
    // spectrum. Any member added for it to write to would need a lock.
    void ReadSpectrum(size_t, size_t position, data::Spectrum& out) const override {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (position == damaged_) throw data::DataError(path_, "scan=" + std::to_string(position + 1) + ": damaged");
        // Every scan holds intensity 1 at mass 100 and 2 at mass 200, so a range over both sums to
        // 3.
        out.mz.assign({100, 200});
        out.intensity.assign({1, 2});
    }

private:
    std::string path_;
    size_t damaged_;
    std::vector<data::Sample> samples_;
};

const std::string kSlowPath = "/in-memory/xic-slow.mzML";

TEST_F(FastXicEngineTest, ADamagedScanFailsTheExtractionNamingIt) {
    data::AddToCache(std::make_shared<SlowFile>(kSlowPath, 400, 250));
    Ref<FastXicEngine> engine = Engine(kSlowPath, 1, 1, {{100, 100}}, 4);
    const Outcome run = Extract(*engine);
    // Unlike the wrong settings above, the damage comes to light in the middle of the pass, so
    // progress may come before the -1.
    ExpectWellFormed(run.reports, -1);
    EXPECT_EQ(run.error, kSlowPath + ": scan=251: damaged");
    // Scans read before the damaged one leave no partial XICs behind.
    EXPECT_EQ(engine->Xics()->Count(), 0);
}

TEST_F(FastXicEngineTest, ProgressRisesWhileALongExtractionRuns) {
    data::AddToCache(std::make_shared<SlowFile>(kSlowPath, 600, SIZE_MAX));
    Ref<FastXicEngine> engine = Engine(kSlowPath, 1, 1, {{100, 100}, {0, 1000}}, 2);
    const Outcome run = Extract(*engine);
    ExpectWellFormed(run.reports, 100);
    // 600 scans of at least 300 microseconds each, shared by 2 workers, take 600 * 0.3 / 2 = 90
    // ms.
    EXPECT_GE(run.reports.size(), 3u) << "a pass of about 90 ms should report along the way";
    EXPECT_EQ(Ys(engine->Xics()->Item(2)), std::vector<double>(600, 3.0));
}

TEST_F(FastXicEngineTest, AnExtractionCanBeCancelledAndRunsOnThroughTheUsersInterrupt) {
    data::AddToCache(std::make_shared<SlowFile>(kSlowPath, 20000, SIZE_MAX));
    for (bool byUser : {false, true}) {
        Ref<FastXicEngine> engine = Engine(kSlowPath, 1, 1, {{100, 100}}, 2);
        Ref<RecordingSink> sink = platform::MakeObject<RecordingSink>();
        engine->Subscribe(sink);
        sink->onReport = [&](int32_t percent) {
            // Acts only on progress reports, so the last one, -1 or 100, does not cancel or
            // interrupt anything.
            if (percent <= 0 || percent >= 100) return;
            if (byUser)
                objects::RequestInterrupt();
            else
                engine->Cancel();
        };
        engine->ExtractFast();
        // A second start during a pass is refused with an error, and the running pass carries on,
        // as the checks after it show.
        EXPECT_SCRIPT_ERROR_NUMBER(engine->ExtractFast(), platform::errors::InvalidArgument);
        PumpUntilDone(*engine);
        // Cancelling stops the pass; the user's interrupt is left for the run's next progress call, so the
        // pass ends with its XICs and the run then ends quietly.
        ExpectWellFormed(sink->reports, byUser ? 100 : -1);
        if (byUser) {
            EXPECT_EQ(engine->Xics()->Count(), 1);
        } else {
            EXPECT_EQ(engine->LastError(), "The extraction was stopped");
        }
        // The engine does not consume the user's interrupt: the flag is still set after the pass.
        // It is cleared by hand below so that it does not outlive this round.
        EXPECT_EQ(objects::InterruptRequested(), byUser);
        objects::ClearInterrupt();
    }
}

// A TIC loaded as a host object loads it: its intensities are summed when first read.
Ref<objects::ChromatogramDataObject> LoadedTic(const std::string& path) {
    auto tic = platform::MakeObject<objects::ChromatogramDataObject>();
    tic->SetDataFile(path);
    tic->LoadTotalIonChromatogram(1, 1, 1);
    return tic;
}

// The reference for the engine's sums: it adds up the scans of the first experiment directly from
// the file, without an extraction.
std::vector<double> SweptTic(const std::string& path) {
    const std::shared_ptr<const data::DataFile> file = data::OpenDataFile(path);
    return data::SumTotalIonChromatogram(*file, 0, file->Samples()[0].experiments[0].scans, 1).intensities;
}

// The pass hands its per-scan sums to a TIC of its scans that nobody has read yet: bit for bit the intensity
// sweep's, whether a wide range's prefix sums or a plain sum made them.
TEST_F(FastXicEngineTest, ATicNotYetReadTakesItsSumsFromThePassBitForBit) {
    // The first set has only a narrow range, the second a wide one beside a narrow one, so that
    // both ways of summing a scan are used.
    const std::vector<std::vector<std::pair<double, double>>> rangeSets = {{{300, 300.01}}, {{100, 600}, {350, 351}}};
    for (const auto& ranges : rangeSets) {
        const std::string path = InstallRandomFile(200, 300, 5);  // a new file each time, with a TIC not yet read
        const Ref<objects::ChromatogramDataObject> tic = LoadedTic(path);
        const std::shared_ptr<const data::DataFile> file = data::OpenDataFile(path);
        // Shows that a TIC is waiting for its sums before the pass. Without this, the null pointer
        // expected afterwards would prove nothing.
        ASSERT_NE(data::WantedTic(*file, 0, 1), nullptr);
        Ref<FastXicEngine> engine = Engine(path, 1, 1, ranges, 3);
        ExpectWellFormed(Extract(*engine).reports, 100);
        // Has to come before the TIC is read below, since reading it can make the sums without any
        // help from the pass.
        EXPECT_EQ(data::WantedTic(*file, 0, 1), nullptr) << "the pass handed in no sums";
        EXPECT_EQ(Ys(tic), SweptTic(path));
    }
}

// A pass that is cancelled or fails hands in nothing: the TIC is summed from the file when read, and a scan
// whose intensities cannot be read fails every read of them with the host's error, naming it.
TEST_F(FastXicEngineTest, ACancelledOrFailedPassLeavesTheTicToBeSummedWhenRead) {
    data::AddToCache(std::make_shared<SlowFile>(kSlowPath, 4000, SIZE_MAX));
    Ref<objects::ChromatogramDataObject> tic = LoadedTic(kSlowPath);
    Ref<FastXicEngine> engine = Engine(kSlowPath, 1, 1, {{100, 100}}, 2);
    Ref<RecordingSink> sink = platform::MakeObject<RecordingSink>();
    engine->Subscribe(sink);
    sink->onReport = [&](int32_t percent) {
        if (percent > 0 && percent < 100) engine->Cancel();
    };
    engine->ExtractFast();
    PumpUntilDone(*engine);
    ASSERT_EQ(sink->reports.back(), -1);
    // The TIC is still waiting after the cancelled pass, so the next line's read has to sum all
    // 4000 scans itself, each to 1 + 2 = 3.
    EXPECT_NE(data::WantedTic(*data::OpenDataFile(kSlowPath), 0, 1), nullptr);
    EXPECT_EQ(Ys(tic), std::vector<double>(4000, 3.0));

    // Puts a damaged file under the same path, so the TIC has to be loaded again to refer to it.
    data::AddToCache(std::make_shared<SlowFile>(kSlowPath, 400, 250));
    tic = LoadedTic(kSlowPath);
    engine = Engine(kSlowPath, 1, 1, {{100, 100}}, 2);
    ExpectWellFormed(Extract(*engine).reports, -1);
    // Times need no intensities, so they can be read even for the damaged scan: position 250 lies
    // at 250 s, given in minutes.
    EXPECT_EQ(tic->XValue(251), 250.0 / 60);
    // Read twice, because a failed load must not be remembered as finished. Asking for point 1
    // fails although its own scan is sound, since the sums are made for all scans together.
    for (int read = 0; read < 2; ++read)
        EXPECT_SCRIPT_ERROR(tic->YValue(1), 1007,
                            "Cannot load the TIC of sample 1: " + kSlowPath + ": scan=251: damaged");
}

TEST_F(FastXicEngineTest, ReleasingTheEngineMidwayStopsItsWorkersAndSilencesItsReports) {
    data::AddToCache(std::make_shared<SlowFile>(kSlowPath, 20000, SIZE_MAX));
    Ref<FastXicEngine> engine = Engine(kSlowPath, 1, 1, {{100, 100}, {200, 200}}, 3);
    Ref<RecordingSink> sink = platform::MakeObject<RecordingSink>();
    engine->Subscribe(sink);
    engine->ExtractFast();
    while (sink->reports.empty()) platform::PumpMessages();
    // Makes sure the pass is still under way; releasing a finished engine would not test the
    // workers.
    ASSERT_LT(sink->reports.back(), 100);

    const auto before = std::chrono::steady_clock::now();
    engine.reset();  // joins the workers; the test main checks that nothing is left alive
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5))
        << "the workers must stop at their next scan, not finish the pass";
    // The sink outlives the engine because the test holds its own reference. Pumping then delivers
    // whatever was queued before the release, and none of it may reach the sink.
    const std::vector<int32_t> seen = sink->reports;
    for (int i = 0; i < 30; ++i) platform::PumpMessages();
    EXPECT_EQ(sink->reports, seen) << "a released engine reported";
}

TEST_F(FastXicEngineTest, ASinkMayReleaseTheEngineFromInsideAReport) {
    data::AddToCache(std::make_shared<SlowFile>(kSlowPath, 20000, SIZE_MAX));
    Ref<FastXicEngine> engine = Engine(kSlowPath, 1, 1, {{100, 100}}, 2);
    Ref<RecordingSink> sink = platform::MakeObject<RecordingSink>();
    engine->Subscribe(sink);
    // Drops the test's reference while the engine's own report call is still on the stack, so the
    // engine has to cope with being released before that call returns.
    sink->onReport = [&](int32_t) { engine.reset(); };
    engine->ExtractFast();
    while (engine) platform::PumpMessages();
    for (int i = 0; i < 30; ++i) platform::PumpMessages();
    // The first report releases the engine, so no progress or last report may follow it, even
    // after the extra rounds of pumping.
    EXPECT_EQ(sink->reports.size(), 1u);
}

}  // namespace
}  // namespace halvorin::xic
