#pragma once
// What the user would see, as plain values: read after a run by tests, the renderer and the exporters.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/objects/HostSeries.h"
#include "halvorin/objects/PaneObject.h"
#include "halvorin/objects/ProgressWindowObject.h"

namespace halvorin::objects {

struct LabelRecord {
    std::string text;
    double x = 0;  // the trace's coordinates: minutes
    double y = 0;
    int16_t style = 0;
};

struct TraceRecord {
    std::string title;
    int32_t mode = 0;
    SeriesKind kind = SeriesKind::Empty;
    bool isAnalog = false;  // the data is an ADC (analog channel) trace
    // For an XIC: the mass range the XIC engine extracted it over, which its title shows rounded.
    std::optional<MassRangeAmu> xicRangeAmu;
    std::vector<double> xMinutes;  // copies of the points, unless the snapshot shares them
    std::vector<double> y;
    // The series' own arrays, shared rather than copied, when the snapshot was asked to share them.
    std::shared_ptr<const std::vector<double>> sharedXMinutes, sharedY;

    // The points, whichever way the record holds them.
    const std::vector<double>& XMinutes() const noexcept { return sharedXMinutes ? *sharedXMinutes : xMinutes; }
    const std::vector<double>& Y() const noexcept { return sharedY ? *sharedY : y; }
    std::vector<LabelRecord> labels;  // the labels held by this trace
};

struct PaneRecord {
    bool active = false;
    std::vector<Selection> selections;  // in the order the user made them
    std::vector<TraceRecord> traces;
    std::optional<double> axisMinimumMinutes;  // unset until the axis is set
    std::optional<double> axisMaximumMinutes;
    std::vector<bool> updatesEnabledCalls;  // every SetUpdatesEnabled, in order
    int32_t refreshCount = 0;
};

struct WorkspaceRecord {
    std::vector<PaneRecord> panes;  // top to bottom
    std::vector<ProgressEvent> progress;

    // The active pane, or nullptr when there is none.
    const PaneRecord* ActivePane() const noexcept;
};

}  // namespace halvorin::objects
