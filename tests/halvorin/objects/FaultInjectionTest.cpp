// The fault-injecting wrapper: planned failures and empty returns, wrapping of everything handed out,
// unwrapping of what is handed back, counts and the call log.
#include <gtest/gtest.h>

#include "halvorin/objects/HostSession.h"
#include "halvorin/objects/Objects.h"
#include "host/FastXic.h"
#include "host/Identifiers.h"
#include "tests/halvorin/objects/TestFile.h"
#include "tests/support/ErrorMatchers.h"
#include "tests/support/FaultInjection.h"

namespace {

using platform::Ref;
using testsupport::FaultPlan;
using testsupport::FaultyHost;

// Each test gets a fresh session and an empty plan. The wrappers made from the plan record into
// it, so a test adds its faults, drives the wrapped objects, then reads counts and log from the
// same plan.
class Faults : public testing::Test {
protected:
    void SetUp() override {
        testfile::Install();
        // The two ranges become the pane's selections, which is why the first test expects a count
        // of 2 and a start of 2.0 for item 2.
        session.OpenSourcePane(testfile::kTestPath, 1, 1, {{1.0, 2.0}, {2.0, 2.5}});
    }
    void TearDown() override { halvorin::data::ClearCache(); }

    // The session is told to register neither itself nor its classes, which leaves registration to
    // FaultyHost in the test that looks objects up by identifier.
    halvorin::objects::HostSession session{{.registerApplication = false, .registerClasses = false}};
    FaultPlan plan;
};

TEST_F(Faults, TheKthCallOfAMemberFailsAndTheOthersPassThrough) {
    // The 2 is the ordinal of the call, counted from 1 over the life of the plan: the first and
    // third calls below pass through and the second raises 91.
    plan.FailCall("Pane.Selections", 2, 91, "Object variable not set");
    auto app = testsupport::WrapApplication(session.Application(), plan);
    Ref<host::Pane> pane = app->ActivePane();
    EXPECT_EQ(pane->Selections()->Count(), 2);
    EXPECT_SCRIPT_ERROR(pane->Selections(), 91, "Object variable not set");
    EXPECT_EQ(pane->Selections()->Item(2)->RangeStart(), 2.0);

    // A failed call still counts, so there are three calls but only one fault applied.
    EXPECT_EQ(plan.CallCount("Pane.Selections"), 3);
    EXPECT_EQ(plan.FaultsApplied(), 1);
    // The log keeps call order across all wrapped objects, and the failed Pane.Selections has its
    // entry like the others. Adding or reordering a wrapped call above changes this list.
    EXPECT_EQ(plan.Calls(), (std::vector<std::string>{"HostApplication.ActivePane", "Pane.Selections",
                                                      "SelectionList.Count", "Pane.Selections", "Pane.Selections",
                                                      "SelectionList.Item", "SelectionRange.RangeStart"}));
}

TEST_F(Faults, TheKthHostCallOverallFails) {
    // 0x80004004 is above the int32_t maximum, so it is written unsigned and cast, giving
    // -2147467260. The count here runs over all members: ActivePane is 1, Traces is 2, and Item is
    // 3 and fails.
    plan.FailNthCall(3, static_cast<int32_t>(0x80004004u), "Operation aborted");
    auto app = testsupport::WrapApplication(session.Application(), plan);
    Ref<host::Pane> pane = app->ActivePane();
    Ref<host::TraceList> traces = pane->Traces();
    EXPECT_SCRIPT_ERROR(traces->Item(1), platform::errors::Abort, "Operation aborted");
    EXPECT_EQ(traces->Count(), 1);
    // The failing Item and the Count after it are both included.
    EXPECT_EQ(plan.TotalCalls(), 4);
}

TEST_F(Faults, AnEmptyReferenceInPlaceOfAnObject) {
    // ReturnEmpty can be chained, and each member has its own count: the first ActivePane and the
    // first DataFileInfo come back empty, the second of each is real.
    plan.ReturnEmpty("HostApplication.ActivePane", 1).ReturnEmpty("ChromatogramData.DataFileInfo", 1);
    auto app = testsupport::WrapApplication(session.Application(), plan);
    // An empty return raises no error; the caller just gets a reference that tests false.
    EXPECT_FALSE(app->ActivePane());
    Ref<host::Pane> pane = app->ActivePane();
    ASSERT_TRUE(pane);
    // The data object keeps its kind through the wrapper.
    auto data = pane->Traces()->Item(1)->TraceData().As<host::ChromatogramData>();
    EXPECT_FALSE(data->DataFileInfo());
    EXPECT_EQ(data->DataFileInfo()->PathName(), testfile::kTestPath);
    EXPECT_EQ(plan.FaultsApplied(), 2);
}

TEST_F(Faults, ObjectsHandedBackReachTheRealObjectsUnwrapped) {
    auto app = testsupport::WrapApplication(session.Application(), plan);
    app->Workspace()->OpenPaneBelowActive();
    Ref<host::Pane> overlay = app->ActivePane();
    Ref<host::Pane> source = session.Workspace().Panes()[0];
    // This pane comes from a second wrapper around the same application, so unwrapping must not
    // depend on which wrapper handed the object out.
    app->SetActivePane(testsupport::WrapApplication(session.Application(), plan)->ActivePane());

    Ref<host::TraceList> traces = overlay->Traces();
    auto first = traces->Item(1)->TraceData().As<host::ChromatogramData>();
    first->LoadTotalIonChromatogram(1, 1, 1);
    traces->AddTrace();
    traces->Item(2)->SetTraceData(first->CloneSeries());  // a wrapped clone
    auto second = traces->Item(2)->TraceData().As<host::ChromatogramData>();
    // The argument here is a plain, unwrapped series, which has to be accepted as well as the
    // wrapped one in the next call.
    second->AssignSeries(halvorin::objects::MakeChromatogramData({1.0}, {9}));
    first->AssignSeries(second);  // a wrapped series of this host is accepted

    // The snapshot is taken from the session itself, past the wrapper, so it shows what really
    // reached the host's objects.
    auto record = session.Snapshot();
    ASSERT_EQ(record.panes.size(), 2u);
    EXPECT_EQ(record.panes[1].traces[1].y, (std::vector<double>{9}));
    EXPECT_EQ(record.panes[1].traces[0].y, (std::vector<double>{9}));
    // Trace 2 never loaded anything itself: its title came with the clone of trace 1 and outlasted
    // the AssignSeries that replaced its points.
    EXPECT_EQ(record.panes[1].traces[1].title, "TIC from Sample 1 (Blank) of " + testfile::kTestName);

    app->ClosePane(app->ActivePane());
    EXPECT_EQ(session.Snapshot().panes.size(), 1u);
    // The addresses can be compared because both panes come straight from the session; a wrapper
    // would have an address of its own.
    EXPECT_EQ(session.Workspace().ActivePane().get(), source.get());
}

TEST_F(Faults, FaultyHostRegistersTheWrappedApplicationAndClasses) {
    // XValue is planned under DataSeries although it is called on a ChromatogramData. The 2 means
    // the second call and only happens to equal the index passed to it below.
    plan.FailCall("DataSeries.XValue", 2, 1007, "Cannot load the spectrum")
        .FailCall("SpectrumData.Create", 1, 5, "not now");
    FaultyHost faulty(session, plan);
    auto app = platform::GetActiveObject(host::progid::Application).As<host::HostApplication>();
    EXPECT_EQ(app.get(), faulty.Application().get());

    auto data = platform::CreateObjectAs<host::ChromatogramData>(host::progid::ChromatogramData);
    data->SetDataFile(testfile::kTestPath);
    data->LoadTotalIonChromatogram(1, 1, 1);
    EXPECT_EQ(data->XValue(1), 1.0);
    EXPECT_SCRIPT_ERROR(data->XValue(2), 1007, "Cannot load the spectrum");
    // Creating an object counts as a call too, under the class name followed by Create.
    EXPECT_EQ(plan.CallCount("ChromatogramData.Create"), 1);

    // The platform reports any failed creation as 429.
    EXPECT_SCRIPT_ERROR_NUMBER(platform::CreateObject(host::progid::SpectrumData),
                               platform::errors::CannotCreateObject);
    // Only the first creation was planned to fail, so the same request now succeeds.
    EXPECT_TRUE(platform::CreateObjectAs<host::SpectrumData>(host::progid::SpectrumData));

    auto progress = platform::CreateObjectAs<host::ProgressWindow>(host::progid::ProgressWindow);
    progress->ShowProgress(0, "Pelmorix Nilo", "Getting base peak masses");
    EXPECT_EQ(plan.CallCount("ProgressWindow.ShowProgress"), 1);
    // The window was created through the wrapped class, yet its progress arrives in the real
    // session.
    EXPECT_EQ(session.Snapshot().progress.size(), 1u);
}

// Just enough of an XIC engine to see its objects wrapped.
class FakeRange : public platform::Object<host::MassRange> {
public:
    double StartMass() override { return start; }
    void SetStartMass(double amu) override { start = amu; }
    double EndMass() override { return end; }
    void SetEndMass(double amu) override { end = amu; }
    double start = 0, end = 0;
};

class FakeRangeList : public platform::Object<host::MassRangeList> {
public:
    int32_t Count() override { return static_cast<int32_t>(ranges.size()); }
    // Indexes start at 1. An index of 0 turns into a huge size_t, so at() throws rather than
    // reading outside the vector.
    Ref<host::MassRange> Item(int32_t index) override { return ranges.at(static_cast<size_t>(index - 1)); }
    // The list and the caller share the new range, so a mass set through the returned reference
    // can be read back from the list.
    Ref<host::MassRange> AddRange() override { return ranges.emplace_back(platform::MakeObject<FakeRange>()); }
    void ClearList() override { ranges.clear(); }
    std::vector<Ref<host::MassRange>> ranges;
};

class FakeEngine : public platform::Object<host::FastXicEngine> {
public:
    void SetDataFileName(const std::string&) override {}
    void SetSampleNumber(int32_t) override {}
    void SetPeriodNumber(int32_t) override {}
    void SetExperimentNumber(int32_t) override {}
    Ref<host::MassRangeList> MassRanges() override { return ranges; }
    Ref<host::XicList> Xics() override { return {}; }
    void ExtractFast() override {
        // Progress is reported once, before ExtractFast returns, so a test can check the sink
        // straight afterwards without waiting.
        if (sink) sink->ReportProgress(100);
    }
    // One sink is held at a time: a second Subscribe replaces the first, and the cookie is 1 every
    // time.
    uint32_t Subscribe(Ref<host::FastXicEvents> events) override {
        sink = std::move(events);
        return 1;
    }
    void Unsubscribe(uint32_t) noexcept override { sink.reset(); }
    // Kept under its concrete type so that a test can look into the vector behind the interface.
    Ref<FakeRangeList> ranges = platform::MakeObject<FakeRangeList>();
    Ref<host::FastXicEvents> sink;
};

class Sink : public platform::Object<host::FastXicEvents> {
public:
    void ReportProgress(int32_t percent) override { last = percent; }
    int32_t last = 0;
};

TEST_F(Faults, TheXicEnginesObjectsAreWrappedToo) {
    // Calls are counted per member name, not per object: the two SetEndMass calls below go to
    // different ranges, and the second one fails.
    plan.FailCall("MassRange.SetEndMass", 2, 6, "Overflow");
    auto real = platform::MakeObject<FakeEngine>();
    auto engine = testsupport::WrapObject(Ref<host::FastXicEngine>(real), plan).As<host::FastXicEngine>();
    auto sink = platform::MakeObject<Sink>();
    engine->Subscribe(sink);
    // The sink reaches the engine as the caller's own object. The cast gives both pointers the
    // interface type before they are compared.
    EXPECT_EQ(real->sink.get(), static_cast<host::FastXicEvents*>(sink.get()));
    Ref<host::MassRangeList> ranges = engine->MassRanges();
    ranges->AddRange()->SetEndMass(101);
    EXPECT_SCRIPT_ERROR(ranges->AddRange()->SetEndMass(201), 6, "Overflow");
    engine->ExtractFast();
    EXPECT_EQ(sink->last, 100);
    engine->Unsubscribe(1);
    EXPECT_FALSE(real->sink);
    // Read from the real list, which shows that the first SetEndMass passed through the wrapped
    // range.
    EXPECT_EQ(real->ranges->ranges.at(0).As<host::MassRange>()->EndMass(), 101);
    // The sink's ReportProgress and the direct reads on the real engine leave no entry, since
    // neither goes through a wrapper.
    EXPECT_EQ(plan.Calls(),
              (std::vector<std::string>{"FastXicEngine.Subscribe", "FastXicEngine.MassRanges", "MassRangeList.AddRange",
                                        "MassRange.SetEndMass", "MassRangeList.AddRange", "MassRange.SetEndMass",
                                        "FastXicEngine.ExtractFast", "FastXicEngine.Unsubscribe"}));
}

// A bad name throws as soon as the fault is planned. Otherwise a misspelling would give a fault
// that never fires, and a test could pass without having tried it.
TEST_F(Faults, PlansNamingNoMemberAreRefused) {
    EXPECT_THROW(plan.FailCall("Pane.Selection", 1, 91, "x"), std::invalid_argument);
    EXPECT_THROW(plan.ReturnEmpty("Pane.RefreshPane", 1), std::invalid_argument);
    EXPECT_EQ(plan.TotalCalls(), 0);
}

}  // namespace
