// The host session: workspace and panes, what a pane records, the progress window and the interrupt.
#include <gtest/gtest.h>

#include "halvorin/objects/ChromatogramDataObject.h"
#include "halvorin/objects/HostErrors.h"
#include "halvorin/objects/HostSession.h"
#include "halvorin/objects/Interrupt.h"
#include "halvorin/objects/Objects.h"
#include "host/Identifiers.h"
#include "tests/halvorin/objects/TestFile.h"
#include "tests/support/ErrorMatchers.h"

namespace {

using halvorin::objects::HostSession;
using halvorin::objects::ProgressEvent;
using halvorin::objects::Selection;
using platform::Ref;
namespace herr = halvorin::objects::errors;

// The session member is built before SetUp runs and destroyed after TearDown, so the cached file
// appears and disappears while the session is alive. Tests should therefore open files in their
// own body.
class Session : public testing::Test {
protected:
    void SetUp() override { testfile::Install(); }
    void TearDown() override {
        // Interrupts are requested through free functions rather than on the session, so a request
        // left over by a test that stopped early would abort the first progress call of the next
        // one.
        halvorin::objects::ClearInterrupt();
        halvorin::data::ClearCache();
    }

    // Panes "top", "middle", "bottom" (told apart by their selection start 1, 2, 3), the middle one active.
    void OpenThree() {
        // The selection start doubles as the pane's identity, because all three panes show the
        // same sample and experiment. Each open adds its pane at the bottom, which gives the order
        // 1, 2, 3.
        for (double start : {1.0, 2.0, 3.0}) session.OpenSourcePane(testfile::kTestPath, 1, 1, {{start, start + 0.5}});
        // Panes() counts from zero, unlike the Item calls of the host interfaces, so index 1 is
        // the middle pane.
        app->SetActivePane(session.Workspace().Panes()[1]);
    }
    // Lists the panes from top to bottom by selection start. A pane without selections counts as
    // 0, which no opened pane here uses, so a 0 marks one inserted by OpenPaneBelowActive.
    std::vector<double> Order() const {
        std::vector<double> order;
        for (const auto& pane : session.Snapshot().panes)
            order.push_back(pane.selections.empty() ? 0 : pane.selections[0].startMinutes);
        return order;
    }
    // Gives -1 when no pane is active and 0 when the active pane has no selection, so the two
    // cases stay distinct from each other and from the starts 1 to 3.
    double ActiveStart() const {
        // The snapshot is kept in a local because the pointer taken from it on the next line must
        // not outlive it.
        const auto record = session.Snapshot();
        const auto* active = record.ActivePane();
        return !active ? -1 : active->selections.empty() ? 0 : active->selections[0].startMinutes;
    }

    // Members are initialised in the order declared, so session has to stand before app, whose
    // initialiser calls it.
    HostSession session;
    Ref<host::HostApplication> app = session.Application();
};

TEST_F(Session, RegistersTheRunningApplicationAndTheCreatableClasses) {
    // Compares object identity: the lookup by name must give the very application the session
    // hands out, not a second one.
    EXPECT_EQ(platform::GetActiveObject(host::progid::Application).As<host::HostApplication>().get(), app.get());
    EXPECT_TRUE(platform::CreateObjectAs<host::ChromatogramData>(host::progid::ChromatogramData));
    EXPECT_TRUE(platform::CreateObjectAs<host::SpectrumData>(host::progid::SpectrumData));
    EXPECT_TRUE(platform::CreateObjectAs<host::ProgressWindow>(host::progid::ProgressWindow));

    // A further class, registered for the session's lifetime.
    const platform::Guid extra = platform::GuidOf("{0F6C1A2B-3D4E-4F50-8192-A3B4C5D6E7F8}");
    session.AddCreatableClass(
        {extra, "Halvorin.TestExtra",
         platform::MakeObject<platform::SimpleFactory<halvorin::objects::ChromatogramDataObject>>()});
    EXPECT_EQ(platform::ClassIdFromProgId("Halvorin.TestExtra"), extra);
}

TEST_F(Session, OpenSourcePaneShowsTheTicWithItsTitleAndSelections) {
    // Experiment -1 takes in every experiment of the sample, so the trace has a point for each of
    // the four scans.
    session.OpenSourcePane(testfile::kTestPath, 1, -1, {{2.5, 1.5}, {0.5, 0.75}});
    const auto record = session.Snapshot();
    ASSERT_EQ(record.panes.size(), 1u);
    const auto& pane = record.panes[0];
    EXPECT_TRUE(pane.active);
    ASSERT_EQ(pane.selections.size(), 2u);  // in the order made; a range given end first is stored start first
    EXPECT_EQ(pane.selections[0].startMinutes, 1.5);
    EXPECT_EQ(pane.selections[0].endMinutes, 2.5);
    EXPECT_EQ(pane.selections[1].startMinutes, 0.5);
    ASSERT_EQ(pane.traces.size(), 1u);
    EXPECT_EQ(pane.traces[0].title, "TIC from Sample 1 (Blank) of " + testfile::kTestName);
    // Each value is the sum of one scan's intensities in time order: 10+50+20 = 80, 5, 30+30 = 60
    // and 1+2 = 3, alternating between experiments 1 and 2.
    EXPECT_EQ(pane.traces[0].y, (std::vector<double>{80, 5, 60, 3}));
    EXPECT_FALSE(pane.axisMinimumMinutes);

    // The component reads it back through the host interfaces.
    auto data = app->ActivePane()->Traces()->Item(1)->TraceData().As<host::ChromatogramData>();
    EXPECT_EQ(data->ExperimentNumber(), -1);
    // Item counts from one, so Item(2) is the range {0.5, 0.75} and Item(3) is already past the
    // end.
    EXPECT_EQ(app->ActivePane()->Selections()->Item(2)->RangeEnd(), 0.75);
    EXPECT_SCRIPT_ERROR(app->ActivePane()->Selections()->Item(3), 9,
                        "Subscript out of range: Selections.Item(3) of 2 selections");

    // The two failures carry different numbers: the file opens but has only samples 1 and 2,
    // whereas the second path cannot be opened at all.
    EXPECT_SCRIPT_ERROR_NUMBER(session.OpenSourcePane(testfile::kTestPath, 5, 1, {}), herr::NoSuchSample);
    EXPECT_SCRIPT_ERROR_NUMBER(session.OpenSourcePane("/no/such/file.mzML", 1, 1, {}), herr::DataFileNotOpened);
    EXPECT_EQ(session.Snapshot().panes.size(), 1u);  // failed opens add no pane
}

TEST_F(Session, OpenPaneBelowActiveInsertsAnActivePaneWhoseTraceLoadsTheSameFile) {
    OpenThree();
    app->Workspace()->OpenPaneBelowActive();
    // The new pane goes directly under the active one, between 2 and 3, and takes over as the
    // active pane. It has no selection, hence the 0.
    EXPECT_EQ(Order(), (std::vector<double>{1, 2, 0, 3}));
    EXPECT_EQ(ActiveStart(), 0);

    Ref<host::Pane> pane = app->ActivePane();
    ASSERT_EQ(pane->Traces()->Count(), 1);
    auto data = pane->Traces()->Item(1)->TraceData().As<host::ChromatogramData>();
    // The inserted pane comes with one trace whose data series is present but empty, and its title
    // stays empty until something is loaded.
    EXPECT_EQ(data->PointCount(), 0);
    EXPECT_EQ(pane->Traces()->Item(1)->Title()->TitleText(), "");
    data->LoadTotalIonChromatogram(1, 1, 2);  // no SetDataFile: bound to the active pane's file
    EXPECT_EQ(pane->Traces()->Item(1)->Title()->TitleText(), "TIC from Sample 1 (Blank) of " + testfile::kTestName);

    // A set title stands from then on.
    pane->Traces()->Item(1)->Title()->SetTitleText("XIC of 100.00-101.00 from Sample 1");
    // A load normally writes its own title, as the first one did. Loading again after SetTitleText
    // shows that the explicit title is not overwritten.
    data->LoadTotalIonChromatogram(2, 1, 1);
    EXPECT_EQ(session.Snapshot().ActivePane()->traces[0].title, "XIC of 100.00-101.00 from Sample 1");
}

TEST_F(Session, ClosePaneMakesThePaneAboveActiveOrTheOneBelowForTheTop) {
    OpenThree();
    app->ClosePane(app->ActivePane());  // the middle one: the top becomes active
    EXPECT_EQ(Order(), (std::vector<double>{1, 3}));
    EXPECT_EQ(ActiveStart(), 1);

    // Nothing lies above the top pane, so the choice falls to the pane below, the one starting at
    // 3.
    app->ClosePane(app->ActivePane());  // the top one: the one below becomes active
    EXPECT_EQ(Order(), (std::vector<double>{3}));
    EXPECT_EQ(ActiveStart(), 3);

    app->ClosePane(app->ActivePane());
    EXPECT_TRUE(Order().empty());
    // Closing the last pane leaves an empty reference, so callers have to test ActivePane before
    // using it.
    EXPECT_FALSE(app->ActivePane());
}

TEST_F(Session, ClosingAPaneThatIsNotActiveKeepsTheActiveOne) {
    OpenThree();
    // Closes the bottom pane while the middle one, start 2, is active. The rule that picks a new
    // active pane must not run here.
    app->ClosePane(session.Workspace().Panes()[2]);
    EXPECT_EQ(Order(), (std::vector<double>{1, 2}));
    EXPECT_EQ(ActiveStart(), 2);
}

TEST_F(Session, PanesOutsideTheWorkspaceAreRefused) {
    OpenThree();
    // This reference keeps the pane object alive after it is closed, so the refusals below concern
    // its membership of the workspace and not a missing object.
    Ref<host::Pane> gone = app->ActivePane();
    app->ClosePane(gone);
    EXPECT_SCRIPT_ERROR(app->ClosePane(gone), herr::PaneNotInWorkspace,
                        "ClosePane: the pane is not in the workspace (it holds 2 panes)");
    EXPECT_SCRIPT_ERROR(app->SetActivePane(gone), herr::PaneNotInWorkspace,
                        "SetActivePane: the pane is not in the workspace (it holds 2 panes)");
    // An empty reference is told apart from a foreign pane: it gives error 91 instead of
    // PaneNotInWorkspace.
    EXPECT_SCRIPT_ERROR(app->ClosePane({}), 91, "Object variable not set: ClosePane was given no pane");
    EXPECT_EQ(Order(), (std::vector<double>{1, 3}));
}

TEST_F(Session, APaneRecordsTracesLabelsAxisAndDisplayCalls) {
    session.OpenSourcePane(testfile::kTestPath, 1, 1, {{1.0, 2.0}});
    Ref<host::Pane> pane = app->ActivePane();
    Ref<host::TraceList> traces = pane->Traces();
    Ref<host::Trace> added = traces->AddTrace();
    EXPECT_EQ(traces->Count(), 2);
    EXPECT_EQ(traces->Item(2).get(), added.get());  // appended at the end
    added->SetTraceData(halvorin::objects::MakeChromatogramData({1.0, 2.0}, {4, 5}));
    added->SetTraceMode(1);
    // The refused call must leave the earlier series in place. The check of traces[1].y against 4,
    // 5 further down relies on that.
    EXPECT_SCRIPT_ERROR(added->SetTraceData({}), 91, "Object variable not set: SetTraceData was given no data series");

    auto adc = platform::CreateObjectAs<host::ChromatogramData>(host::progid::ChromatogramData);
    adc->SetDataFile(testfile::kTestPath);
    // Loads the analog channel of sample 1, so the trace is expected to be flagged as analog and
    // to hold the channel's values 0.1, 0.5, 0.2.
    adc->LoadAdcTrace(1, 0, 0);
    traces->AddTrace()->SetTraceData(adc);

    Ref<host::LabelList> labels = traces->Item(1)->Labels();
    // AddLabel returns the one-based position of the new label, the same number that Item takes.
    EXPECT_EQ(labels->AddLabel("100.0", 1.5, 52.5), 1);
    EXPECT_EQ(labels->AddLabel("200.0", 2.0, 63), 2);
    labels->Item(2)->SetLabelStyle(1);
    EXPECT_EQ(labels->Item(2)->LabelStyle(), 1);
    EXPECT_SCRIPT_ERROR(labels->Item(3), 9, "Subscript out of range: Labels.Item(3) of 2 labels");
    // Zero is out of range because counting starts at one. The three traces are the TIC, the added
    // series and the analog trace.
    EXPECT_SCRIPT_ERROR(traces->Item(0), 9, "Subscript out of range: Traces.Item(0) of 3 traces");

    // Both switches are recorded in order, not just the final state, so the snapshot can show that
    // drawing was held back and then released again.
    pane->SetUpdatesEnabled(false);
    pane->PlotArea()->XAxis()->SetAxisMinimum(1.0);
    pane->PlotArea()->XAxis()->SetAxisMaximum(2.0);
    pane->SetUpdatesEnabled(true);
    pane->RefreshPane();

    const auto record = session.Snapshot();
    const auto& shown = record.panes.at(0);
    // Snapshot vectors count from zero, so traces[1] here is what the host interfaces call
    // Item(2).
    ASSERT_EQ(shown.traces.size(), 3u);
    EXPECT_EQ(shown.traces[1].y, (std::vector<double>{4, 5}));
    EXPECT_EQ(shown.traces[1].mode, 1);
    EXPECT_FALSE(shown.traces[1].isAnalog);
    EXPECT_TRUE(shown.traces[2].isAnalog);
    EXPECT_EQ(shown.traces[2].y, (std::vector<double>{0.1, 0.5, 0.2}));
    ASSERT_EQ(shown.traces[0].labels.size(), 2u);
    EXPECT_EQ(shown.traces[0].labels[0].text, "100.0");
    EXPECT_EQ(shown.traces[0].labels[0].y, 52.5);
    // Only the second label was given a style, so the first shows the default of 0.
    EXPECT_EQ(shown.traces[0].labels[0].style, 0);
    EXPECT_EQ(shown.traces[0].labels[1].style, 1);
    EXPECT_TRUE(shown.traces[1].labels.empty());
    EXPECT_EQ(shown.axisMinimumMinutes, 1.0);
    EXPECT_EQ(shown.axisMaximumMinutes, 2.0);
    EXPECT_EQ(shown.updatesEnabledCalls, (std::vector<bool>{false, true}));
    EXPECT_EQ(shown.refreshCount, 1);
}

TEST_F(Session, ProgressIsRecordedInOrderAndToldToTheListener) {
    std::vector<std::string> heard;
    // The listener refers to a local of this test, while the session lives on until the fixture is
    // destroyed, so no progress call may follow the end of the body.
    session.SetProgressListener([&](const ProgressEvent& event) { heard.push_back(event.message); });
    // The window is created by its class name and not through the session, yet its calls must
    // reach this session's record and listener.
    auto progress = platform::CreateObjectAs<host::ProgressWindow>(host::progid::ProgressWindow);
    progress->ShowProgress(0, "Pelmorix Nilo", "Getting base peak masses");
    progress->UpdateProgress("Getting XIC data", 50, 10);
    progress->CloseProgress();

    const auto events = session.Snapshot().progress;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, ProgressEvent::Kind::Show);
    EXPECT_EQ(events[0].title, "Pelmorix Nilo");
    EXPECT_EQ(events[1].kind, ProgressEvent::Kind::Update);
    EXPECT_EQ(events[1].percent, 50);
    EXPECT_EQ(events[1].step, 10);
    EXPECT_EQ(events[2].kind, ProgressEvent::Kind::Close);
    // Closing also notifies the listener, with an empty message, so three calls give three
    // entries.
    EXPECT_EQ(heard, (std::vector<std::string>{"Getting base peak masses", "Getting XIC data", ""}));
}

TEST_F(Session, AnInterruptAbortsTheNextProgressCallOnceAndTheWindowStillCloses) {
    auto progress = platform::CreateObjectAs<host::ProgressWindow>(host::progid::ProgressWindow);
    progress->ShowProgress(0, "Pelmorix Nilo", "Getting base peak masses");
    // The request comes after the window is shown, so UpdateProgress is the first call to meet it.
    halvorin::objects::RequestInterrupt();
    EXPECT_SCRIPT_ERROR(progress->UpdateProgress("Getting base peak masses", 10, 10), platform::errors::Abort,
                        "Operation aborted");
    EXPECT_FALSE(halvorin::objects::InterruptRequested());  // one interrupt, one abort
    halvorin::objects::RequestInterrupt();
    progress->CloseProgress();
    EXPECT_TRUE(halvorin::objects::InterruptRequested());  // closing does not consume it
    // The request that CloseProgress left pending is used up here, by the next call that can
    // abort.
    EXPECT_SCRIPT_ERROR(progress->ShowProgress(0, "Pelmorix Nilo", "again"), platform::errors::Abort,
                        "Operation aborted");

    const auto events = session.Snapshot().progress;
    // Of the four calls made, ShowProgress and CloseProgress went through, and the aborted update
    // and second show are absent.
    ASSERT_EQ(events.size(), 2u);  // the aborted calls showed nothing
    EXPECT_EQ(events[1].kind, ProgressEvent::Kind::Close);
}

}  // namespace
