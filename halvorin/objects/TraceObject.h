#pragma once
// A trace of a pane: its data object, title, mode and labels, and the small objects that give access to
// them. The list and title objects are views on the trace: they hold it, it never holds them.
#include <optional>
#include <string>
#include <vector>

#include "host/HostObjects.h"

namespace halvorin::objects {

struct LabelState {
    std::string text;
    double x = 0;
    double y = 0;
    int16_t style = 0;
};

class TraceObject : public platform::Object<host::Trace> {
public:
    explicit TraceObject(platform::Ref<host::DataSeries> data);

    platform::Ref<host::DataSeries> TraceData() override { return data_; }
    void SetTraceData(platform::Ref<host::DataSeries> data) override;
    platform::Ref<host::TraceTitle> Title() override;
    void SetTraceMode(int32_t mode) override { mode_ = mode; }
    platform::Ref<host::LabelList> Labels() override;

    // The title set on the trace, or else the title its data object's last load gave (for a TIC "TIC from
    // Sample N (NAME) of FILE"), or else empty.
    std::string TitleText() const;
    const platform::Ref<host::DataSeries>& Data() const noexcept { return data_; }
    void SetTitleText(std::string text) { title_ = std::move(text); }
    int32_t Mode() const noexcept { return mode_; }
    const std::vector<LabelState>& LabelStates() const noexcept { return labels_; }
    std::vector<LabelState>& LabelStates() noexcept { return labels_; }

private:
    platform::Ref<host::DataSeries> data_;
    std::optional<std::string> title_;
    int32_t mode_ = 0;
    std::vector<LabelState> labels_;
};

}  // namespace halvorin::objects
