// Whole runs of the component against the stand-in host: what the user sees, and how each failure ends.
#include <gmock/gmock.h>

#include "halvorin/objects/Interrupt.h"
#include "tests/processing/ProcessingFixture.h"
#include "tests/support/ErrorMatchers.h"

namespace pelmorix::testing {
namespace {

using halvorin::objects::ProgressEvent;
using ::testing::ElementsAre;

// Two compounds: 200 apexes at scan 2 and 300 at scan 4; 150 is noise below the threshold of 10.
std::vector<ScanSpec> TwoCompounds() {
    // A selection from 0.15 to 0.45 covers scans 2 to 4, whose base peaks are 200.0, 200.1 and
    // 300.0. The 200.1 is deliberate: it lies 0.1 from 200.0, so it must merge into that mass
    // instead of adding a third trace, and its intensity of 500 must still count in the 199.75 to
    // 200.25 trace. Changing these numbers shifts the expected apexes, labels and rescaled values
    // in many tests below.
    return {
        {0.1, {{150.0, 5}, {200.0, 100}, {300.0, 50}}},  {0.2, {{150.0, 5}, {200.0, 1000}, {300.0, 100}}},
        {0.3, {{150.0, 5}, {200.1, 500}, {300.0, 400}}}, {0.4, {{150.0, 5}, {200.0, 200}, {300.0, 1200}}},
        {0.5, {{150.0, 5}, {200.0, 50}, {300.0, 300}}},
    };
}

// The part of a title from "from" onwards, which an XIC title shares with the TIC it came from. A
// title without that word makes find return npos and substr throw std::out_of_range, so check the
// title first.
std::string Tail(const std::string& title) {
    return title.substr(title.find("from"));
}

// Two selections are passed but only the first counts: the axis ends at 0.15 and 0.45, and the
// progress steps are those of three scans, not of the five that the second selection covers.
TEST_F(ProcessingTest, SuccessfulRunShowsTitledLabelledXicsZoomedToTheSelection) {
    Run(MakeMemoryFile("two.mzML", TwoCompounds()), {{0.15, 0.45}, {0.0, 0.5}});

    const auto record = session_->Snapshot();
    // Fatal on purpose, since the lines below index both panes; the source pane comes first and
    // the overlay second.
    ASSERT_EQ(record.panes.size(), 2u);
    const std::string sourceTitle = record.panes[0].traces.at(0).title;
    ASSERT_EQ(sourceTitle.rfind("TIC from", 0), 0u) << sourceTitle;

    // 200.1 from scan 3 is absent because it is within 0.25, half the tolerance, of the 200.0
    // already kept from scan 2.
    EXPECT_THAT(LastRunState().basePeaks.Items(), ElementsAre(200.0, 300.0));
    const auto& pane = record.panes[1];
    EXPECT_TRUE(pane.active);
    ASSERT_EQ(pane.traces.size(), 2u);
    EXPECT_EQ(pane.traces[0].title, "XIC 199.75 to 200.25 amu " + Tail(sourceTitle));
    EXPECT_EQ(pane.traces[1].title, "XIC 299.75 to 300.25 amu " + Tail(sourceTitle));
    // The traces hold all five scans, not just the three selected ones: the selection narrows the
    // mass search and the axis, not the data.
    EXPECT_THAT(pane.traces[0].y, ElementsAre(100, 1000, 500, 200, 50));
    EXPECT_THAT(pane.traces[1].y, ElementsAre(50, 100, 400, 1200, 300));
    EXPECT_EQ(pane.traces[0].mode, 1);
    EXPECT_EQ(pane.traces[1].mode, 1);
    EXPECT_EQ(pane.axisMinimumMinutes, 0.15);
    EXPECT_EQ(pane.axisMaximumMinutes, 0.45);
    // Updates go off once and come back on once, with a single refresh, so the pane is not redrawn
    // for each trace and is not left frozen.
    EXPECT_THAT(pane.updatesEnabledCalls, ElementsAre(false, true));
    EXPECT_EQ(pane.refreshCount, 1);

    // Every label sits in the first trace's list, at its own trace's apex.
    ASSERT_EQ(pane.traces[0].labels.size(), 2u);
    EXPECT_TRUE(pane.traces[1].labels.empty());
    EXPECT_EQ(pane.traces[0].labels[0].text, "200.0");
    EXPECT_DOUBLE_EQ(pane.traces[0].labels[0].x, pane.traces[0].xMinutes[1]);
    // Labels stand 5 percent above their apex: 1000 * 1.05 = 1050 here, and 1200 * 1.05 = 1260 for
    // the second.
    EXPECT_DOUBLE_EQ(pane.traces[0].labels[0].y, 1050);
    EXPECT_EQ(pane.traces[0].labels[1].text, "300.0");
    EXPECT_DOUBLE_EQ(pane.traces[0].labels[1].x, pane.traces[1].xMinutes[3]);
    EXPECT_DOUBLE_EQ(pane.traces[0].labels[1].y, 1260);
    EXPECT_EQ(pane.traces[0].labels[0].style, 1);

    // Events are flattened to tuples so that one matcher can check kind, message, percentage and
    // order together. The window title is left out and checked on its own below.
    std::vector<std::tuple<ProgressEvent::Kind, std::string, double>> progress;
    for (const auto& e : Progress()) progress.emplace_back(e.kind, e.message, e.percent);
    using K = ProgressEvent::Kind;
    // The mass search takes up the first half of the bar. For n scans, scan i reports 50 * i / (n
    // - 1), so three scans give 0, 25 and 50.
    EXPECT_THAT(progress,
                ElementsAre(std::tuple(K::Show, "Getting base peak masses", 0.0),
                            std::tuple(K::Update, "Getting base peak masses", 0.0),
                            std::tuple(K::Update, "Getting base peak masses", 25.0),
                            std::tuple(K::Update, "Getting base peak masses", 50.0),
                            std::tuple(K::Update, "Getting XIC data", 50.0),
                            std::tuple(K::Update, "Labelling XIC traces", 80.0), std::tuple(K::Close, "", 0.0)));
    EXPECT_EQ(Progress().front().title, "Pelmorix Nilo");
    EXPECT_TRUE(Shown().empty());
}

// One way for a run to fail: the selections, experiment and threshold that provoke it, then the
// exact error number and text the host must receive.
struct FailureCase {
    const char* name;
    std::vector<halvorin::objects::Selection> selections;
    int32_t experiment;
    const char* threshold;
    int32_t number;
    const char* description;
    // Tells failures found before the overlay pane is opened from those found after it. It
    // describes what the run did at some point, not what is left at the end, as the pane is closed
    // again in either case.
    bool paneWasOpened;
};

// Named in test listings by its case, not by a dump of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// ProcessingTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class RunFailureTest : public ProcessingTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunFailureTest, FailureReachesTheHostAndTheRunCleansUp) {
    const FailureCase& c = GetParam();
    Setting("Threshold (counts)", c.threshold);
    const std::string path = MakeMemoryFile("fail.mzML", TwoCompounds());
    // The pane is opened outside the checked call, so only an error from ProcessActive itself can
    // meet the expectation.
    session_->OpenSourcePane(path, 1, c.experiment, c.selections);
    EXPECT_SCRIPT_ERROR(processClass_->ProcessActive(), c.number, c.description);

    // The overlay pane, if the run opened one, is closed again; the progress window is closed.
    const auto record = session_->Snapshot();
    EXPECT_EQ(record.panes.size(), 1u);
    // Must stay fatal: back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(Progress().empty());
    EXPECT_EQ(Progress().back().kind, ProgressEvent::Kind::Close);
    EXPECT_EQ(LastRunState().paneOpened, c.paneWasOpened);
    // The run object outlives the failure, so its state can still be read here. It holds the XIC
    // engine exactly in those cases where it got as far as opening the pane.
    EXPECT_EQ(static_cast<bool>(LastRunState().fastXic), c.paneWasOpened);
}

// The threshold of 1200 equals the highest intensity in the file, which shows that a peak must
// exceed the threshold, not just reach it. The selection from 0.31 to 0.32 falls between the scans
// at 0.3 and 0.4 and so contains none. Both are noticed only after the pane is open, unlike the
// first two cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunFailureTest,
    ::testing::Values(FailureCase{"NoSelection",
                                  {},
                                  1,
                                  "10",
                                  88,
                                  "Please make a selection in the chromatogram and start the script again.",
                                  false},
                      FailureCase{"AllExperiments",
                                  {{0.15, 0.45}},
                                  -1,
                                  "10",
                                  33,
                                  "The script can be called from a single-period single-experiment MS chromatogram.",
                                  false},
                      FailureCase{"NothingAboveThreshold",
                                  {{0.15, 0.45}},
                                  1,
                                  "1200",
                                  33,
                                  "No base peaks were found. Please adjust the intensity threshold and start agin.",
                                  true},
                      FailureCase{"SelectionBetweenScans",
                                  {{0.31, 0.32}},
                                  1,
                                  "10",
                                  33,
                                  "No base peaks were found. Please adjust the intensity threshold and start agin.",
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessingTest, WithoutTheXicEngineTheRunSaysTheHostIsMissing) {
    // Must come before ProcessActive, so that the engine is already gone when the run tries to
    // create it.
    extraClasses_.clear();
    session_->OpenSourcePane(MakeMemoryFile("noengine.mzML", TwoCompounds()), 1, 1, {{0.15, 0.45}});
    EXPECT_SCRIPT_ERROR(processClass_->ProcessActive(), 1, "Application cannot be started without an 'Halvorin'!");
    EXPECT_EQ(session_->Snapshot().panes.size(), 1u);
}

TEST_F(ProcessingTest, WithoutARunningHostTheRunIsNotCreated) {
    // After this session_ is null, so Snapshot, Progress and the other helpers that go through it
    // must not be used in the rest of this test.
    session_.reset();
    EXPECT_SCRIPT_ERROR(processClass_->ProcessActive(), 334,
                        "Script processing can be started only from the Halvorin Nilo Explore module.");
    EXPECT_FALSE(processClass_->LastRun());
}

TEST_F(ProcessingTest, AnInterruptEndsTheRunQuietlyAndClosesWhatItOpened) {
    session_->OpenSourcePane(MakeMemoryFile("abort.mzML", TwoCompounds()), 1, 1, {{0.15, 0.45}});
    // Requested before the run starts, so the interrupt is already pending when ProcessActive is
    // entered. It ends the run without an error reaching the host, unlike the failures above.
    halvorin::objects::RequestInterrupt();
    EXPECT_NO_THROW(processClass_->ProcessActive());
    EXPECT_EQ(session_->Snapshot().panes.size(), 1u);
}

TEST_F(ProcessingTest, ASecondRunReleasesTheFirstRunObject) {
    auto source = session_->OpenSourcePane(MakeMemoryFile("twice.mzML", TwoCompounds()), 1, 1, {{0.15, 0.45}});
    processClass_->ProcessActive();
    // Holding this reference keeps the first run alive through the second, so the second cannot be
    // given the same address and the comparison below is meaningful.
    platform::Ref<MAnProcessing> first = processClass_->LastRun();
    session_->Application()->SetActivePane(source);  // the user goes back to the chromatogram
    processClass_->ProcessActive();
    EXPECT_NE(processClass_->LastRun(), first);
    // Only this test's reference is left on the first run.
    EXPECT_EQ(first->AddRef(), 2u);
    first->Release();
}

TEST_F(ProcessingTest, SampleStartAndEndLeaveTheirArgumentsAsPassed) {
    for (const char* member : {"SampleStart", "SampleEnd"}) {
        platform::Variant fileName(std::string("C:\\data\\run.wiff"));
        platform::Variant sampleIndex(int16_t{7});
        // Passed by reference, so the component could write to the caller's variables; by value,
        // the checks below would hold whatever it did.
        std::vector<platform::Variant> args{platform::Variant::ByRef(fileName), platform::Variant::ByRef(sampleIndex)};
        platform::InvokeByName(*processClass_, member, platform::InvokeKind::Method, args);
        EXPECT_EQ(fileName, platform::Variant(std::string("C:\\data\\run.wiff")));
        EXPECT_EQ(sampleIndex, platform::Variant(int16_t{7}));
    }
}

// Base peaks met in this order; the list that results.
struct CollectCase {
    const char* name;
    // The full width of the window as settings text; half of it applies on each side of a kept
    // mass.
    const char* massTol;
    std::vector<double> basePeaksInScanOrder;
    std::vector<double> expected;
};

// Named in test listings by its case, not by a dump of its bytes.
void PrintTo(const CollectCase& c, std::ostream* os) {
    *os << c.name;
}

class CollectBasePeaksTest : public ProcessingTest, public ::testing::WithParamInterface<CollectCase> {};

TEST_P(CollectBasePeaksTest, KeepsTheFirstMassOfEachGroupSortedAscending) {
    const CollectCase& c = GetParam();
    Setting("Mass Tolerance", c.massTol);
    // The mass window otherwise starts at 100, which would shut out the 99.9 and 99.75 used in the
    // cases.
    Setting("Start Mass", "50");
    std::vector<ScanSpec> scans;
    // Each mass gets a scan of its own, 0.1 minutes apart, so scan order is list order. The weak
    // 520.0 peak never becomes the base peak.
    for (size_t i = 0; i < c.basePeaksInScanOrder.size(); ++i)
        scans.push_back({0.1 * double(i + 1), {{c.basePeaksInScanOrder[i], 1000}, {520.0, 5}}});
    Run(MakeMemoryFile(std::string(c.name) + ".mzML", scans), {{0.0, 10.0}});
    EXPECT_EQ(LastRunState().basePeaks.Items(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollectBasePeaksTest,
    ::testing::Values(
        CollectCase{"OpenWindowAgainstKeptMassesOnly", "0.5", {100.0, 100.2, 99.9, 100.3, 100.25}, {100.0, 100.3}},
        CollectCase{"ExactlyHalfTheToleranceAway", "0.5", {100.0, 100.25, 99.75}, {99.75, 100.0, 100.25}},
        CollectCase{"ZeroToleranceMergesNothing", "0", {100.0, 100.0, 200.0}, {100.0, 100.0, 200.0}},
        CollectCase{"SortedAscending", "0.5", {300.0, 100.0, 200.0}, {100.0, 200.0, 300.0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TitleCase {
    const char* name;
    double mass;
    const char* massTol;
    const char* ranges;  // the title up to its "from"
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// TitleCase.
void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << c.name;
}

class XicTitleTest : public ProcessingTest, public ::testing::WithParamInterface<TitleCase> {};

// The "0.00" format keeps a negative value's sign when it rounds to zero, and a tolerance of 0 or below is
// taken as it is.
TEST_P(XicTitleTest, ShowsTheRangeInTheFormatZeroPointZeroZero) {
    const TitleCase& c = GetParam();
    Setting("Mass Tolerance", c.massTol);
    // Needed for the masses 0.2 and 0.246, which lie below the usual start of the mass window.
    Setting("Start Mass", "0");
    Run(MakeMemoryFile(std::string(c.name) + ".mzML", {{0.1, {{c.mass, 500}}}, {0.2, {{c.mass, 800}}}}), {{0.0, 1.0}});
    const auto pane = OverlayPane();
    ASSERT_FALSE(pane.traces.empty());
    const std::string& title = pane.traces[0].title;
    // If "from" is missing, find returns npos and the whole title is compared, so the test fails
    // with the title shown.
    EXPECT_EQ(title.substr(0, title.find("from")), c.ranges);
}

// The range is the mass minus and plus half the tolerance. 0.246 - 0.25 = -0.004 prints as -0.00,
// and 0.496 as 0.50. A tolerance of -0.5 swaps the ends: 100 + 0.25 comes first, then 100 - 0.25.
INSTANTIATE_TEST_SUITE_P(Cases, XicTitleTest,
                         ::testing::Values(TitleCase{"StartJustBelowZero", 0.246, "0.5", "XIC -0.00 to 0.50 amu "},
                                           TitleCase{"StartBelowZero", 0.2, "0.5", "XIC -0.05 to 0.45 amu "},
                                           TitleCase{"PartsExample", 250, "0.5", "XIC 249.75 to 250.25 amu "},
                                           TitleCase{"ZeroTolerance", 100, "0", "XIC 100.00 to 100.00 amu "},
                                           TitleCase{"NegativeTolerance", 100, "-0.5", "XIC 100.25 to 99.75 amu "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessingTest, AScanWithNothingInTheMassWindowHasNoBasePeak) {
    // A mend: the second scan holds only masses outside [100, 1000]. By the letter the first scan's peak position
    // would be read again; with this host's position 0 for an empty window the run would fail with 9.
    Run(MakeMemoryFile("window.mzML",
                       {{0.1, {{200.0, 500}, {400.0, 300}}}, {0.2, {{50.0, 900}}}, {0.3, {{400.0, 800}}}}),
        {{0.0, 1.0}});
    // 200.0 comes from the first scan and 400.0 from the third; the 400.0 in the first scan is not
    // its strongest peak. The second scan adds nothing and does not stop the run.
    EXPECT_THAT(LastRunState().basePeaks.Items(), ElementsAre(200.0, 400.0));
}

TEST_F(ProcessingTest, ASelectionOfOneScanReportsHalfWay) {
    // Only the scan at 0.2 lies in this range. One scan leaves no steps to divide the first half
    // of the bar by, so its single update reports 50.
    Run(MakeMemoryFile("single.mzML", TwoCompounds()), {{0.19, 0.21}});
    std::vector<double> basePeakPercents;
    for (const auto& e : Progress())
        if (e.kind == ProgressEvent::Kind::Update && e.message == "Getting base peak masses")
            basePeakPercents.push_back(e.percent);
    EXPECT_THAT(basePeakPercents, ElementsAre(50.0));
}

struct LabelCase {
    const char* name;
    double secondApex;  // the first XIC's apex is 1000
    bool labelled;
};

// Named in test listings by its case, not by a dump of its bytes.
void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << c.name;
}

class LabelThresholdTest : public ProcessingTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(LabelThresholdTest, AnApexIsLabelledOnlyAboveFivePercentOfTheHighest) {
    const LabelCase& c = GetParam();
    // Lowered so that the filler peaks of 0.5 stay under the threshold while both apexes pass it;
    // whether a label appears then depends on the five percent rule alone.
    Setting("Threshold (counts)", "1");
    Run(MakeMemoryFile(std::string(c.name) + ".mzML",
                       {{0.1, {{200.0, 1000}, {300.0, 0.5}}}, {0.2, {{300.0, c.secondApex}, {200.0, 0.5}}}}),
        {{0.0, 1.0}});
    const auto pane = OverlayPane();
    ASSERT_EQ(pane.traces.size(), 2u);
    // The first trace's list carries the labels of both traces, so its size tells whether the
    // second apex was labelled.
    ASSERT_EQ(pane.traces[0].labels.size(), c.labelled ? 2u : 1u);
    EXPECT_EQ(pane.traces[0].labels[0].text, "200.0");
}

// Five percent of 1000 is 50. An apex of exactly 50 gets no label and 50.5 does, so the comparison
// is strict.
INSTANTIATE_TEST_SUITE_P(Cases, LabelThresholdTest,
                         ::testing::Values(LabelCase{"ExactlyFivePercent", 50, false},
                                           LabelCase{"JustAbove", 50.5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds a channel whose points fall at 0.1, 0.2 and so on, matching the scan times of
// TwoCompounds. The values are moved only after the loop, which still needs their size.
halvorin::data::AnalogChannel Uv(std::vector<double> values) {
    halvorin::data::AnalogChannel channel;
    channel.name = "UV 254";
    for (size_t i = 0; i < values.size(); ++i) channel.timesMinutes.push_back(0.1 * double(i + 1));
    channel.values = std::move(values);
    return channel;
}

// The points at 0.2 to 0.4 set the scale: a span of 30 - 10 = 20 mapped onto 1200 gives y = (v -
// 10) * 60. Points outside the selection use the same formula, so 0 becomes -600 and 40 becomes
// 1800, beyond the range of the XICs.
TEST_F(ProcessingTest, TheAdcTraceIsRescaledToTheHighestApexAndAddedLast) {
    Setting("Overlay ADC", "1");
    Run(MakeMemoryFile("adc.mzML", TwoCompounds(), {Uv({0, 10, 20, 30, 40})}), {{0.15, 0.45}});
    const auto pane = OverlayPane();
    ASSERT_EQ(pane.traces.size(), 3u);
    const auto& adc = pane.traces[2];
    EXPECT_TRUE(adc.isAnalog);
    // Inside the selection the channel runs 10..30; that span maps onto 0..1200, every point alike.
    EXPECT_THAT(adc.y, ElementsAre(-600, 0, 600, 1200, 1800));
    EXPECT_TRUE(adc.labels.empty());
    EXPECT_EQ(pane.traces[0].labels.size(), 2u);
}

TEST_F(ProcessingTest, AdcPreloadFailureIsSwallowed) {
    Setting("Overlay ADC", "1");
    Setting("ADC Channel", "2");  // the file has one channel
    Run(MakeMemoryFile("adc-missing.mzML", TwoCompounds(), {Uv({0, 10, 20, 30, 40})}), {{0.15, 0.45}});
    // The missing channel is recorded only in this flag; the run goes on and delivers the two XIC
    // traces without the overlay.
    EXPECT_FALSE(LastRunState().adcLoaded);
    EXPECT_EQ(OverlayPane().traces.size(), 2u);
}

// Channel values that load properly but cannot be scaled. Unlike a missing channel, this ends the
// run with an error.
struct AdcFailureCase {
    const char* name;
    std::vector<double> values;
    int32_t number;
};

// Named in test listings by its case, not by a dump of its bytes.
void PrintTo(const AdcFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class AdcFailureTest : public ProcessingTest, public ::testing::WithParamInterface<AdcFailureCase> {};

TEST_P(AdcFailureTest, AnAdcTraceThatCannotBeRescaledFailsTheRun) {
    Setting("Overlay ADC", "1");
    const auto& c = GetParam();
    session_->OpenSourcePane(MakeMemoryFile(std::string(c.name) + ".mzML", TwoCompounds(), {Uv(c.values)}), 1, 1,
                             {{0.15, 0.45}});
    EXPECT_SCRIPT_ERROR_NUMBER(processClass_->ProcessActive(), c.number);
    EXPECT_EQ(session_->Snapshot().panes.size(), 1u);
}

// Only the middle three values lie in the selection. In Flat they are all 7, so the span to divide
// by is 0, and the differing 5 and 9 outside do not help. In the other case the span is 1e308 +
// 1e308 = 2e308, above the largest double of about 1.8e308.
INSTANTIATE_TEST_SUITE_P(Cases, AdcFailureTest,
                         ::testing::Values(AdcFailureCase{"Flat", {5, 7, 7, 7, 9}, 11},
                                           AdcFailureCase{"BeyondDoubleRange", {0, -1e308, 0, 1e308, 0}, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmorix::testing
