#pragma once
// A chromatogram pane: the user's selections (in the order made), its traces, the x-axis range and the
// display calls it received. Selection, trace-list, plot-area and axis objects are views on the pane.
#include <optional>
#include <vector>

#include "halvorin/objects/TraceObject.h"
#include "host/HostObjects.h"

namespace halvorin::objects {

// A selected time range, minutes, start <= end.
struct Selection {
    double startMinutes = 0;
    double endMinutes = 0;
};

class PaneObject : public platform::Object<host::Pane> {
public:
    platform::Ref<host::SelectionList> Selections() override;
    platform::Ref<host::TraceList> Traces() override;
    platform::Ref<host::PlotArea> PlotArea() override;
    void SetUpdatesEnabled(bool enabled) override { updateCalls_.push_back(enabled); }
    void RefreshPane() override { ++refreshCount_; }

    // The user's side. A range given end first is stored start first; 5 for a NaN bound.
    void AddSelection(double startMinutes, double endMinutes);
    // The user selects anew (a fresh drag over the pane).
    void ClearSelections() noexcept { selections_.clear(); }
    // Appends a trace showing `data` (a new empty chromatogram when none is given).
    platform::Ref<TraceObject> AppendTrace(platform::Ref<host::DataSeries> data = {});

    const std::vector<Selection>& SelectionRanges() const noexcept { return selections_; }
    const std::vector<platform::Ref<TraceObject>>& TraceObjects() const noexcept { return traces_; }
    std::optional<double> axisMinimumMinutes;
    std::optional<double> axisMaximumMinutes;
    const std::vector<bool>& UpdateCalls() const noexcept { return updateCalls_; }
    int32_t RefreshCount() const noexcept { return refreshCount_; }

private:
    std::vector<Selection> selections_;
    std::vector<platform::Ref<TraceObject>> traces_;
    std::vector<bool> updateCalls_;
    int32_t refreshCount_ = 0;
};

}  // namespace halvorin::objects
