// Every host call of a whole run, made to fail in turn: with each of several error numbers, and with an
// empty reference where the call hands back an object. What must happen is derived from where the call
// falls in the run (which step, which failure rule), read off the member names of a clean run's call log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "entry/ProcessClass.h"
#include "halvorin/data/DataFile.h"
#include "halvorin/objects/HostSession.h"
#include "halvorin/xic/FastXicEngine.h"
#include "host/Identifiers.h"
#include "platform/Forms.h"
#include "platform/Object.h"
#include "platform/Regional.h"
#include "platform/ScriptError.h"
#include "platform/Store.h"
#include "tests/support/FaultInjection.h"

namespace {

namespace data = halvorin::data;
namespace objects = halvorin::objects;
using platform::ScriptError;
using testsupport::FaultPlan;
namespace errors = platform::errors;

constexpr const char* kPath = "/memory/sweep.mzML";
constexpr const char* kInjected = "injected failure";
constexpr int kMasses = 2;  // base peaks of the sweep file inside its selection

// Four scans, two compounds (base peaks 200 and 300 inside the selection, so the XIC step makes a second
// pass), and an analog channel that is not flat inside the selection.
void AddSweepFile() {
    data::InMemorySample memory;
    memory.sample.number = 1;
    memory.sample.name = "Mix";
    data::Experiment experiment;
    experiment.number = 1;
    const std::vector<std::vector<std::pair<double, double>>> peaks = {{{200.0, 100}, {300.0, 50}},
                                                                       {{200.0, 1000}, {300.0, 100}},
                                                                       {{200.0, 300}, {300.0, 1100}},
                                                                       {{200.0, 80}, {300.0, 90}}};
    data::AnalogChannel uv;
    uv.name = "UV";
    for (size_t i = 0; i < peaks.size(); ++i) {
        data::ScanInfo info;
        info.rtSeconds = 6.0 * double(i + 1);
        info.id = "scan=" + std::to_string(i + 1);
        memory.sample.scans.push_back(info);
        experiment.scans.push_back(i);
        data::Spectrum spectrum;
        for (auto [mz, intensity] : peaks[i]) spectrum.mz.push_back(mz), spectrum.intensity.push_back(intensity);
        memory.spectra.push_back(spectrum);
        uv.timesMinutes.push_back(0.1 * double(i + 1));
        uv.values.push_back(10.0 * double(i));
    }
    memory.sample.experiments.push_back(experiment);
    memory.sample.channels.push_back(uv);
    data::AddToCache(data::MakeInMemoryFile(kPath, {memory}));
}

struct RunResult {
    std::optional<ScriptError> error;
    std::vector<std::string> calls;
    std::vector<objects::ProgressEvent> progress;
    size_t panes = 0;
    bool paneOpened = false;
    std::vector<platform::UiEvent> shown;
    int64_t faultsApplied = 0;
};

// One whole run as the host starts it, every host object wrapped with `plan`; everything it made is
// released before this returns.
RunResult RunOnce(FaultPlan plan) {
    RunResult result;
    std::string okScript;
    for (int i = 0; i < 8; ++i) okScript += "click OK\n";
    auto ui = std::make_shared<platform::ScriptedUi>(platform::ParseUiScript(okScript));
    platform::SetUiBackend(ui);
    {
        objects::HostSession session({false, false});
        session.AddCreatableClass({host::clsid::FastXic, std::string(host::progid::FastXic),
                                   platform::MakeObject<platform::SimpleFactory<halvorin::xic::FastXicEngine>>()});
        testsupport::FaultyHost faulty(session, plan);
        session.OpenSourcePane(kPath, 1, 1, {{0.15, 0.35}});
        auto processClass = platform::MakeObject<pelmorix::ProcessClass>();
        try {
            processClass->ProcessActive();
        } catch (const ScriptError& e) {
            result.error = e;
        }
        if (processClass->LastRun()) result.paneOpened = processClass->LastRun()->State().paneOpened;
        result.panes = session.Snapshot().panes.size();
        result.progress = session.Progress()->Events();
    }
    platform::SetUiBackend(nullptr);
    result.shown = ui->Shown();
    result.calls = plan.Calls();
    result.faultsApplied = plan.FaultsApplied();
    return result;
}

// Where a call falls in the run, as far as the failure rules tell outcomes apart.
enum class Phase {
    Creation,          // attaching to the host: any failure is 334
    PassedOn,          // DoIt's own calls, base peaks, ADC overlay, finishing: passed on unchanged
    SourceBeforePane,  // set-up before the overlay pane exists: translated
    SourceAfterPane,   // set-up after it is open: translated, pane closed
    AdcPreload,        // swallowed, the run goes on without the ADC trace
    XicFirstRule,      // 13 or lower (negatives too) skipped, 14 and up fail the run
    XicWrapperFirst,   // inside UpdateXIC or the first ReturnXIC: swallowed, the first pass misses its XIC
    XicSecondRule,     // shown in the "Pelmorix" box, the run goes on
    XicWrapperSecond,  // inside a later ReturnXIC: swallowed, that pass misses its XIC
    LabelRange,        // inside ReturnMassRange: shown in the error box, the trace stays unlabelled
    LabelSilent,       // the rest of LabelXicTrace: swallowed silently
    Unsubscribe,       // cannot fail
};

const char* PhaseName(Phase p) {
    switch (p) {
        case Phase::Creation: return "creation";
        case Phase::PassedOn: return "passed on";
        case Phase::SourceBeforePane: return "set-up before the pane";
        case Phase::SourceAfterPane: return "set-up after the pane";
        case Phase::AdcPreload: return "ADC preload";
        case Phase::XicFirstRule: return "XIC first rule";
        case Phase::XicWrapperFirst: return "XIC wrapper, first pass";
        case Phase::XicSecondRule: return "XIC second rule";
        case Phase::XicWrapperSecond: return "XIC wrapper, later pass";
        case Phase::LabelRange: return "ReturnMassRange";
        case Phase::LabelSilent: return "labelling";
        case Phase::Unsubscribe: return "unsubscribe";
    }
    return "?";
}

size_t FindFrom(const std::vector<std::string>& calls, size_t from, const std::string& member) {
    for (size_t i = from; i < calls.size(); ++i)
        if (calls[i] == member) return i;
    throw std::logic_error("the clean run never calls " + member + " after call " + std::to_string(from + 1));
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The phase of every call of a clean run (0-based positions), from the landmarks the steps leave in it.
std::vector<Phase> Phases(const std::vector<std::string>& c) {
    const size_t progressCreate = FindFrom(c, 0, "ProgressWindow.Create");
    const size_t show = FindFrom(c, progressCreate, "ProgressWindow.ShowProgress");
    const size_t paneOpen = FindFrom(c, show, "HostWorkspace.OpenPaneBelowActive");
    const size_t tic = FindFrom(c, paneOpen, "ChromatogramData.LoadTotalIonChromatogram");
    const size_t basePeaks = FindFrom(c, tic, "SpectrumData.Create");
    const size_t updatesOff = FindFrom(c, basePeaks, "Pane.SetUpdatesEnabled");
    const size_t extract = FindFrom(c, updatesOff, "FastXicEngine.ExtractFast");
    // UpdateXIC begins by clearing the XICs of the engine SetMassRanges left.
    size_t updateXic = extract;
    while (updateXic > updatesOff &&
           (c[updateXic - 1] == "FastXicEngine.Xics" || c[updateXic - 1] == "XicList.ClearList"))
        --updateXic;
    const size_t firstXic = FindFrom(c, extract, "XicList.Item");
    const size_t labelling = FindFrom(c, firstXic, "ProgressWindow.UpdateProgress");
    const size_t setActive = FindFrom(c, labelling, "HostApplication.SetActivePane");
    const size_t traceCount = FindFrom(c, setActive, "TraceList.Count");
    const size_t released = FindFrom(c, traceCount, "FastXicEngine.Unsubscribe");
    const size_t updatesOn = FindFrom(c, released, "Pane.SetUpdatesEnabled");

    std::vector<Phase> phases(c.size(), Phase::PassedOn);
    for (size_t k = 0; k < c.size(); ++k) {
        const std::string& m = c[k];
        Phase& p = phases[k];
        const bool xicListCall = m == "FastXicEngine.Xics" || StartsWith(m, "XicList.");
        const bool rangeCall =
            m == "FastXicEngine.MassRanges" || StartsWith(m, "MassRangeList.") || StartsWith(m, "MassRange.");
        if (m == "FastXicEngine.Unsubscribe")
            p = Phase::Unsubscribe;
        else if (k < progressCreate)
            p = Phase::Creation;
        else if (k <= show)
            p = Phase::PassedOn;
        else if (k <= paneOpen)
            p = Phase::SourceBeforePane;
        else if (k <= tic)
            p = Phase::SourceAfterPane;
        else if (k < basePeaks)
            p = Phase::AdcPreload;
        else if (k <= updatesOff)
            p = Phase::PassedOn;
        else if (k < updateXic)
            p = Phase::XicFirstRule;
        else if (k <= extract)
            p = Phase::XicWrapperFirst;
        else if (k <= firstXic)
            p = xicListCall ? Phase::XicWrapperFirst : Phase::XicFirstRule;  // the title read sits in between
        else if (k < labelling)
            p = xicListCall ? Phase::XicWrapperSecond : Phase::XicSecondRule;
        else if (k <= traceCount)
            p = Phase::PassedOn;  // the 80% report and ProcessXICs' own calls
        else if (k < released)
            p = rangeCall ? Phase::LabelRange : Phase::LabelSilent;
        else
            p = Phase::PassedOn;  // ADC overlay, updates on, refresh, close
        (void)updatesOn;
    }
    return phases;
}

bool IsCreate(const std::string& member) {
    return member.ends_with(".Create");
}

// Objects the rules fetch but never use: AddTrace's new trace is reached again through the list.
bool ResultUnused(const std::string& member) {
    return member == "TraceList.AddTrace";
}

struct Variant {
    const char* name;
    bool empty;
    int32_t number;
};

struct Expected {
    std::optional<std::pair<int32_t, std::string>> error;  // reaching the host
    bool runFails = false;                                 // DoIt's failure path runs
    // Message boxes: how many of each caption, and the text of the one when known.
    int pelmorixBoxes = 0;
    bool pelmorixBoxesAtMost = false;  // a skipped failure may or may not lead to a box later
    std::optional<std::string> pelmorixText;
    int niloBoxes = 0;
    bool niloBoxesAtMost = false;
    std::optional<std::string> niloText;
};

std::string StandardText(int32_t number) {
    return platform::StandardErrorText(number);
}

// The failure the component meets at this call: what the host raised, a creation failure as the runtime
// reports it, or the use of the empty reference.
std::pair<int32_t, std::string> Met(const Variant& v, const std::string& member) {
    if (v.empty) return {errors::ObjectNotSet, StandardText(errors::ObjectNotSet)};
    if (IsCreate(member) && v.number != errors::CannotCreateObject) {  // a factory's own 429 passes as it is
        const ScriptError e = platform::StandardError(errors::CannotCreateObject, kInjected);
        return {e.Number(), e.Description()};
    }
    return {v.number, kInjected};
}

std::pair<int32_t, std::string> Translated(std::pair<int32_t, std::string> met) {
    switch (met.first) {
        case 13: return {2, "Check the data you entered!"};
        case 91: return {3, "Application cannot be started without data file!"};
        case 429: return {1, "Application cannot be started without an 'Halvorin'!"};
        default: return met;
    }
}

Expected Expect(Phase phase, const Variant& v, const std::string& member) {
    Expected e;
    if (v.empty && ResultUnused(member)) return e;  // nothing notices
    const auto met = Met(v, member);
    auto fail = [&](std::pair<int32_t, std::string> raised) {
        e.runFails = true;
        if (raised.first != errors::Abort) e.error = raised;
    };
    switch (phase) {
        case Phase::Creation:
            e.error = {334, "Script processing can be started only from the Halvorin Nilo Explore module."};
            break;
        case Phase::PassedOn: fail(met); break;
        case Phase::SourceBeforePane:
        case Phase::SourceAfterPane: fail(Translated(met)); break;
        case Phase::AdcPreload:
        case Phase::LabelSilent:
        case Phase::Unsubscribe: break;
        case Phase::XicFirstRule:
            if (met.first >= 14) {
                fail(met);
            } else {
                // What the skipped action left undone shows up later: a missing XIC in a pass, or no engine
                // for the labels to read their ranges from.
                e.pelmorixBoxes = 1;
                e.pelmorixBoxesAtMost = true;
                e.niloBoxes = kMasses;
                e.niloBoxesAtMost = true;
            }
            break;
        case Phase::XicWrapperFirst:
        case Phase::XicWrapperSecond:
            e.pelmorixBoxes = 1;
            e.pelmorixText = StandardText(errors::ObjectNotSet);
            break;
        case Phase::XicSecondRule:
            e.pelmorixBoxes = 1;
            if (!v.empty) e.pelmorixText = kInjected;
            break;
        case Phase::LabelRange:
            e.niloBoxes = 1;
            e.niloText = std::to_string(met.first) + " " + met.second;
            break;
    }
    return e;
}

// A private store with the ADC overlay on, the sweep file in the cache, one engine thread.
class SweepStore : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        storePath_ = std::filesystem::temp_directory_path() /
                     ("reliability-sweep-" + std::to_string(::getpid()) + "-" + name + ".ini");
        std::filesystem::remove(storePath_);
        ::setenv("PELMORIX_STORE", storePath_.c_str(), 1);
        ::setenv("HALVORIN_XIC_THREADS", "1", 1);
        platform::SetRegionalSettings({U'.', U','});
        platform::WriteSetting("Pelmorix Nilo", "Script Settings", "Overlay ADC", "1");
        AddSweepFile();
    }
    void TearDown() override {
        data::ClearCache();
        std::filesystem::remove(storePath_);
        ::unsetenv("PELMORIX_STORE");
        ::unsetenv("HALVORIN_XIC_THREADS");
    }
    std::filesystem::path storePath_;
};

class FaultSweep : public SweepStore, public ::testing::WithParamInterface<Variant> {};
using FaultSweep_Subscription = SweepStore;

void CheckOutcome(const RunResult& r, const Expected& e, bool paneExpectedOpen) {
    if (e.error) {
        ASSERT_TRUE(r.error) << "expected error " << e.error->first << " " << e.error->second;
        EXPECT_EQ(r.error->Number(), e.error->first) << r.error->Description();
        EXPECT_EQ(r.error->Description(), e.error->second);
    } else if (r.error) {
        ADD_FAILURE() << "unexpected error " << r.error->Number() << " " << r.error->Description();
    }
    const bool shown = std::any_of(r.progress.begin(), r.progress.end(),
                                   [](const auto& p) { return p.kind == objects::ProgressEvent::Kind::Show; });
    if (shown) {
        EXPECT_EQ(r.progress.back().kind, objects::ProgressEvent::Kind::Close) << "progress left open";
    }
    // The overlay pane goes exactly when it was opened and the run failed.
    if (e.runFails || e.error) {
        EXPECT_EQ(r.panes, 1u) << (r.paneOpened ? "overlay pane left open" : "a pane opened by a failed call");
    } else {
        EXPECT_EQ(r.panes, 2u) << "overlay pane missing after a run that did not fail";
    }
    if (e.runFails) {
        EXPECT_EQ(r.paneOpened, paneExpectedOpen);
    }
    int pelmorix = 0, nilo = 0;
    for (const auto& event : r.shown) {
        ASSERT_TRUE(event.messageBox) << "a dialog was shown";
        if (event.messageBox->caption == "Pelmorix") {
            ++pelmorix;
            if (e.pelmorixText) {
                EXPECT_EQ(event.messageBox->text, *e.pelmorixText);
            }
        } else if (event.messageBox->caption == "Pelmorix Nilo Error") {
            ++nilo;
            if (e.niloText) {
                EXPECT_EQ(event.messageBox->text, *e.niloText);
            }
        } else {
            ADD_FAILURE() << "message box '" << event.messageBox->caption << "': " << event.messageBox->text;
        }
    }
    if (e.pelmorixBoxesAtMost) {
        EXPECT_LE(pelmorix, e.pelmorixBoxes);
    } else {
        EXPECT_EQ(pelmorix, e.pelmorixBoxes);
    }
    if (e.niloBoxesAtMost) {
        EXPECT_LE(nilo, e.niloBoxes);
    } else {
        EXPECT_EQ(nilo, e.niloBoxes);
    }
}

TEST_P(FaultSweep, EveryHostCallFailingMeetsItsFailureRule) {
    const Variant& v = GetParam();
    const int64_t liveAtStart = platform::LiveObjectCount();
    const RunResult clean = RunOnce(FaultPlan());
    ASSERT_FALSE(clean.error) << clean.error->Description();
    ASSERT_EQ(clean.panes, 2u);
    ASSERT_TRUE(clean.shown.empty());
    ASSERT_EQ(platform::LiveObjectCount(), liveAtStart);
    const std::vector<Phase> phases = Phases(clean.calls);
    const size_t paneOpen = FindFrom(clean.calls, 0, "HostWorkspace.OpenPaneBelowActive");

    int cases = 0;
    for (size_t k = 0; k < clean.calls.size(); ++k) {
        const std::string& member = clean.calls[k];
        FaultPlan plan;
        if (v.empty) {
            // The member's own count of calls up to k: the plan addresses calls by member.
            const int64_t nth = std::count(clean.calls.begin(), clean.calls.begin() + static_cast<long>(k) + 1, member);
            try {
                plan.ReturnEmpty(member, nth);
            } catch (const std::invalid_argument&) {
                continue;  // returns no object
            }
        } else {
            plan.FailNthCall(static_cast<int64_t>(k) + 1, v.number, kInjected);
        }
        SCOPED_TRACE("call " + std::to_string(k + 1) + " " + member + " (" + PhaseName(phases[k]) + ")");
        const RunResult r = RunOnce(plan);
        ++cases;
        ASSERT_EQ(r.calls.size() > k ? r.calls[k] : "", member) << "the run no longer repeats the clean run";
        EXPECT_EQ(r.faultsApplied, 1);
        CheckOutcome(r, Expect(phases[k], v, member), k > paneOpen);
        ASSERT_EQ(platform::LiveObjectCount(), liveAtStart) << "objects left alive";
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(cases, 0);
    RecordProperty("cases", cases);
}

// Regression: a failed subscription to the engine made for the ranges was skipped by the XIC step's first
// rule, and UpdateXIC then waited for ever for reports that could not arrive.
TEST_F(FaultSweep_Subscription, AFailedSubscriptionDoesNotLeaveUpdateXicWaitingForEver) {
    FaultPlan plan;
    plan.FailCall("FastXicEngine.Subscribe", 2, 5, kInjected);  // the engine SetMassRanges makes
    const RunResult r = RunOnce(plan);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.faultsApplied, 1);
    ASSERT_FALSE(r.shown.empty());
    EXPECT_EQ(r.shown[0].messageBox->caption, "Pelmorix");
    EXPECT_EQ(r.panes, 2u);
}

INSTANTIATE_TEST_SUITE_P(Numbers, FaultSweep,
                         ::testing::Values(Variant{"InvalidArgument5", false, 5},
                                           Variant{"SubscriptOutOfRange9", false, 9},
                                           Variant{"TypeMismatch13", false, 13}, Variant{"ObjectNotSet91", false, 91},
                                           Variant{"CannotCreate429", false, 429},
                                           Variant{"HostNumber1000", false, 1000}, Variant{"Negative", false, -7},
                                           Variant{"Abort", false, errors::Abort}, Variant{"EmptyReference", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
