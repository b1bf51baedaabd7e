/*
 * Gives a pane its lists and axis as small objects made on each request, while the data stays in
 * the pane. Each list reads the pane at every call, so it shows selections and traces added after
 * it was made. Positions from callers are 1-based and pass through Offset. AddTrace on the list
 * ends in the same AppendTrace that direct callers use.
 */
#include "halvorin/objects/PaneObject.h"

#include <cmath>

#include "halvorin/objects/ChromatogramDataObject.h"
#include "halvorin/objects/Text.h"

namespace halvorin::objects {

using platform::MakeObject;
using platform::Ref;

namespace {

size_t Offset(int32_t index, size_t count, const char* member, const char* noun) {
    // The test for index < 1 comes first, because a negative number cast to size_t would become
    // huge. With a count of 3, positions 1 to 3 give offsets 0 to 2, and 0 or 4 raises; an empty
    // list refuses every position.
    if (index < 1 || static_cast<size_t>(index) > count)
        platform::RaiseStandard(platform::errors::SubscriptOutOfRange,
                                std::string(member) + "(" + std::to_string(index) + ") of " +
                                    text::Counted(static_cast<long long>(count), noun));
    return static_cast<size_t>(index - 1);
}

// Holds its own copy of the range, so an item already handed out keeps its times after the pane's
// selections are cleared.
class SelectionRangeObject : public platform::Object<host::SelectionRange> {
public:
    explicit SelectionRangeObject(Selection range) : range_(range) {}
    double RangeStart() override { return range_.startMinutes; }
    double RangeEnd() override { return range_.endMinutes; }

private:
    Selection range_;
};

class SelectionListObject : public platform::Object<host::SelectionList> {
public:
    explicit SelectionListObject(Ref<PaneObject> pane) : pane_(std::move(pane)) {}
    int32_t Count() override { return static_cast<int32_t>(pane_->SelectionRanges().size()); }
    Ref<host::SelectionRange> Item(int32_t index) override {
        const auto& ranges = pane_->SelectionRanges();
        return MakeObject<SelectionRangeObject>(ranges[Offset(index, ranges.size(), "Selections.Item", "selection")]);
    }

private:
    Ref<PaneObject> pane_;
};

class TraceListObject : public platform::Object<host::TraceList> {
public:
    explicit TraceListObject(Ref<PaneObject> pane) : pane_(std::move(pane)) {}
    int32_t Count() override { return static_cast<int32_t>(pane_->TraceObjects().size()); }
    Ref<host::Trace> Item(int32_t index) override {
        const auto& traces = pane_->TraceObjects();
        // The pane's own trace object goes out here, not a copy as for a selection, so a change
        // made through it shows in the pane.
        return traces[Offset(index, traces.size(), "Traces.Item", "trace")];
    }
    Ref<host::Trace> AddTrace() override { return pane_->AppendTrace(); }

private:
    Ref<PaneObject> pane_;
};

class XAxisObject : public platform::Object<host::XAxis> {
public:
    explicit XAxisObject(Ref<PaneObject> pane) : pane_(std::move(pane)) {}
    // Stored on the pane because each request for the axis makes a new object. The optional is
    // empty until a value is set, so an unset limit can be told from 0.
    void SetAxisMinimum(double minutes) override { pane_->axisMinimumMinutes = minutes; }
    void SetAxisMaximum(double minutes) override { pane_->axisMaximumMinutes = minutes; }

private:
    Ref<PaneObject> pane_;
};

class PlotAreaObject : public platform::Object<host::PlotArea> {
public:
    explicit PlotAreaObject(Ref<PaneObject> pane) : pane_(std::move(pane)) {}
    Ref<host::XAxis> XAxis() override { return MakeObject<XAxisObject>(pane_); }

private:
    Ref<PaneObject> pane_;
};

}  // namespace

Ref<host::SelectionList> PaneObject::Selections() {
    return MakeObject<SelectionListObject>(Ref<PaneObject>(this));
}

Ref<host::TraceList> PaneObject::Traces() {
    return MakeObject<TraceListObject>(Ref<PaneObject>(this));
}

Ref<host::PlotArea> PaneObject::PlotArea() {
    return MakeObject<PlotAreaObject>(Ref<PaneObject>(this));
}

void PaneObject::AddSelection(double startMinutes, double endMinutes) {
    // NaN must be refused before the ordering test: it compares false with everything, so the pair
    // would be stored with no valid order.
    if (std::isnan(startMinutes) || std::isnan(endMinutes))
        platform::RaiseStandard(platform::errors::InvalidArgument, "a selection bound is NaN");
    // Readers such as the peak table need start <= end to find points. Equal bounds are kept as a
    // range of zero width.
    if (endMinutes < startMinutes) std::swap(startMinutes, endMinutes);
    selections_.push_back({startMinutes, endMinutes});
}

Ref<TraceObject> PaneObject::AppendTrace(Ref<host::DataSeries> data) {
    if (!data) data = MakeObject<ChromatogramDataObject>();
    auto trace = MakeObject<TraceObject>(std::move(data));
    // The same trace object is stored and returned, so the caller can go on setting it up after it
    // has joined the pane. The newest trace has the highest position.
    traces_.push_back(trace);
    return trace;
}

}  // namespace halvorin::objects
