// How each step treats a failing host call: translated, passed on, skipped, shown, or ending quietly.
#include <gmock/gmock.h>

#include "tests/processing/ProcessingFixture.h"
#include "tests/support/ErrorMatchers.h"

namespace pelmorix::testing {
namespace {

using halvorin::objects::ProgressEvent;
using testsupport::FaultPlan;

// Plans a failure for the nth call of a named host member, processes a small file held in memory,
// and checks the error raised, the panes left, the messages shown and the progress window. The
// file has five scans of three masses, each mass peaking in a different scan: 200 at 0.2 with
// 1000, 300 at 0.3 with 1100, 400 at 0.4 with 1200. The selected range 0.15 to 0.45 takes in all
// three peaks, so an undisturbed run yields three traces.
std::vector<ScanSpec> ThreeCompounds() {
    return {
        {0.1, {{200.0, 100}, {300.0, 50}, {400.0, 20}}},   {0.2, {{200.0, 1000}, {300.0, 100}, {400.0, 30}}},
        {0.3, {{200.0, 300}, {300.0, 1100}, {400.0, 40}}}, {0.4, {{200.0, 200}, {300.0, 150}, {400.0, 1200}}},
        {0.5, {{200.0, 50}, {300.0, 50}, {400.0, 300}}},
    };
}

// One failing host call and the error that must come out of it. hostNumber is what the host raises
// and is not used when empty is set; number and description are what ProcessActive must raise.
struct SourceFault {
    const char* name;
    const char* member;
    bool empty;  // return an empty reference instead of failing
    int32_t hostNumber;
    int32_t number;
    const char* description;
    // Tells a pane that was opened and closed again from one that was never opened, since the pane
    // count is the same in both cases.
    bool paneWasOpened;
};

// Named in test listings by its case, not by a dump of its bytes.
void PrintTo(const SourceFault& c, std::ostream* os) {
    *os << c.name;
}

class SourceFaultTest : public ProcessingTest, public ::testing::WithParamInterface<SourceFault> {};

TEST_P(SourceFaultTest, SetUpFailuresAreTranslatedAndTheOverlayPaneClosed) {
    const SourceFault& c = GetParam();
    FaultPlan plan;
    if (c.empty)
        plan.ReturnEmpty(c.member, 1);
    else
        plan.FailCall(c.member, 1, c.hostNumber, "host says no");
    InjectFaults(plan);
    session_->OpenSourcePane(MakeMemoryFile("source.mzML", ThreeCompounds()), 1, 1, {{0.15, 0.45}});
    EXPECT_SCRIPT_ERROR(processClass_->ProcessActive(), c.number, c.description);
    // Only the source pane is left.
    EXPECT_EQ(session_->Snapshot().panes.size(), 1u);
    EXPECT_EQ(LastRunState().paneOpened, c.paneWasOpened);
    EXPECT_EQ(Progress().back().kind, ProgressEvent::Kind::Close);
}

// The host's 13 becomes 2 with a text of its own, and an empty reference becomes 3. The numbers
// 1000 and 6 pass through with the host's text. The name function feeds the test listing, so names
// must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceFaultTest,
    ::testing::Values(SourceFault{"WrongKind", "Pane.Selections", false, 13, 2, "Check the data you entered!", false},
                      SourceFault{"NoActivePane", "HostApplication.ActivePane", true, 0, 3,
                                  "Application cannot be started without data file!", false},
                      SourceFault{"NoFileDescriptor", "ChromatogramData.DataFileInfo", true, 0, 3,
                                  "Application cannot be started without data file!", false},
                      SourceFault{"HostNumberPassedOn", "ChromatogramData.LoadTotalIonChromatogram", false, 1000, 1000,
                                  "host says no", true},
                      SourceFault{"OverflowPassedOn", "Pane.Selections", false, 6, 6, "host says no", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessingTest, AnAbortDuringTheRunEndsItQuietly) {
    FaultPlan plan;
    // The abort number is the one failure that ends the run without an error reaching the caller;
    // the overlay pane and the progress window are still closed.
    plan.FailCall("ProgressWindow.UpdateProgress", 2, platform::errors::Abort, "Operation aborted");
    InjectFaults(plan);
    session_->OpenSourcePane(MakeMemoryFile("abort.mzML", ThreeCompounds()), 1, 1, {{0.15, 0.45}});
    EXPECT_NO_THROW(processClass_->ProcessActive());
    EXPECT_EQ(session_->Snapshot().panes.size(), 1u);
    EXPECT_EQ(Progress().back().kind, ProgressEvent::Kind::Close);
}

// The first fault starts the clean-up and the second strikes within it, so the caller sees 1001
// and the earlier 1000 is lost.
TEST_F(ProcessingTest, AFailingCleanUpReplacesTheOriginalFailure) {
    FaultPlan plan;
    plan.FailCall("Pane.Selections", 1, 1000, "first");
    plan.FailCall("ProgressWindow.CloseProgress", 1, 1001, "clean-up failed");
    InjectFaults(plan);
    session_->OpenSourcePane(MakeMemoryFile("cleanup.mzML", ThreeCompounds()), 1, 1, {{0.15, 0.45}});
    EXPECT_SCRIPT_ERROR(processClass_->ProcessActive(), 1001, "clean-up failed");
}

TEST_F(ProcessingTest, AMinorFailureReadingTheTitleIsSkippedAndTheMissingFromIsShown) {
    FaultPlan plan;
    // The negative number is what makes this failure minor: the same call failing with 1000 ends
    // the whole run in a test further down.
    plan.FailCall("TraceTitle.TitleText", 1, -5, "negative");
    InjectFaults(plan);
    UserWill("click OK");
    Run(MakeMemoryFile("title.mzML", ThreeCompounds()), {{0.15, 0.45}});

    // Only one box appears, and its text is not the planned "negative": the skipped failure stays
    // silent, and what is shown is the later error it leads to.
    ASSERT_EQ(Shown().size(), 1u);
    ASSERT_TRUE(Shown()[0].messageBox);
    EXPECT_EQ(Shown()[0].messageBox->caption, "Pelmorix");
    EXPECT_EQ(Shown()[0].messageBox->text, "Invalid procedure call or argument");
    const auto pane = OverlayPane();
    ASSERT_EQ(pane.traces.size(), 1u);
    // Trace 1 holds XIC 1 but keeps the title the host gave it; the axis is never set.
    EXPECT_THAT(pane.traces[0].y, ::testing::ElementsAre(100, 1000, 300, 200, 50));
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // title begins with TIC.
    EXPECT_EQ(pane.traces[0].title.rfind("TIC", 0), 0u);
    EXPECT_FALSE(pane.axisMinimumMinutes);
    // The peak of mass 200 alone; the higher 1100 and 1200 of the other masses were never reached.
    EXPECT_DOUBLE_EQ(LastRunState().maxXicIntensity, 1000);
    EXPECT_EQ(pane.traces[0].labels.size(), 1u);
}

TEST_F(ProcessingTest, AHostFailureInALaterPassIsShownAndTheRunGoesOn) {
    FaultPlan plan;
    // The first trace does not come from AddTrace, so the second call would add the third trace.
    // That is why two traces remain.
    plan.FailCall("TraceList.AddTrace", 2, 1000, "Pane is full");
    InjectFaults(plan);
    UserWill("click OK");
    Run(MakeMemoryFile("pass3.mzML", ThreeCompounds()), {{0.15, 0.45}});

    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0].messageBox->text, "Pane is full");
    const auto pane = OverlayPane();
    ASSERT_EQ(pane.traces.size(), 2u);
    // The window is 0.25 either side of mass 300, so the second trace was finished before the
    // failure.
    EXPECT_EQ(pane.traces[1].title.rfind("XIC 299.75 to 300.25 amu from", 0), 0u);
    EXPECT_FALSE(pane.axisMinimumMinutes);
    // The axis is left unset, yet the pane is still refreshed once.
    EXPECT_EQ(pane.refreshCount, 1);
}

// Unlike the failure in the third pass above, this one reaches the caller and the overlay pane is
// closed.
TEST_F(ProcessingTest, AMajorFailureBeforeTheTracesAreFilledFailsTheRun) {
    FaultPlan plan;
    plan.FailCall("TraceTitle.TitleText", 1, 1000, "title unavailable");
    InjectFaults(plan);
    session_->OpenSourcePane(MakeMemoryFile("major.mzML", ThreeCompounds()), 1, 1, {{0.15, 0.45}});
    EXPECT_SCRIPT_ERROR(processClass_->ProcessActive(), 1000, "title unavailable");
    EXPECT_EQ(session_->Snapshot().panes.size(), 1u);
}

TEST_F(ProcessingTest, AFailingLabelLeavesOnlyThatTraceUnlabelled) {
    FaultPlan plan;
    // The labels of the three compounds all sit on the first trace, in order of mass. Losing the
    // second leaves 200.0 and 400.0, and no message is shown.
    plan.FailCall("LabelList.AddLabel", 2, 1000, "no room");
    InjectFaults(plan);
    Run(MakeMemoryFile("labels.mzML", ThreeCompounds()), {{0.15, 0.45}});
    const auto pane = OverlayPane();
    ASSERT_EQ(pane.traces.size(), 3u);
    ASSERT_EQ(pane.traces[0].labels.size(), 2u);
    EXPECT_EQ(pane.traces[0].labels[0].text, "200.0");
    EXPECT_EQ(pane.traces[0].labels[1].text, "400.0");
    EXPECT_TRUE(Shown().empty());
}

}  // namespace
}  // namespace pelmorix::testing
