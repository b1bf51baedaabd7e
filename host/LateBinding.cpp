#include "host/LateBinding.h"

#include <array>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/LateBoundViews.h"

namespace host {

namespace {

using platform::Dispatch;
using platform::ErrorInfo;
using platform::InvokeKind;
using platform::Object;
using platform::Status;
using platform::Variant;
namespace status = platform::status;
namespace errors = platform::errors;

// What a view is: the Dispatch it reaches its object through.
struct LateBoundView : Unknown {
    static constexpr Guid Iid = GuidOf("{2E117D7C-3B28-489E-92E9-3A87D5977D18}");
    using Base = Unknown;
    virtual Ref<Dispatch> Target() = 0;
};

// The one member an exposed object has beyond its interfaces' methods: whether it offers an interface,
// asked by a view before it is made, so that a view exists only for what the object really is.
constexpr std::string_view SupportsInterfaceName = "SupportsInterface";

// --- values: each C++ type of the interfaces, as a Variant and back ---

template <class T>
struct Wire;

template <>
struct Wire<double> {
    static Variant To(double v) { return v; }
    static double From(const Variant& v) { return platform::ToDouble(v); }
};
template <>
struct Wire<float> {  // widened on the way: every float is exactly a double
    static Variant To(float v) { return static_cast<double>(v); }
    static float From(const Variant& v) { return static_cast<float>(platform::ToDouble(v)); }
};
template <>
struct Wire<int32_t> {
    static Variant To(int32_t v) { return v; }
    static int32_t From(const Variant& v) { return platform::ToInt32(v); }
};
template <>
struct Wire<uint32_t> {  // cookies: the bits as they are
    static Variant To(uint32_t v) { return static_cast<int32_t>(v); }
    static uint32_t From(const Variant& v) { return static_cast<uint32_t>(platform::ToInt32(v)); }
};
template <>
struct Wire<int16_t> {
    static Variant To(int16_t v) { return v; }
    static int16_t From(const Variant& v) { return platform::ToInt16(v); }
};
template <>
struct Wire<bool> {
    static Variant To(bool v) { return v ? platform::True16 : platform::False16; }
    static bool From(const Variant& v) { return platform::ToBool(v).value != 0; }
};
template <>
struct Wire<std::string> {
    static Variant To(const std::string& v) { return v; }
    static std::string From(const Variant& v) { return platform::ToText(v); }
};
template <class I>
struct Wire<Ref<I>> {
    static Variant To(const Ref<I>& v) { return Variant(Ref<Unknown>(Expose(Ref<Unknown>(v)))); }
    static Ref<I> From(const Variant& v) {
        Ref<Unknown> object = platform::ToObject(v);
        return object ? object.As<I>() : Ref<I>();
    }
};

// A parameter the member writes for its caller.
template <class A>
constexpr bool IsOut = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <class A>
using Plain = std::remove_cvref_t<A>;

template <class A>
void StoreOut(std::remove_reference_t<A>& target, const Variant& value) {
    if constexpr (IsOut<A>) target = Wire<Plain<A>>::From(value);
}

// --- one member, both ways: called on an object for a Dispatch, and forwarded by a view ---

template <class C, class R, class... A>
struct Signature {
    using Result = R;

    template <auto M, size_t... I>
    static Variant Invoke(Unknown& object, std::span<Variant> args, std::index_sequence<I...>) {
        if (args.size() != sizeof...(A)) platform::RaiseStandard(errors::WrongArgumentCount);
        C& self = static_cast<C&>(object);
        std::tuple<Plain<A>...> values{Wire<Plain<A>>::From(args[I].Deref())...};
        auto writeBack = [&] {
            ((IsOut<A> ? void(args[I].Deref() = Wire<Plain<A>>::To(std::get<I>(values))) : void()), ...);
        };
        if constexpr (std::is_void_v<R>) {
            (self.*M)(std::get<I>(values)...);
            writeBack();
            return Variant();
        } else {
            Variant result = Wire<Plain<R>>::To((self.*M)(std::get<I>(values)...));
            writeBack();
            return result;
        }
    }

    template <class V, size_t... I>
    static R Forward(V& view, const char* name, std::index_sequence<I...>, A... args) {
        std::array<Variant, sizeof...(A)> values{Wire<Plain<A>>::To(args)...};
        std::array<Variant, sizeof...(A)> passed{(IsOut<A> ? Variant::ByRef(values[I]) : values[I])...};
        Variant result = view.Call(name, passed);
        (StoreOut<A>(args, values[I]), ...);
        if constexpr (!std::is_void_v<R>) return Wire<Plain<R>>::From(result);
    }
};

template <auto M>
struct Bound;
template <class C, class R, class... A, bool NoExcept, R (C::*M)(A...) noexcept(NoExcept)>
struct Bound<M> : Signature<C, R, A...> {
    static Variant Invoke(Unknown& object, std::span<Variant> args) {
        return Signature<C, R, A...>::template Invoke<M>(object, args, std::index_sequence_for<A...>{});
    }
    template <class V>
    static R Forward(V& view, const char* name, A... args) {
        return Signature<C, R, A...>::Forward(view, name, std::index_sequence_for<A...>{}, args...);
    }
};

// --- the exposed side: an object's members by name ---

using Invoker = Variant (*)(Unknown& object, std::span<Variant> args);

struct MemberEntry {
    const char* name;
    Invoker invoke;
};

#define HOST_MEMBER(Interface, Method)                 \
    MemberEntry {                                      \
#Method, &Bound < &Interface::Method> ::Invoke \
    }

// Each interface's own members (its base's are the base's).
const MemberEntry selectionRangeMembers[] = {HOST_MEMBER(SelectionRange, RangeStart),
                                             HOST_MEMBER(SelectionRange, RangeEnd)};
const MemberEntry selectionListMembers[] = {HOST_MEMBER(SelectionList, Count), HOST_MEMBER(SelectionList, Item)};
const MemberEntry traceTitleMembers[] = {HOST_MEMBER(TraceTitle, TitleText), HOST_MEMBER(TraceTitle, SetTitleText)};
const MemberEntry labelMembers[] = {HOST_MEMBER(Label, LabelStyle), HOST_MEMBER(Label, SetLabelStyle)};
const MemberEntry labelListMembers[] = {HOST_MEMBER(LabelList, Count), HOST_MEMBER(LabelList, AddLabel),
                                        HOST_MEMBER(LabelList, Item)};
const MemberEntry traceMembers[] = {HOST_MEMBER(Trace, TraceData), HOST_MEMBER(Trace, SetTraceData),
                                    HOST_MEMBER(Trace, Title), HOST_MEMBER(Trace, SetTraceMode),
                                    HOST_MEMBER(Trace, Labels)};
const MemberEntry traceListMembers[] = {HOST_MEMBER(TraceList, Count), HOST_MEMBER(TraceList, Item),
                                        HOST_MEMBER(TraceList, AddTrace)};
const MemberEntry xAxisMembers[] = {HOST_MEMBER(XAxis, SetAxisMinimum), HOST_MEMBER(XAxis, SetAxisMaximum)};
const MemberEntry plotAreaMembers[] = {HOST_MEMBER(PlotArea, XAxis)};
const MemberEntry paneMembers[] = {HOST_MEMBER(Pane, Selections), HOST_MEMBER(Pane, Traces),
                                   HOST_MEMBER(Pane, PlotArea), HOST_MEMBER(Pane, SetUpdatesEnabled),
                                   HOST_MEMBER(Pane, RefreshPane)};
const MemberEntry workspaceMembers[] = {HOST_MEMBER(HostWorkspace, OpenPaneBelowActive)};
const MemberEntry applicationMembers[] = {
    HOST_MEMBER(HostApplication, ActivePane), HOST_MEMBER(HostApplication, SetActivePane),
    HOST_MEMBER(HostApplication, Workspace), HOST_MEMBER(HostApplication, ClosePane)};
const MemberEntry progressWindowMembers[] = {HOST_MEMBER(ProgressWindow, ShowProgress),
                                             HOST_MEMBER(ProgressWindow, UpdateProgress),
                                             HOST_MEMBER(ProgressWindow, CloseProgress)};
const MemberEntry dataSeriesMembers[] = {HOST_MEMBER(DataSeries, PointCount), HOST_MEMBER(DataSeries, XValue),
                                         HOST_MEMBER(DataSeries, YValue),     HOST_MEMBER(DataSeries, SetYValue),
                                         HOST_MEMBER(DataSeries, FindMinMax), HOST_MEMBER(DataSeries, FindIndexOfX),
                                         HOST_MEMBER(DataSeries, CloneSeries)};
const MemberEntry dataFileInfoMembers[] = {HOST_MEMBER(DataFileInfo, PathName)};
const MemberEntry chromatogramMembers[] = {
    HOST_MEMBER(ChromatogramData, SetDataFile),  HOST_MEMBER(ChromatogramData, LoadTotalIonChromatogram),
    HOST_MEMBER(ChromatogramData, LoadAdcTrace), HOST_MEMBER(ChromatogramData, SampleNumber),
    HOST_MEMBER(ChromatogramData, PeriodNumber), HOST_MEMBER(ChromatogramData, ExperimentNumber),
    HOST_MEMBER(ChromatogramData, DataFileInfo), HOST_MEMBER(ChromatogramData, AssignSeries)};
const MemberEntry spectrumMembers[] = {HOST_MEMBER(SpectrumData, SetDataFile), HOST_MEMBER(SpectrumData, LoadSpectrum)};
const MemberEntry massRangeMembers[] = {HOST_MEMBER(MassRange, StartMass), HOST_MEMBER(MassRange, SetStartMass),
                                        HOST_MEMBER(MassRange, EndMass), HOST_MEMBER(MassRange, SetEndMass)};
const MemberEntry massRangeListMembers[] = {HOST_MEMBER(MassRangeList, Count), HOST_MEMBER(MassRangeList, Item),
                                            HOST_MEMBER(MassRangeList, AddRange),
                                            HOST_MEMBER(MassRangeList, ClearList)};
const MemberEntry xicListMembers[] = {HOST_MEMBER(XicList, Count), HOST_MEMBER(XicList, Item),
                                      HOST_MEMBER(XicList, ClearList)};
const MemberEntry eventsMembers[] = {HOST_MEMBER(FastXicEvents, ReportProgress)};
const MemberEntry engineMembers[] = {
    HOST_MEMBER(FastXicEngine, SetDataFileName), HOST_MEMBER(FastXicEngine, SetSampleNumber),
    HOST_MEMBER(FastXicEngine, SetPeriodNumber), HOST_MEMBER(FastXicEngine, SetExperimentNumber),
    HOST_MEMBER(FastXicEngine, MassRanges),      HOST_MEMBER(FastXicEngine, Xics),
    HOST_MEMBER(FastXicEngine, ExtractFast),     HOST_MEMBER(FastXicEngine, Subscribe),
    HOST_MEMBER(FastXicEngine, Unsubscribe)};

#undef HOST_MEMBER

struct InterfaceEntry {
    Guid iid;
    std::span<const MemberEntry> members;
    platform::ViewMaker makeView;
};

std::span<const InterfaceEntry> Interfaces();

// A host object seen as a Dispatch. The dispatch ids are positions in the object's member list; asked
// for a host interface, it answers with the object itself, so that an object sent out and handed back
// arrives as what it was.
class Exposed final : public Object<Dispatch> {
public:
    explicit Exposed(Ref<Unknown> object) : object_(std::move(object)) {
        for (const InterfaceEntry& entry : Interfaces()) {
            Ref<Unknown> facet = Ref<Unknown>::Adopt(object_->QueryInterface(entry.iid));
            if (!facet) continue;
            for (const MemberEntry& member : entry.members) members_.push_back({&member, facets_.size()});
            facets_.push_back(std::move(facet));
        }
        if (members_.empty()) platform::RaiseStandard(errors::TypeMismatch, "the object offers no host interface");
    }

    Unknown* QueryInterface(const Guid& iid) noexcept override {
        if (Unknown* own = Object<Dispatch>::QueryInterface(iid)) return own;
        for (const InterfaceEntry& entry : Interfaces())
            if (entry.iid == iid) return object_->QueryInterface(iid);
        return nullptr;
    }

    Status GetIdOfName(std::string_view name, int32_t& dispId) noexcept override {
        if (name == SupportsInterfaceName) {
            dispId = SupportsInterfaceId;
            return status::Ok;
        }
        for (size_t i = 0; i < members_.size(); ++i)
            if (name == members_[i].member->name) {
                dispId = static_cast<int32_t>(i + 1);
                return status::Ok;
            }
        return status::UnknownName;
    }

    Status Invoke(int32_t dispId, InvokeKind, std::span<Variant> args, Variant* result,
                  ErrorInfo* error) noexcept override {
        if (dispId != SupportsInterfaceId && (dispId < 1 || static_cast<size_t>(dispId) > members_.size()))
            return status::MemberNotFound;
        return platform::CallGuarded(
            [&] {
                Variant value = dispId == SupportsInterfaceId ? Supports(args) : Call(members_[dispId - 1], args);
                if (result) *result = std::move(value);
            },
            error, {});
    }

private:
    static constexpr int32_t SupportsInterfaceId = 0x7fff0001;

    struct Slot {
        const MemberEntry* member;
        size_t facet;  // the interface of the object it is called on
    };

    Variant Call(const Slot& slot, std::span<Variant> args) { return slot.member->invoke(*facets_[slot.facet], args); }

    Variant Supports(std::span<Variant> args) {
        if (args.size() != 1) platform::RaiseStandard(errors::WrongArgumentCount);
        std::optional<Guid> iid = Guid::Parse(platform::ToText(args[0]));
        if (!iid) platform::RaiseStandard(errors::InvalidArgument, "not an interface identifier");
        Ref<Unknown> facet = Ref<Unknown>::Adopt(object_->QueryInterface(*iid));
        return Wire<bool>::To(static_cast<bool>(facet));
    }

    Ref<Unknown> object_;
    std::vector<Ref<Unknown>> facets_;
    std::vector<Slot> members_;
};

// --- the viewing side ---

// A view of a Dispatch through host interface I: every member forwards by name. The dispatch ids are
// learnt once per member and view.
template <class I>
class View : public Object<I, LateBoundView> {
public:
    explicit View(Ref<Dispatch> target) : target_(std::move(target)) {}

    Ref<Dispatch> Target() override { return target_; }

    // The object's other host interfaces are further views of the same Dispatch.
    Unknown* QueryInterface(const Guid& iid) noexcept override {
        if (Unknown* own = Object<I, LateBoundView>::QueryInterface(iid)) return own;
        return platform::QueryLateBoundView(iid, *target_);
    }

    Variant Call(const char* name, std::span<Variant> args) {
        return platform::InvokeById(*target_, IdOf(name), InvokeKind::Method, args);
    }

protected:
    template <auto M, class... Given>
    auto Forward(const char* name, Given&&... given) {
        return Bound<M>::Forward(*this, name, std::forward<Given>(given)...);
    }

private:
    int32_t IdOf(const char* name) {
        {
            std::lock_guard guard(lock_);
            for (const auto& [known, id] : ids_)
                if (known == name) return id;
        }
        int32_t id = 0;
        Status s = target_->GetIdOfName(name, id);
        if (s != status::Ok) throw platform::ErrorFromStatus(s, {errors::NoSuchMember, std::string(name), {}});
        std::lock_guard guard(lock_);
        ids_.emplace_back(name, id);
        return id;
    }

    Ref<Dispatch> target_;
    std::mutex lock_;
    std::vector<std::pair<const char*, int32_t>> ids_;  // by the address of the member's name
};

#define FORWARD(Interface, Method, ...) this->template Forward<&Interface::Method>(#Method __VA_OPT__(, ) __VA_ARGS__)

class SelectionRangeView final : public View<SelectionRange> {
public:
    using View::View;
    double RangeStart() override { return FORWARD(SelectionRange, RangeStart); }
    double RangeEnd() override { return FORWARD(SelectionRange, RangeEnd); }
};

class SelectionListView final : public View<SelectionList> {
public:
    using View::View;
    int32_t Count() override { return FORWARD(SelectionList, Count); }
    Ref<SelectionRange> Item(int32_t index) override { return FORWARD(SelectionList, Item, index); }
};

class TraceTitleView final : public View<TraceTitle> {
public:
    using View::View;
    std::string TitleText() override { return FORWARD(TraceTitle, TitleText); }
    void SetTitleText(const std::string& text) override { FORWARD(TraceTitle, SetTitleText, text); }
};

class LabelView final : public View<Label> {
public:
    using View::View;
    int16_t LabelStyle() override { return FORWARD(Label, LabelStyle); }
    void SetLabelStyle(int16_t style) override { FORWARD(Label, SetLabelStyle, style); }
};

class LabelListView final : public View<LabelList> {
public:
    using View::View;
    int32_t Count() override { return FORWARD(LabelList, Count); }
    int32_t AddLabel(const std::string& text, double x, double y) override {
        return FORWARD(LabelList, AddLabel, text, x, y);
    }
    Ref<Label> Item(int32_t index) override { return FORWARD(LabelList, Item, index); }
};

class TraceView final : public View<Trace> {
public:
    using View::View;
    Ref<DataSeries> TraceData() override { return FORWARD(Trace, TraceData); }
    void SetTraceData(Ref<DataSeries> data) override { FORWARD(Trace, SetTraceData, data); }
    Ref<TraceTitle> Title() override { return FORWARD(Trace, Title); }
    void SetTraceMode(int32_t mode) override { FORWARD(Trace, SetTraceMode, mode); }
    Ref<LabelList> Labels() override { return FORWARD(Trace, Labels); }
};

class TraceListView final : public View<TraceList> {
public:
    using View::View;
    int32_t Count() override { return FORWARD(TraceList, Count); }
    Ref<Trace> Item(int32_t index) override { return FORWARD(TraceList, Item, index); }
    Ref<Trace> AddTrace() override { return FORWARD(TraceList, AddTrace); }
};

class XAxisView final : public View<XAxis> {
public:
    using View::View;
    void SetAxisMinimum(double minutes) override { FORWARD(XAxis, SetAxisMinimum, minutes); }
    void SetAxisMaximum(double minutes) override { FORWARD(XAxis, SetAxisMaximum, minutes); }
};

class PlotAreaView final : public View<PlotArea> {
public:
    using View::View;
    Ref<host::XAxis> XAxis() override { return FORWARD(PlotArea, XAxis); }
};

class PaneView final : public View<Pane> {
public:
    using View::View;
    Ref<SelectionList> Selections() override { return FORWARD(Pane, Selections); }
    Ref<TraceList> Traces() override { return FORWARD(Pane, Traces); }
    Ref<host::PlotArea> PlotArea() override { return FORWARD(Pane, PlotArea); }
    void SetUpdatesEnabled(bool enabled) override { FORWARD(Pane, SetUpdatesEnabled, enabled); }
    void RefreshPane() override { FORWARD(Pane, RefreshPane); }
};

class WorkspaceView final : public View<HostWorkspace> {
public:
    using View::View;
    void OpenPaneBelowActive() override { FORWARD(HostWorkspace, OpenPaneBelowActive); }
};

class ApplicationView final : public View<HostApplication> {
public:
    using View::View;
    Ref<Pane> ActivePane() override { return FORWARD(HostApplication, ActivePane); }
    void SetActivePane(Ref<Pane> pane) override { FORWARD(HostApplication, SetActivePane, pane); }
    Ref<HostWorkspace> Workspace() override { return FORWARD(HostApplication, Workspace); }
    void ClosePane(Ref<Pane> pane) override { FORWARD(HostApplication, ClosePane, pane); }
};

class ProgressWindowView final : public View<ProgressWindow> {
public:
    using View::View;
    void ShowProgress(int32_t ownerWindow, const std::string& title, const std::string& message) override {
        FORWARD(ProgressWindow, ShowProgress, ownerWindow, title, message);
    }
    void UpdateProgress(const std::string& message, double percent, int32_t step) override {
        FORWARD(ProgressWindow, UpdateProgress, message, percent, step);
    }
    void CloseProgress() override { FORWARD(ProgressWindow, CloseProgress); }
};

// The series members, shared by the plain series and the two data kinds.
template <class I>
class SeriesView : public View<I> {
public:
    using View<I>::View;
    int32_t PointCount() override { return FORWARD(DataSeries, PointCount); }
    double XValue(int32_t index) override { return FORWARD(DataSeries, XValue, index); }
    double YValue(int32_t index) override { return FORWARD(DataSeries, YValue, index); }
    void SetYValue(int32_t index, double y) override { FORWARD(DataSeries, SetYValue, index, y); }
    void FindMinMax(double x1, double x2, int32_t& minIndex, int32_t& maxIndex) override {
        FORWARD(DataSeries, FindMinMax, x1, x2, minIndex, maxIndex);
    }
    void FindIndexOfX(double x, int32_t mode, int32_t& index) override {
        FORWARD(DataSeries, FindIndexOfX, x, mode, index);
    }
    Ref<DataSeries> CloneSeries() override { return FORWARD(DataSeries, CloneSeries); }
};

class DataSeriesView final : public SeriesView<DataSeries> {
public:
    using SeriesView::SeriesView;
};

class ChromatogramView final : public SeriesView<ChromatogramData> {
public:
    using SeriesView::SeriesView;
    void SetDataFile(const std::string& path) override { FORWARD(ChromatogramData, SetDataFile, path); }
    void LoadTotalIonChromatogram(int32_t sample, int32_t period, int32_t experiment) override {
        FORWARD(ChromatogramData, LoadTotalIonChromatogram, sample, period, experiment);
    }
    void LoadAdcTrace(int32_t sample, int32_t reserved, int32_t channelIndex) override {
        FORWARD(ChromatogramData, LoadAdcTrace, sample, reserved, channelIndex);
    }
    int32_t SampleNumber() override { return FORWARD(ChromatogramData, SampleNumber); }
    int32_t PeriodNumber() override { return FORWARD(ChromatogramData, PeriodNumber); }
    int32_t ExperimentNumber() override { return FORWARD(ChromatogramData, ExperimentNumber); }
    Ref<host::DataFileInfo> DataFileInfo() override { return FORWARD(ChromatogramData, DataFileInfo); }
    void AssignSeries(Ref<DataSeries> series) override { FORWARD(ChromatogramData, AssignSeries, series); }
};

class SpectrumView final : public SeriesView<SpectrumData> {
public:
    using SeriesView::SeriesView;
    void SetDataFile(const std::string& path) override { FORWARD(SpectrumData, SetDataFile, path); }
    void LoadSpectrum(int32_t sample, int32_t period, int32_t experiment, float startSeconds,
                      float endSeconds) override {
        FORWARD(SpectrumData, LoadSpectrum, sample, period, experiment, startSeconds, endSeconds);
    }
};

class DataFileInfoView final : public View<DataFileInfo> {
public:
    using View::View;
    std::string PathName() override { return FORWARD(DataFileInfo, PathName); }
};

class MassRangeView final : public View<MassRange> {
public:
    using View::View;
    double StartMass() override { return FORWARD(MassRange, StartMass); }
    void SetStartMass(double amu) override { FORWARD(MassRange, SetStartMass, amu); }
    double EndMass() override { return FORWARD(MassRange, EndMass); }
    void SetEndMass(double amu) override { FORWARD(MassRange, SetEndMass, amu); }
};

class MassRangeListView final : public View<MassRangeList> {
public:
    using View::View;
    int32_t Count() override { return FORWARD(MassRangeList, Count); }
    Ref<MassRange> Item(int32_t index) override { return FORWARD(MassRangeList, Item, index); }
    Ref<MassRange> AddRange() override { return FORWARD(MassRangeList, AddRange); }
    void ClearList() override { FORWARD(MassRangeList, ClearList); }
};

class XicListView final : public View<XicList> {
public:
    using View::View;
    int32_t Count() override { return FORWARD(XicList, Count); }
    Ref<ChromatogramData> Item(int32_t index) override { return FORWARD(XicList, Item, index); }
    void ClearList() override { FORWARD(XicList, ClearList); }
};

class EventsView final : public View<FastXicEvents> {
public:
    using View::View;
    void ReportProgress(int32_t percent) override { FORWARD(FastXicEvents, ReportProgress, percent); }
};

class EngineView final : public View<FastXicEngine> {
public:
    using View::View;
    void SetDataFileName(const std::string& path) override { FORWARD(FastXicEngine, SetDataFileName, path); }
    void SetSampleNumber(int32_t sample) override { FORWARD(FastXicEngine, SetSampleNumber, sample); }
    void SetPeriodNumber(int32_t period) override { FORWARD(FastXicEngine, SetPeriodNumber, period); }
    void SetExperimentNumber(int32_t experiment) override { FORWARD(FastXicEngine, SetExperimentNumber, experiment); }
    Ref<MassRangeList> MassRanges() override { return FORWARD(FastXicEngine, MassRanges); }
    Ref<XicList> Xics() override { return FORWARD(FastXicEngine, Xics); }
    void ExtractFast() override { FORWARD(FastXicEngine, ExtractFast); }
    uint32_t Subscribe(Ref<FastXicEvents> sink) override { return FORWARD(FastXicEngine, Subscribe, sink); }
    void Unsubscribe(uint32_t cookie) noexcept override {
        try {
            FORWARD(FastXicEngine, Unsubscribe, cookie);
        } catch (...) {
            // The engine is gone or unreachable: there is nothing left to unsubscribe from.
        }
    }
};

#undef FORWARD

template <class I, class V>
Ref<Unknown> MakeView(Ref<Dispatch> target) {
    std::array<Variant, 1> iid{Variant(I::Iid.ToString())};
    Variant offered = platform::InvokeByName(*target, SupportsInterfaceName, InvokeKind::Method, iid);
    if (!platform::ToBool(offered).value) return {};
    Ref<I> view = platform::MakeObject<V>(std::move(target));
    return Ref<Unknown>(view);
}

template <class I, class V>
InterfaceEntry Entry(std::span<const MemberEntry> members) {
    return {I::Iid, members, &MakeView<I, V>};
}

std::span<const InterfaceEntry> Interfaces() {
    static const InterfaceEntry entries[] = {
        Entry<SelectionRange, SelectionRangeView>(selectionRangeMembers),
        Entry<SelectionList, SelectionListView>(selectionListMembers),
        Entry<TraceTitle, TraceTitleView>(traceTitleMembers),
        Entry<Label, LabelView>(labelMembers),
        Entry<LabelList, LabelListView>(labelListMembers),
        Entry<Trace, TraceView>(traceMembers),
        Entry<TraceList, TraceListView>(traceListMembers),
        Entry<XAxis, XAxisView>(xAxisMembers),
        Entry<PlotArea, PlotAreaView>(plotAreaMembers),
        Entry<Pane, PaneView>(paneMembers),
        Entry<HostWorkspace, WorkspaceView>(workspaceMembers),
        Entry<HostApplication, ApplicationView>(applicationMembers),
        Entry<ProgressWindow, ProgressWindowView>(progressWindowMembers),
        Entry<DataSeries, DataSeriesView>(dataSeriesMembers),
        Entry<DataFileInfo, DataFileInfoView>(dataFileInfoMembers),
        Entry<ChromatogramData, ChromatogramView>(chromatogramMembers),
        Entry<SpectrumData, SpectrumView>(spectrumMembers),
        Entry<MassRange, MassRangeView>(massRangeMembers),
        Entry<MassRangeList, MassRangeListView>(massRangeListMembers),
        Entry<XicList, XicListView>(xicListMembers),
        Entry<FastXicEvents, EventsView>(eventsMembers),
        Entry<FastXicEngine, EngineView>(engineMembers),
    };
    return entries;
}

}  // namespace

Ref<Dispatch> Expose(const Ref<Unknown>& object) {
    if (!object) return {};
    if (Ref<LateBoundView> view = object.TryAs<LateBoundView>()) return view->Target();
    return platform::MakeObject<Exposed>(object);
}

void RegisterLateBoundViews() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const InterfaceEntry& entry : Interfaces()) platform::RegisterLateBoundView(entry.iid, entry.makeView);
    });
}

}  // namespace host
