/*
 * Gives the host title, label and label list objects that are thin views of one trace. Each holds
 * a Ref to the trace and reads or writes the trace's own state, so separate views of the same
 * trace agree. Labels are addressed by 1-based position outside and by 0-based offset inside. A
 * trace without a title of its own takes the description of its data.
 */
#include "halvorin/objects/TraceObject.h"

#include "halvorin/objects/HostSeries.h"
#include "halvorin/objects/Text.h"

namespace halvorin::objects {

using platform::MakeObject;
using platform::Ref;

namespace {

class TraceTitleObject : public platform::Object<host::TraceTitle> {
public:
    explicit TraceTitleObject(Ref<TraceObject> trace) : trace_(std::move(trace)) {}
    std::string TitleText() override { return trace_->TitleText(); }
    void SetTitleText(const std::string& text) override { trace_->SetTitleText(text); }

private:
    Ref<TraceObject> trace_;
};

// Turns a 1-based position into an offset: with 3 labels, 3 gives 2, while 0 and 4 raise. The
// count is signed so that negative positions are refused too.
size_t LabelOffset(const TraceObject& trace, int32_t index, const char* member) {
    const auto count = static_cast<long long>(trace.LabelStates().size());
    if (index < 1 || index > count)
        platform::RaiseStandard(
            platform::errors::SubscriptOutOfRange,
            std::string(member) + "(" + std::to_string(index) + ") of " + text::Counted(count, "label"));
    return static_cast<size_t>(index - 1);
}

class LabelObject : public platform::Object<host::Label> {
public:
    // Keeps an offset instead of a pointer to the label, which could dangle when AddLabel grows
    // the list.
    LabelObject(Ref<TraceObject> trace, size_t offset) : trace_(std::move(trace)), offset_(offset) {}
    int16_t LabelStyle() override { return trace_->LabelStates().at(offset_).style; }
    void SetLabelStyle(int16_t style) override { trace_->LabelStates().at(offset_).style = style; }

private:
    Ref<TraceObject> trace_;
    size_t offset_;  // labels are never removed, so the position stays valid
};

class LabelListObject : public platform::Object<host::LabelList> {
public:
    explicit LabelListObject(Ref<TraceObject> trace) : trace_(std::move(trace)) {}
    int32_t Count() override { return static_cast<int32_t>(trace_->LabelStates().size()); }
    int32_t AddLabel(const std::string& text, double x, double y) override {
        auto& labels = trace_->LabelStates();
        labels.push_back({text, x, y, 0});
        // After the append, the size is the new label's 1-based position, ready to pass to Item.
        return static_cast<int32_t>(labels.size());
    }
    Ref<host::Label> Item(int32_t index) override {
        return MakeObject<LabelObject>(trace_, LabelOffset(*trace_, index, "Labels.Item"));
    }

private:
    Ref<TraceObject> trace_;
};

}  // namespace

TraceObject::TraceObject(Ref<host::DataSeries> data) : data_(std::move(data)) {}

void TraceObject::SetTraceData(Ref<host::DataSeries> data) {
    // Checked before the assignment, so a refused call leaves the trace with the series it had.
    if (!data) platform::RaiseStandard(platform::errors::ObjectNotSet, "SetTraceData was given no data series");
    data_ = std::move(data);
}

Ref<host::TraceTitle> TraceObject::Title() {
    return MakeObject<TraceTitleObject>(Ref<TraceObject>(this));
}

Ref<host::LabelList> TraceObject::Labels() {
    return MakeObject<LabelListObject>(Ref<TraceObject>(this));
}

std::string TraceObject::TitleText() const {
    // A title that has been set takes precedence over the data's description.
    if (title_) return *title_;
    // The description is looked up on each read, so an untitled trace follows a newly set series.
    // Data that is not a HostSeries gives an empty title.
    if (Ref<HostSeries> own = data_.TryAs<HostSeries>()) return own->Origin().description;
    return {};
}

}  // namespace halvorin::objects
