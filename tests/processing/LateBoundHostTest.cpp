// The component against a host it reaches only late-bound, as when each side has its own runtime: every
// object crosses as a bare Dispatch, both ways, and the component sees the host through views.
#include <gmock/gmock.h>

#include "halvorin/xic/FastXicEngine.h"
#include "host/Identifiers.h"
#include "host/LateBinding.h"
#include "platform/LateBoundViews.h"
#include "tests/processing/ProcessingFixture.h"
#include "tests/support/ErrorMatchers.h"

namespace pelmorix::testing {
namespace {

namespace objects = halvorin::objects;
using platform::Dispatch;
using platform::ErrorInfo;
using platform::InvokeKind;
using platform::Ref;
using platform::Status;
using platform::Unknown;
using platform::Variant;

// A Dispatch seen from the other runtime: only its members by name. Objects in arguments and results cross
// the same way, and one crossing back arrives as the Dispatch it was.
class Foreign final : public platform::LateBoundObject<platform::Object<Dispatch>> {
public:
    explicit Foreign(Ref<Dispatch> inner) : inner_(std::move(inner)) {}

    // Cross works the same in either direction. Plain values and null references pass through
    // unchanged, an object that is already a Foreign is unwrapped to the Dispatch inside it, and
    // any other object is wrapped in a new Foreign. Two crossings therefore cancel out, and
    // wrappers never stack.
    static Variant Cross(const Variant& value) {
        const auto* object = std::get_if<Ref<Unknown>>(&value.Value());
        if (!object || !*object) return value;
        // This test must come before the wrapping below. Without it, an object returning to its
        // own side would arrive as a wrapper around a wrapper, and identity comparisons there
        // would fail.
        if (auto* foreign = dynamic_cast<Foreign*>(object->get())) return Variant(Ref<Unknown>(foreign->inner_));
        return Variant(Ref<Unknown>(platform::MakeObject<Foreign>(object->As<Dispatch>())));
    }

    // The ids are those of the inner object, so Invoke can pass a dispId on without translating
    // it.
    Status GetIdOfName(std::string_view name, int32_t& dispId) noexcept override {
        return inner_->GetIdOfName(name, dispId);
    }

    // Each argument crosses on the way in, and the result and by-reference arguments cross on the
    // way back. The inner object never sees the caller's own variants, only the copies in slots.
    Status Invoke(int32_t dispId, InvokeKind kind, std::span<Variant> args, Variant* result,
                  ErrorInfo* error) noexcept override {
        try {
            // Both vectors get their full size up front because crossed holds references to
            // elements of slots, and a reallocation would leave those references dangling.
            std::vector<Variant> slots(args.size());
            std::vector<Variant> crossed(args.size());
            for (size_t i = 0; i < args.size(); ++i) {
                slots[i] = Cross(args[i].Deref());
                // A by-reference argument points at its slot, so what the callee writes lands
                // there and can be crossed before the caller sees it.
                crossed[i] = args[i].IsByRef() ? Variant::ByRef(slots[i]) : slots[i];
            }
            Variant value;
            Status s = inner_->Invoke(dispId, kind, crossed, &value, error);
            // A failed call returns before anything is copied back, so the caller's by-reference
            // arguments and result keep their old values.
            if (s != platform::status::Ok) return s;
            for (size_t i = 0; i < args.size(); ++i)
                if (args[i].IsByRef()) args[i].Deref() = Cross(slots[i]);
            // The caller may pass no result, but the inner call is still given a place for one.
            if (result) *result = Cross(value);
            return s;
        } catch (const platform::ScriptError& e) {
            // The method is noexcept, so a ScriptError thrown while crossing has to leave as a
            // status with its number and text. Escaping as an exception, it would end the process.
            if (error) *error = {e.Number(), e.Description(), {}};
            return platform::status::Exception;
        }
    }

private:
    Ref<Dispatch> inner_;
};

// Unlike Cross, this starts from a host object that is not yet a Dispatch, so Expose supplies one
// first. It wraps every time and does not look for an existing Foreign.
Ref<Unknown> AcrossTheBoundary(const Ref<Unknown>& hostObject) {
    return Ref<Unknown>(platform::MakeObject<Foreign>(host::Expose(hostObject)));
}

// A host class whose new objects are handed out across the boundary.
class CrossingFactory final : public platform::Object<platform::ClassFactory> {
public:
    explicit CrossingFactory(Ref<platform::ClassFactory> real) : real_(std::move(real)) {}

    // The requested interface id is ignored. The real factory is asked for Unknown, and the caller
    // gets a Foreign around the new object, from which it must obtain any host interface through a
    // view.
    Status CreateInstance(const platform::Guid&, Unknown** result, ErrorInfo* error) noexcept override {
        Unknown* made = nullptr;
        Status s = real_->CreateInstance(Unknown::Iid, &made, error);
        if (s != platform::status::Ok) return s;
        try {
            // Adopt takes over the reference that the real factory handed out, and Detach passes
            // the wrapper's reference to the caller, so the counts stay balanced.
            Ref<Unknown> crossed = AcrossTheBoundary(Ref<Unknown>::Adopt(made));
            *result = crossed.Detach();
            return platform::status::Ok;
        } catch (const platform::ScriptError& e) {
            if (error) *error = {e.Number(), e.Description(), {}};
            return platform::status::Exception;
        }
    }
    Status LockServer(bool lock) noexcept override { return real_->LockServer(lock); }

private:
    Ref<platform::ClassFactory> real_;
};

// Two compounds: 200 apexes at scan 2 and 300 at scan 4; 150 is noise below the threshold of 10.
std::vector<ScanSpec> TwoCompounds() {
    // Scan 3 has its strongest peak at 200.1 rather than 200.0, so a run over scans 2 to 4 meets
    // the base peaks 200.0, 200.1 and 300.0 and has to merge the first two.
    return {
        {0.1, {{150.0, 5}, {200.0, 100}, {300.0, 50}}},  {0.2, {{150.0, 5}, {200.0, 1000}, {300.0, 100}}},
        {0.3, {{150.0, 5}, {200.1, 500}, {300.0, 400}}}, {0.4, {{150.0, 5}, {200.0, 200}, {300.0, 1200}}},
        {0.5, {{150.0, 5}, {200.0, 50}, {300.0, 300}}},
    };
}

std::vector<halvorin::data::AnalogChannel> OneChannel() {
    halvorin::data::AnalogChannel uv;
    uv.name = "UV";
    uv.timesMinutes = {0.1, 0.2, 0.3, 0.4, 0.5};
    uv.values = {0, 10, 20, 30, 40};
    return {uv};
}

class LateBoundHostTest : public ProcessingTest {
protected:
    void SetUp() override {
        ProcessingTest::SetUp();
        // A Foreign offers only Dispatch, so the views have to be registered before the component
        // asks one for a host interface.
        host::RegisterLateBoundViews();
    }
    // The component goes first because it may still hold host objects. The registrations follow,
    // since they wrap objects of the session, which the base class destroys last.
    void TearDown() override {
        processClass_.reset();
        boundary_.clear();
        running_ = {};
        ProcessingTest::TearDown();
    }

    // From here on the component meets the host only across the boundary.
    void CrossBoundary() {
        // The fixture's direct registration of the XIC engine must go, or the component could
        // still create an engine that has not crossed the boundary.
        extraClasses_.clear();
        session_.reset();
        session_ = std::make_unique<objects::HostSession>(objects::SessionOptions{false, false});
        // The engine joins the session's own creatable classes so that the loop below wraps it
        // like the rest.
        session_->AddCreatableClass({host::clsid::FastXic, std::string(host::progid::FastXic),
                                     platform::MakeObject<platform::SimpleFactory<halvorin::xic::FastXicEngine>>()});
        // Every class keeps its clsid and progId and changes only its factory, so the component
        // looks it up as before but receives a Foreign.
        for (const auto& creatable : session_->CreatableClasses())
            boundary_.emplace_back(creatable.clsid, creatable.progId,
                                   platform::MakeObject<CrossingFactory>(creatable.factory));
        // From now on GetActiveObject yields a wrapped Application, and whatever is reached
        // through it crosses in Foreign::Invoke.
        running_ = platform::ActiveObjectRegistration(std::string(host::progid::Application),
                                                      AcrossTheBoundary(session_->Application()));
    }

    std::vector<platform::ClassRegistration> boundary_;
    platform::ActiveObjectRegistration running_;
};

// The size assertions come before the indexing they protect. A failed ASSERT leaves only this
// helper, not the calling test.
void ExpectSamePanes(const objects::WorkspaceRecord& direct, const objects::WorkspaceRecord& crossed) {
    ASSERT_EQ(crossed.panes.size(), direct.panes.size());
    for (size_t p = 0; p < direct.panes.size(); ++p) {
        const auto& a = direct.panes[p];
        const auto& b = crossed.panes[p];
        EXPECT_EQ(b.active, a.active) << "pane " << p;
        EXPECT_EQ(b.axisMinimumMinutes, a.axisMinimumMinutes);
        EXPECT_EQ(b.axisMaximumMinutes, a.axisMaximumMinutes);
        EXPECT_EQ(b.updatesEnabledCalls, a.updatesEnabledCalls);
        EXPECT_EQ(b.refreshCount, a.refreshCount);
        ASSERT_EQ(b.traces.size(), a.traces.size()) << "pane " << p;
        for (size_t t = 0; t < a.traces.size(); ++t) {
            EXPECT_EQ(b.traces[t].title, a.traces[t].title);
            EXPECT_EQ(b.traces[t].mode, a.traces[t].mode);
            EXPECT_EQ(b.traces[t].isAnalog, a.traces[t].isAnalog);
            // Coordinates and intensities are compared exactly, because both runs work on the same
            // data and crossing must not change a single bit.
            EXPECT_EQ(b.traces[t].xMinutes, a.traces[t].xMinutes);
            EXPECT_EQ(b.traces[t].y, a.traces[t].y);
            ASSERT_EQ(b.traces[t].labels.size(), a.traces[t].labels.size());
            for (size_t l = 0; l < a.traces[t].labels.size(); ++l) {
                EXPECT_EQ(b.traces[t].labels[l].text, a.traces[t].labels[l].text);
                EXPECT_EQ(b.traces[t].labels[l].x, a.traces[t].labels[l].x);
                EXPECT_EQ(b.traces[t].labels[l].y, a.traces[t].labels[l].y);
                EXPECT_EQ(b.traces[t].labels[l].style, a.traces[t].labels[l].style);
            }
        }
    }
}

TEST_F(LateBoundHostTest, ARunAcrossTheBoundaryShowsWhatADirectRunShows) {
    Setting("Overlay ADC", "1");
    // The file stays in the data cache until TearDown, so the second run can open the same path in
    // a new session.
    const std::string path = MakeMemoryFile("crossed.mzML", TwoCompounds(), OneChannel());
    Run(path, {{0.15, 0.45}});
    // The panes and progress are copied here because CrossBoundary destroys the session that
    // recorded them.
    const objects::WorkspaceRecord direct = session_->Snapshot();
    const auto directProgress = Progress();
    // These counts keep the later comparison from passing on two runs that both showed nothing.
    ASSERT_EQ(direct.panes.size(), 2u);
    ASSERT_EQ(direct.panes[1].traces.size(), 3u);  // two XICs and the analog trace

    // A fresh process class carries over no run from the old session, and the old one is released
    // while that session still exists.
    processClass_ = platform::MakeObject<ProcessClass>();
    CrossBoundary();
    Run(path, {{0.15, 0.45}});
    ExpectSamePanes(direct, session_->Snapshot());
    EXPECT_EQ(Progress(), directProgress);
}

TEST_F(LateBoundHostTest, AHostErrorCrossesWithItsNumberAndText) {
    CrossBoundary();
    // A source pane with one selection, asked for a second: the host's refusal arrives as the host raised it.
    const std::string path = MakeMemoryFile("short.mzML", TwoCompounds());
    session_->OpenSourcePane(path, 1, 1, {{0.15, 0.45}});
    Ref<Unknown> application = platform::GetActiveObject(host::progid::Application);
    auto pane = application.As<host::HostApplication>()->ActivePane();
    try {
        // Items count from 1, so 2 is just past the only selection.
        pane->Selections()->Item(2);
        FAIL() << "a second selection was found";
    } catch (const platform::ScriptError& e) {
        try {
            // The same call made directly on the host supplies the expected number and text, so
            // neither is written into the test.
            session_->Application()->ActivePane()->Selections()->Item(2);
            FAIL() << "the host found a second selection";
        } catch (const platform::ScriptError& direct) {
            EXPECT_EQ(e.Number(), direct.Number());
            EXPECT_EQ(e.Description(), direct.Description());
        }
    }
}

TEST_F(LateBoundHostTest, AViewExistsOnlyForWhatTheObjectIs) {
    CrossBoundary();
    session_->OpenSourcePane(MakeMemoryFile("kinds.mzML", TwoCompounds()), 1, 1, {{0.15, 0.45}});
    auto application = platform::GetActiveObject(host::progid::Application).As<host::HostApplication>();
    auto pane = application->ActivePane();
    EXPECT_FALSE(pane.TryAs<host::TraceList>());
    Ref<host::DataSeries> series = pane->Traces()->Item(1)->TraceData();
    auto chromatogram = series.As<host::ChromatogramData>();
    EXPECT_FALSE(series.TryAs<host::SpectrumData>());

    // Out parameters come back through the views.
    int32_t minIndex = -1, maxIndex = -1;
    // The indexes start at -1, so an out parameter lost on the way back would differ from the
    // index that the direct call finds.
    chromatogram->FindMinMax(0.0, 1.0, minIndex, maxIndex);
    int32_t directMin = -1, directMax = -1;
    auto directSeries = session_->Application()->ActivePane()->Traces()->Item(1)->TraceData();
    directSeries->FindMinMax(0.0, 1.0, directMin, directMax);
    EXPECT_EQ(minIndex, directMin);
    EXPECT_EQ(maxIndex, directMax);

    // A view handed back reaches the host's own object.
    const auto first = session_->Application()->ActivePane();
    // Opening a second pane makes it the active one, so the SetActivePane call below has something
    // to change.
    session_->OpenSourcePane(MakeMemoryFile("second.mzML", TwoCompounds()), 1, 1, {{0.15, 0.45}});
    ASSERT_NE(session_->Application()->ActivePane(), first);
    // The pane goes back as a Foreign, and Cross unwraps it. The host therefore receives its own
    // pane, equal to first, and not a wrapper it has never seen.
    application->SetActivePane(pane);
    EXPECT_EQ(session_->Application()->ActivePane(), first);
}

}  // namespace
}  // namespace pelmorix::testing
