#include "tests/support/FaultInjection.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "host/FastXic.h"
#include "host/Identifiers.h"

namespace testsupport {

using platform::Guid;
using platform::MakeObject;
using platform::Ref;
using platform::Unknown;

namespace {

// Every member a plan may name; true for those that return an object.
const std::map<std::string, bool, std::less<>>& Members() {
    static const std::map<std::string, bool, std::less<>> members = {
        {"SelectionRange.RangeStart", false},
        {"SelectionRange.RangeEnd", false},
        {"SelectionList.Count", false},
        {"SelectionList.Item", true},
        {"TraceTitle.TitleText", false},
        {"TraceTitle.SetTitleText", false},
        {"Label.LabelStyle", false},
        {"Label.SetLabelStyle", false},
        {"LabelList.Count", false},
        {"LabelList.AddLabel", false},
        {"LabelList.Item", true},
        {"Trace.TraceData", true},
        {"Trace.SetTraceData", false},
        {"Trace.Title", true},
        {"Trace.SetTraceMode", false},
        {"Trace.Labels", true},
        {"TraceList.Count", false},
        {"TraceList.Item", true},
        {"TraceList.AddTrace", true},
        {"XAxis.SetAxisMinimum", false},
        {"XAxis.SetAxisMaximum", false},
        {"PlotArea.XAxis", true},
        {"Pane.Selections", true},
        {"Pane.Traces", true},
        {"Pane.PlotArea", true},
        {"Pane.SetUpdatesEnabled", false},
        {"Pane.RefreshPane", false},
        {"HostWorkspace.OpenPaneBelowActive", false},
        {"HostApplication.ActivePane", true},
        {"HostApplication.SetActivePane", false},
        {"HostApplication.Workspace", true},
        {"HostApplication.ClosePane", false},
        {"ProgressWindow.Create", false},
        {"ProgressWindow.ShowProgress", false},
        {"ProgressWindow.UpdateProgress", false},
        {"ProgressWindow.CloseProgress", false},
        {"DataSeries.PointCount", false},
        {"DataSeries.XValue", false},
        {"DataSeries.YValue", false},
        {"DataSeries.SetYValue", false},
        {"DataSeries.FindMinMax", false},
        {"DataSeries.FindIndexOfX", false},
        {"DataSeries.CloneSeries", true},
        {"DataFileInfo.PathName", false},
        {"ChromatogramData.Create", false},
        {"ChromatogramData.SetDataFile", false},
        {"ChromatogramData.LoadTotalIonChromatogram", false},
        {"ChromatogramData.LoadAdcTrace", false},
        {"ChromatogramData.SampleNumber", false},
        {"ChromatogramData.PeriodNumber", false},
        {"ChromatogramData.ExperimentNumber", false},
        {"ChromatogramData.DataFileInfo", true},
        {"ChromatogramData.AssignSeries", false},
        {"SpectrumData.Create", false},
        {"SpectrumData.SetDataFile", false},
        {"SpectrumData.LoadSpectrum", false},
        {"MassRange.StartMass", false},
        {"MassRange.SetStartMass", false},
        {"MassRange.EndMass", false},
        {"MassRange.SetEndMass", false},
        {"MassRangeList.Count", false},
        {"MassRangeList.Item", true},
        {"MassRangeList.AddRange", true},
        {"MassRangeList.ClearList", false},
        {"XicList.Count", false},
        {"XicList.Item", true},
        {"XicList.ClearList", false},
        {"FastXicEngine.Create", false},
        {"FastXicEngine.SetDataFileName", false},
        {"FastXicEngine.SetSampleNumber", false},
        {"FastXicEngine.SetPeriodNumber", false},
        {"FastXicEngine.SetExperimentNumber", false},
        {"FastXicEngine.MassRanges", true},
        {"FastXicEngine.Xics", true},
        {"FastXicEngine.ExtractFast", false},
        {"FastXicEngine.Subscribe", false},
        {"FastXicEngine.Unsubscribe", false},
    };
    return members;
}

void CheckMember(std::string_view member, bool needsObject) {
    auto it = Members().find(member);
    if (it == Members().end()) throw std::invalid_argument("no host member is called " + std::string(member));
    if (needsObject && !it->second)
        throw std::invalid_argument(std::string(member) + " returns no object, so it cannot return an empty one");
}

}  // namespace

// --- the plan ---

struct FaultPlan::State {
    struct Rule {
        std::string member;  // empty: the nth call overall
        int64_t nth = 0;
        bool empty = false;
        int32_t number = 0;
        std::string description;
    };
    mutable std::mutex mutex;
    std::vector<Rule> rules;
    std::map<std::string, int64_t, std::less<>> counts;
    std::vector<std::string> calls;
    int64_t applied = 0;
};

FaultPlan::FaultPlan() : state_(std::make_shared<State>()) {}

FaultPlan& FaultPlan::FailCall(std::string member, int64_t nth, int32_t number, std::string description) {
    CheckMember(member, false);
    std::lock_guard lock(state_->mutex);
    state_->rules.push_back({std::move(member), nth, false, number, std::move(description)});
    return *this;
}

FaultPlan& FaultPlan::FailNthCall(int64_t nth, int32_t number, std::string description) {
    std::lock_guard lock(state_->mutex);
    state_->rules.push_back({{}, nth, false, number, std::move(description)});
    return *this;
}

FaultPlan& FaultPlan::ReturnEmpty(std::string member, int64_t nth) {
    CheckMember(member, true);
    std::lock_guard lock(state_->mutex);
    state_->rules.push_back({std::move(member), nth, true, 0, {}});
    return *this;
}

int64_t FaultPlan::CallCount(std::string_view member) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->counts.find(member);
    return it == state_->counts.end() ? 0 : it->second;
}

int64_t FaultPlan::TotalCalls() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int64_t>(state_->calls.size());
}

std::vector<std::string> FaultPlan::Calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

int64_t FaultPlan::FaultsApplied() const {
    std::lock_guard lock(state_->mutex);
    return state_->applied;
}

FaultPlan::Decision FaultPlan::Enter(std::string_view member) const {
    std::lock_guard lock(state_->mutex);
    state_->calls.emplace_back(member);
    const auto total = static_cast<int64_t>(state_->calls.size());
    auto it = state_->counts.find(member);
    if (it == state_->counts.end()) it = state_->counts.emplace(std::string(member), 0).first;
    const int64_t count = ++it->second;
    Decision decision;
    for (const auto& rule : state_->rules) {
        const bool hit = rule.member.empty() ? total == rule.nth : rule.member == member && count == rule.nth;
        if (!hit) continue;
        // A failure outranks an empty return planned for the same call.
        if (!rule.empty) {
            decision = {true, false, rule.number, rule.description};
            break;
        }
        decision.empty = true;
    }
    if (decision.fail || decision.empty) ++state_->applied;
    return decision;
}

// --- the wrappers ---

namespace {

struct Wrapper : Unknown {
    static constexpr Guid Iid = platform::GuidOf("{3C1E8A77-64D2-4F0B-9B51-7E2A9D0C4F10}");
    using Base = Unknown;
    virtual Ref<Unknown> Inner() = 0;
};

// The real object behind a wrapper, or the object itself when it is not one.
template <class I>
Ref<I> Unwrap(const Ref<I>& object) {
    if (Ref<Wrapper> wrapper = object.template TryAs<Wrapper>())
        if (Ref<I> inner = wrapper->Inner().template TryAs<I>()) return inner;
    return object;
}

Ref<host::SelectionRange> Wrap(Ref<host::SelectionRange>, const FaultPlan&);
Ref<host::SelectionList> Wrap(Ref<host::SelectionList>, const FaultPlan&);
Ref<host::TraceTitle> Wrap(Ref<host::TraceTitle>, const FaultPlan&);
Ref<host::Label> Wrap(Ref<host::Label>, const FaultPlan&);
Ref<host::LabelList> Wrap(Ref<host::LabelList>, const FaultPlan&);
Ref<host::Trace> Wrap(Ref<host::Trace>, const FaultPlan&);
Ref<host::TraceList> Wrap(Ref<host::TraceList>, const FaultPlan&);
Ref<host::XAxis> Wrap(Ref<host::XAxis>, const FaultPlan&);
Ref<host::PlotArea> Wrap(Ref<host::PlotArea>, const FaultPlan&);
Ref<host::Pane> Wrap(Ref<host::Pane>, const FaultPlan&);
Ref<host::HostWorkspace> Wrap(Ref<host::HostWorkspace>, const FaultPlan&);
Ref<host::HostApplication> Wrap(Ref<host::HostApplication>, const FaultPlan&);
Ref<host::ProgressWindow> Wrap(Ref<host::ProgressWindow>, const FaultPlan&);
Ref<host::DataFileInfo> Wrap(Ref<host::DataFileInfo>, const FaultPlan&);
Ref<host::DataSeries> Wrap(Ref<host::DataSeries>, const FaultPlan&);
Ref<host::ChromatogramData> Wrap(Ref<host::ChromatogramData>, const FaultPlan&);
Ref<host::SpectrumData> Wrap(Ref<host::SpectrumData>, const FaultPlan&);
Ref<host::MassRange> Wrap(Ref<host::MassRange>, const FaultPlan&);
Ref<host::MassRangeList> Wrap(Ref<host::MassRangeList>, const FaultPlan&);
Ref<host::XicList> Wrap(Ref<host::XicList>, const FaultPlan&);
Ref<host::FastXicEngine> Wrap(Ref<host::FastXicEngine>, const FaultPlan&);

template <class I>
class Wrapped : public platform::Object<I, Wrapper> {
public:
    Wrapped(Ref<I> inner, FaultPlan plan) : inner_(std::move(inner)), plan_(std::move(plan)) {}
    Ref<Unknown> Inner() override { return Ref<Unknown>(static_cast<I*>(inner_.get())); }

protected:
    // Counts the call; raises the planned failure instead of making it.
    FaultPlan::Decision Enter(const char* member) {
        FaultPlan::Decision decision = plan_.Enter(member);
        if (decision.fail) throw platform::ScriptError(decision.number, decision.description);
        return decision;
    }
    template <class F>
    decltype(auto) Run(const char* member, F&& call) {
        Enter(member);
        return call();
    }
    // An object result, wrapped, or empty when the plan says so.
    template <class F>
    auto RunObject(const char* member, F&& call) -> decltype(Wrap(call(), std::declval<FaultPlan&>())) {
        const FaultPlan::Decision decision = Enter(member);
        auto result = call();
        if (decision.empty || !result) return {};
        return Wrap(std::move(result), plan_);
    }

    Ref<I> inner_;
    FaultPlan plan_;
};

class WrappedSelectionRange : public Wrapped<host::SelectionRange> {
public:
    using Wrapped::Wrapped;
    double RangeStart() override {
        return Run("SelectionRange.RangeStart", [&] { return inner_->RangeStart(); });
    }
    double RangeEnd() override {
        return Run("SelectionRange.RangeEnd", [&] { return inner_->RangeEnd(); });
    }
};

class WrappedSelectionList : public Wrapped<host::SelectionList> {
public:
    using Wrapped::Wrapped;
    int32_t Count() override {
        return Run("SelectionList.Count", [&] { return inner_->Count(); });
    }
    Ref<host::SelectionRange> Item(int32_t index) override {
        return RunObject("SelectionList.Item", [&] { return inner_->Item(index); });
    }
};

class WrappedTraceTitle : public Wrapped<host::TraceTitle> {
public:
    using Wrapped::Wrapped;
    std::string TitleText() override {
        return Run("TraceTitle.TitleText", [&] { return inner_->TitleText(); });
    }
    void SetTitleText(const std::string& text) override {
        Run("TraceTitle.SetTitleText", [&] { inner_->SetTitleText(text); });
    }
};

class WrappedLabel : public Wrapped<host::Label> {
public:
    using Wrapped::Wrapped;
    int16_t LabelStyle() override {
        return Run("Label.LabelStyle", [&] { return inner_->LabelStyle(); });
    }
    void SetLabelStyle(int16_t style) override {
        Run("Label.SetLabelStyle", [&] { inner_->SetLabelStyle(style); });
    }
};

class WrappedLabelList : public Wrapped<host::LabelList> {
public:
    using Wrapped::Wrapped;
    int32_t Count() override {
        return Run("LabelList.Count", [&] { return inner_->Count(); });
    }
    int32_t AddLabel(const std::string& text, double x, double y) override {
        return Run("LabelList.AddLabel", [&] { return inner_->AddLabel(text, x, y); });
    }
    Ref<host::Label> Item(int32_t index) override {
        return RunObject("LabelList.Item", [&] { return inner_->Item(index); });
    }
};

class WrappedTrace : public Wrapped<host::Trace> {
public:
    using Wrapped::Wrapped;
    Ref<host::DataSeries> TraceData() override {
        return RunObject("Trace.TraceData", [&] { return inner_->TraceData(); });
    }
    void SetTraceData(Ref<host::DataSeries> data) override {
        Run("Trace.SetTraceData", [&] { inner_->SetTraceData(Unwrap(data)); });
    }
    Ref<host::TraceTitle> Title() override {
        return RunObject("Trace.Title", [&] { return inner_->Title(); });
    }
    void SetTraceMode(int32_t mode) override {
        Run("Trace.SetTraceMode", [&] { inner_->SetTraceMode(mode); });
    }
    Ref<host::LabelList> Labels() override {
        return RunObject("Trace.Labels", [&] { return inner_->Labels(); });
    }
};

class WrappedTraceList : public Wrapped<host::TraceList> {
public:
    using Wrapped::Wrapped;
    int32_t Count() override {
        return Run("TraceList.Count", [&] { return inner_->Count(); });
    }
    Ref<host::Trace> Item(int32_t index) override {
        return RunObject("TraceList.Item", [&] { return inner_->Item(index); });
    }
    Ref<host::Trace> AddTrace() override {
        return RunObject("TraceList.AddTrace", [&] { return inner_->AddTrace(); });
    }
};

class WrappedXAxis : public Wrapped<host::XAxis> {
public:
    using Wrapped::Wrapped;
    void SetAxisMinimum(double minutes) override {
        Run("XAxis.SetAxisMinimum", [&] { inner_->SetAxisMinimum(minutes); });
    }
    void SetAxisMaximum(double minutes) override {
        Run("XAxis.SetAxisMaximum", [&] { inner_->SetAxisMaximum(minutes); });
    }
};

class WrappedPlotArea : public Wrapped<host::PlotArea> {
public:
    using Wrapped::Wrapped;
    Ref<host::XAxis> XAxis() override {
        return RunObject("PlotArea.XAxis", [&] { return inner_->XAxis(); });
    }
};

class WrappedPane : public Wrapped<host::Pane> {
public:
    using Wrapped::Wrapped;
    Ref<host::SelectionList> Selections() override {
        return RunObject("Pane.Selections", [&] { return inner_->Selections(); });
    }
    Ref<host::TraceList> Traces() override {
        return RunObject("Pane.Traces", [&] { return inner_->Traces(); });
    }
    Ref<host::PlotArea> PlotArea() override {
        return RunObject("Pane.PlotArea", [&] { return inner_->PlotArea(); });
    }
    void SetUpdatesEnabled(bool enabled) override {
        Run("Pane.SetUpdatesEnabled", [&] { inner_->SetUpdatesEnabled(enabled); });
    }
    void RefreshPane() override {
        Run("Pane.RefreshPane", [&] { inner_->RefreshPane(); });
    }
};

class WrappedWorkspace : public Wrapped<host::HostWorkspace> {
public:
    using Wrapped::Wrapped;
    void OpenPaneBelowActive() override {
        Run("HostWorkspace.OpenPaneBelowActive", [&] { inner_->OpenPaneBelowActive(); });
    }
};

class WrappedApplication : public Wrapped<host::HostApplication> {
public:
    using Wrapped::Wrapped;
    Ref<host::Pane> ActivePane() override {
        return RunObject("HostApplication.ActivePane", [&] { return inner_->ActivePane(); });
    }
    void SetActivePane(Ref<host::Pane> pane) override {
        Run("HostApplication.SetActivePane", [&] { inner_->SetActivePane(Unwrap(pane)); });
    }
    Ref<host::HostWorkspace> Workspace() override {
        return RunObject("HostApplication.Workspace", [&] { return inner_->Workspace(); });
    }
    void ClosePane(Ref<host::Pane> pane) override {
        Run("HostApplication.ClosePane", [&] { inner_->ClosePane(Unwrap(pane)); });
    }
};

class WrappedProgressWindow : public Wrapped<host::ProgressWindow> {
public:
    using Wrapped::Wrapped;
    void ShowProgress(int32_t ownerWindow, const std::string& title, const std::string& message) override {
        Run("ProgressWindow.ShowProgress", [&] { inner_->ShowProgress(ownerWindow, title, message); });
    }
    void UpdateProgress(const std::string& message, double percent, int32_t step) override {
        Run("ProgressWindow.UpdateProgress", [&] { inner_->UpdateProgress(message, percent, step); });
    }
    void CloseProgress() override {
        Run("ProgressWindow.CloseProgress", [&] { inner_->CloseProgress(); });
    }
};

class WrappedDataFileInfo : public Wrapped<host::DataFileInfo> {
public:
    using Wrapped::Wrapped;
    std::string PathName() override {
        return Run("DataFileInfo.PathName", [&] { return inner_->PathName(); });
    }
};

template <class I>
class WrappedSeries : public Wrapped<I> {
public:
    using Wrapped<I>::Wrapped;
    int32_t PointCount() override {
        return this->Run("DataSeries.PointCount", [&] { return inner()->PointCount(); });
    }
    double XValue(int32_t index) override {
        return this->Run("DataSeries.XValue", [&] { return inner()->XValue(index); });
    }
    double YValue(int32_t index) override {
        return this->Run("DataSeries.YValue", [&] { return inner()->YValue(index); });
    }
    void SetYValue(int32_t index, double y) override {
        this->Run("DataSeries.SetYValue", [&] { inner()->SetYValue(index, y); });
    }
    void FindMinMax(double x1, double x2, int32_t& minIndex, int32_t& maxIndex) override {
        this->Run("DataSeries.FindMinMax", [&] { inner()->FindMinMax(x1, x2, minIndex, maxIndex); });
    }
    void FindIndexOfX(double x, int32_t mode, int32_t& index) override {
        this->Run("DataSeries.FindIndexOfX", [&] { inner()->FindIndexOfX(x, mode, index); });
    }
    Ref<host::DataSeries> CloneSeries() override {
        return this->RunObject("DataSeries.CloneSeries", [&] { return inner()->CloneSeries(); });
    }

protected:
    I* inner() const { return this->inner_.operator->(); }
};

class WrappedChromatogram : public WrappedSeries<host::ChromatogramData> {
public:
    using WrappedSeries::WrappedSeries;
    void SetDataFile(const std::string& path) override {
        Run("ChromatogramData.SetDataFile", [&] { inner_->SetDataFile(path); });
    }
    void LoadTotalIonChromatogram(int32_t sample, int32_t period, int32_t experiment) override {
        Run("ChromatogramData.LoadTotalIonChromatogram",
            [&] { inner_->LoadTotalIonChromatogram(sample, period, experiment); });
    }
    void LoadAdcTrace(int32_t sample, int32_t reserved, int32_t channelIndex) override {
        Run("ChromatogramData.LoadAdcTrace", [&] { inner_->LoadAdcTrace(sample, reserved, channelIndex); });
    }
    int32_t SampleNumber() override {
        return Run("ChromatogramData.SampleNumber", [&] { return inner_->SampleNumber(); });
    }
    int32_t PeriodNumber() override {
        return Run("ChromatogramData.PeriodNumber", [&] { return inner_->PeriodNumber(); });
    }
    int32_t ExperimentNumber() override {
        return Run("ChromatogramData.ExperimentNumber", [&] { return inner_->ExperimentNumber(); });
    }
    Ref<host::DataFileInfo> DataFileInfo() override {
        return RunObject("ChromatogramData.DataFileInfo", [&] { return inner_->DataFileInfo(); });
    }
    void AssignSeries(Ref<host::DataSeries> series) override {
        Run("ChromatogramData.AssignSeries", [&] { inner_->AssignSeries(Unwrap(series)); });
    }
};

class WrappedSpectrum : public WrappedSeries<host::SpectrumData> {
public:
    using WrappedSeries::WrappedSeries;
    void SetDataFile(const std::string& path) override {
        Run("SpectrumData.SetDataFile", [&] { inner_->SetDataFile(path); });
    }
    void LoadSpectrum(int32_t sample, int32_t period, int32_t experiment, float startSeconds,
                      float endSeconds) override {
        Run("SpectrumData.LoadSpectrum",
            [&] { inner_->LoadSpectrum(sample, period, experiment, startSeconds, endSeconds); });
    }
};

class WrappedMassRange : public Wrapped<host::MassRange> {
public:
    using Wrapped::Wrapped;
    double StartMass() override {
        return Run("MassRange.StartMass", [&] { return inner_->StartMass(); });
    }
    void SetStartMass(double amu) override {
        Run("MassRange.SetStartMass", [&] { inner_->SetStartMass(amu); });
    }
    double EndMass() override {
        return Run("MassRange.EndMass", [&] { return inner_->EndMass(); });
    }
    void SetEndMass(double amu) override {
        Run("MassRange.SetEndMass", [&] { inner_->SetEndMass(amu); });
    }
};

class WrappedMassRangeList : public Wrapped<host::MassRangeList> {
public:
    using Wrapped::Wrapped;
    int32_t Count() override {
        return Run("MassRangeList.Count", [&] { return inner_->Count(); });
    }
    Ref<host::MassRange> Item(int32_t index) override {
        return RunObject("MassRangeList.Item", [&] { return inner_->Item(index); });
    }
    Ref<host::MassRange> AddRange() override {
        return RunObject("MassRangeList.AddRange", [&] { return inner_->AddRange(); });
    }
    void ClearList() override {
        Run("MassRangeList.ClearList", [&] { inner_->ClearList(); });
    }
};

class WrappedXicList : public Wrapped<host::XicList> {
public:
    using Wrapped::Wrapped;
    int32_t Count() override {
        return Run("XicList.Count", [&] { return inner_->Count(); });
    }
    Ref<host::ChromatogramData> Item(int32_t index) override {
        return RunObject("XicList.Item", [&] { return inner_->Item(index); });
    }
    void ClearList() override {
        Run("XicList.ClearList", [&] { inner_->ClearList(); });
    }
};

class WrappedFastXicEngine : public Wrapped<host::FastXicEngine> {
public:
    using Wrapped::Wrapped;
    void SetDataFileName(const std::string& path) override {
        Run("FastXicEngine.SetDataFileName", [&] { inner_->SetDataFileName(path); });
    }
    void SetSampleNumber(int32_t sample) override {
        Run("FastXicEngine.SetSampleNumber", [&] { inner_->SetSampleNumber(sample); });
    }
    void SetPeriodNumber(int32_t period) override {
        Run("FastXicEngine.SetPeriodNumber", [&] { inner_->SetPeriodNumber(period); });
    }
    void SetExperimentNumber(int32_t experiment) override {
        Run("FastXicEngine.SetExperimentNumber", [&] { inner_->SetExperimentNumber(experiment); });
    }
    Ref<host::MassRangeList> MassRanges() override {
        return RunObject("FastXicEngine.MassRanges", [&] { return inner_->MassRanges(); });
    }
    Ref<host::XicList> Xics() override {
        return RunObject("FastXicEngine.Xics", [&] { return inner_->Xics(); });
    }
    void ExtractFast() override {
        Run("FastXicEngine.ExtractFast", [&] { inner_->ExtractFast(); });
    }
    uint32_t Subscribe(Ref<host::FastXicEvents> sink) override {
        return Run("FastXicEngine.Subscribe", [&] { return inner_->Subscribe(Unwrap(sink)); });
    }
    // Cannot fail: the call is counted and logged, and a planned failure of it is dropped.
    void Unsubscribe(uint32_t cookie) noexcept override {
        try {
            plan_.Enter("FastXicEngine.Unsubscribe");
        } catch (...) {
        }
        inner_->Unsubscribe(cookie);
    }
};

template <class W, class I>
Ref<I> Make(Ref<I> real, const FaultPlan& plan) {
    if (!real) return {};
    // Wrapping a wrapper again would count each call twice.
    if (real.template TryAs<Wrapper>()) return real;
    return MakeObject<W>(std::move(real), plan);
}

Ref<host::SelectionRange> Wrap(Ref<host::SelectionRange> r, const FaultPlan& p) {
    return Make<WrappedSelectionRange>(r, p);
}
Ref<host::SelectionList> Wrap(Ref<host::SelectionList> r, const FaultPlan& p) {
    return Make<WrappedSelectionList>(r, p);
}
Ref<host::TraceTitle> Wrap(Ref<host::TraceTitle> r, const FaultPlan& p) {
    return Make<WrappedTraceTitle>(r, p);
}
Ref<host::Label> Wrap(Ref<host::Label> r, const FaultPlan& p) {
    return Make<WrappedLabel>(r, p);
}
Ref<host::LabelList> Wrap(Ref<host::LabelList> r, const FaultPlan& p) {
    return Make<WrappedLabelList>(r, p);
}
Ref<host::Trace> Wrap(Ref<host::Trace> r, const FaultPlan& p) {
    return Make<WrappedTrace>(r, p);
}
Ref<host::TraceList> Wrap(Ref<host::TraceList> r, const FaultPlan& p) {
    return Make<WrappedTraceList>(r, p);
}
Ref<host::XAxis> Wrap(Ref<host::XAxis> r, const FaultPlan& p) {
    return Make<WrappedXAxis>(r, p);
}
Ref<host::PlotArea> Wrap(Ref<host::PlotArea> r, const FaultPlan& p) {
    return Make<WrappedPlotArea>(r, p);
}
Ref<host::Pane> Wrap(Ref<host::Pane> r, const FaultPlan& p) {
    return Make<WrappedPane>(r, p);
}
Ref<host::HostWorkspace> Wrap(Ref<host::HostWorkspace> r, const FaultPlan& p) {
    return Make<WrappedWorkspace>(r, p);
}
Ref<host::HostApplication> Wrap(Ref<host::HostApplication> r, const FaultPlan& p) {
    return Make<WrappedApplication>(r, p);
}
Ref<host::ProgressWindow> Wrap(Ref<host::ProgressWindow> r, const FaultPlan& p) {
    return Make<WrappedProgressWindow>(r, p);
}
Ref<host::DataFileInfo> Wrap(Ref<host::DataFileInfo> r, const FaultPlan& p) {
    return Make<WrappedDataFileInfo>(r, p);
}
Ref<host::ChromatogramData> Wrap(Ref<host::ChromatogramData> r, const FaultPlan& p) {
    return Make<WrappedChromatogram>(r, p);
}
Ref<host::SpectrumData> Wrap(Ref<host::SpectrumData> r, const FaultPlan& p) {
    return Make<WrappedSpectrum>(r, p);
}
// A series is wrapped as the most specific kind it offers, so callers can still ask for that kind.
Ref<host::DataSeries> Wrap(Ref<host::DataSeries> r, const FaultPlan& p) {
    if (auto chromatogram = r.TryAs<host::ChromatogramData>()) return Wrap(chromatogram, p);
    if (auto spectrum = r.TryAs<host::SpectrumData>()) return Wrap(spectrum, p);
    return Make<WrappedSeries<host::DataSeries>>(r, p);
}
Ref<host::MassRange> Wrap(Ref<host::MassRange> r, const FaultPlan& p) {
    return Make<WrappedMassRange>(r, p);
}
Ref<host::MassRangeList> Wrap(Ref<host::MassRangeList> r, const FaultPlan& p) {
    return Make<WrappedMassRangeList>(r, p);
}
Ref<host::XicList> Wrap(Ref<host::XicList> r, const FaultPlan& p) {
    return Make<WrappedXicList>(r, p);
}
Ref<host::FastXicEngine> Wrap(Ref<host::FastXicEngine> r, const FaultPlan& p) {
    return Make<WrappedFastXicEngine>(r, p);
}

template <class I>
Ref<Unknown> WrapAs(const Ref<Unknown>& object, const FaultPlan& plan) {
    Ref<I> typed = object.TryAs<I>();
    if (!typed) return {};
    return Ref<Unknown>(static_cast<I*>(Wrap(typed, plan).get()));
}

// A factory that makes the real object through the real factory and hands out its wrapper.
class WrappingFactory : public platform::Object<platform::ClassFactory> {
public:
    WrappingFactory(Ref<platform::ClassFactory> inner, std::string createMember, FaultPlan plan)
        : inner_(std::move(inner)), createMember_(std::move(createMember)), plan_(std::move(plan)) {}

    platform::Status CreateInstance(const Guid& iid, Unknown** result, platform::ErrorInfo* error) noexcept override {
        return platform::CallGuarded(
            [&] {
                *result = nullptr;
                FaultPlan::Decision decision = plan_.Enter(createMember_);
                if (decision.fail) throw platform::ScriptError(decision.number, decision.description);
                Unknown* raw = nullptr;
                platform::ErrorInfo innerError;
                const platform::Status status = inner_->CreateInstance(Unknown::Iid, &raw, &innerError);
                if (status != platform::status::Ok)
                    throw platform::ScriptError(innerError.number, innerError.description);
                Ref<Unknown> wrapped = WrapObject(Ref<Unknown>::Adopt(raw), plan_);
                if (!wrapped) throw platform::StandardError(platform::errors::TypeMismatch);
                *result = wrapped->QueryInterface(iid);
                if (!*result) throw platform::StandardError(platform::errors::TypeMismatch);
            },
            error, "");
    }
    platform::Status LockServer(bool lock) noexcept override { return inner_->LockServer(lock); }

private:
    Ref<platform::ClassFactory> inner_;
    std::string createMember_;
    FaultPlan plan_;
};

std::string CreateMemberOf(const Guid& clsid) {
    if (clsid == host::clsid::ChromatogramData) return "ChromatogramData.Create";
    if (clsid == host::clsid::SpectrumData) return "SpectrumData.Create";
    if (clsid == host::clsid::ProgressWindow) return "ProgressWindow.Create";
    if (clsid == host::clsid::FastXic) return "FastXicEngine.Create";
    throw std::invalid_argument("no host class has the class id " + clsid.ToString());
}

}  // namespace

Ref<host::HostApplication> WrapApplication(Ref<host::HostApplication> application, FaultPlan plan) {
    return Wrap(std::move(application), plan);
}

Ref<Unknown> WrapObject(Ref<Unknown> object, FaultPlan plan) {
    if (!object) return {};
    // The most specific interfaces first: a chromatogram is also a data series.
    for (auto wrap : {WrapAs<host::HostApplication>,
                      WrapAs<host::HostWorkspace>,
                      WrapAs<host::Pane>,
                      WrapAs<host::ChromatogramData>,
                      WrapAs<host::SpectrumData>,
                      WrapAs<host::DataSeries>,
                      WrapAs<host::ProgressWindow>,
                      WrapAs<host::FastXicEngine>,
                      WrapAs<host::Trace>,
                      WrapAs<host::TraceList>,
                      WrapAs<host::TraceTitle>,
                      WrapAs<host::LabelList>,
                      WrapAs<host::Label>,
                      WrapAs<host::SelectionList>,
                      WrapAs<host::SelectionRange>,
                      WrapAs<host::PlotArea>,
                      WrapAs<host::XAxis>,
                      WrapAs<host::DataFileInfo>,
                      WrapAs<host::MassRangeList>,
                      WrapAs<host::MassRange>,
                      WrapAs<host::XicList>})
        if (Ref<Unknown> wrapped = wrap(object, plan)) return wrapped;
    return {};
}

halvorin::objects::CreatableClass WrapCreatable(const halvorin::objects::CreatableClass& creatable, FaultPlan plan) {
    return {creatable.clsid, creatable.progId,
            MakeObject<WrappingFactory>(creatable.factory, CreateMemberOf(creatable.clsid), std::move(plan))};
}

FaultyHost::FaultyHost(const halvorin::objects::HostSession& session, FaultPlan plan)
    : plan_(std::move(plan)), application_(WrapApplication(session.Application(), plan_)) {
    for (const auto& creatable : session.CreatableClasses()) {
        auto wrapped = WrapCreatable(creatable, plan_);
        registrations_.emplace_back(wrapped.clsid, wrapped.progId, wrapped.factory);
    }
    running_ = platform::ActiveObjectRegistration(std::string(host::progid::Application), application_);
}

}  // namespace testsupport
