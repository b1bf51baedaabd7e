#pragma once
// What the host shows, copied out of its objects: the panes top to bottom with their traces, selections and
// labels. The renderer and the exports read only this, so they never touch live host objects.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvorin::render {

struct Point {
    double x = 0;  // retention time, minutes
    double y = 0;  // intensity, counts
};

// Where a rescaled analog trace's values came from: in the channel's own units, a value y of the trace was
// offset + factor * y.
struct OriginalScale {
    std::string channel;  // the channel's name
    std::string unit;     // its values' unit, empty when the file does not say
    double offset = 0;
    double factor = 1;
};

// The mass range an XIC was extracted over, amu.
struct MassRange {
    double startAmu = 0;
    double endAmu = 0;
};

struct TraceSnapshot {
    std::string title;
    int32_t mode = 0;
    std::vector<Point> points;                          // ascending x
    bool analog = false;                                // an analog (ADC) channel overlaid on mass traces
    std::optional<MassRange> massRange = std::nullopt;  // for an XIC
};

// An analog trace of the pane whose original values the host knows.
struct AnalogOrigin {
    size_t trace = 0;  // 0-based position in the pane's traces
    OriginalScale scale;
};

struct LabelSnapshot {
    int32_t trace = 1;  // 1-based position of the trace whose label list holds it
    std::string text;
    double x = 0;  // minutes
    double y = 0;  // counts
    int32_t style = 0;
};

struct SelectionSnapshot {
    double startMinutes = 0;
    double endMinutes = 0;
};

struct AxisRange {
    double minimum = 0;
    double maximum = 0;
};

struct PaneSnapshot {
    bool active = false;
    std::optional<AxisRange> xAxisMinutes;  // the range the pane's x axis was set to, if any
    std::vector<SelectionSnapshot> selections;
    std::vector<TraceSnapshot> traces;
    std::vector<LabelSnapshot> labels;
    std::vector<AnalogOrigin> analogOrigins;
};

struct WorkspaceSnapshot {
    std::string fileName;             // the data file shown, without folders
    std::string experimentName;       // the kind of scans the source pane shows ("MS1 +"), when known
    std::vector<PaneSnapshot> panes;  // top to bottom
};

// The pane a processing run fills: the active pane, else the last one. Throws std::out_of_range when the
// workspace has no pane.
size_t OverlayPaneIndex(const WorkspaceSnapshot& workspace);

}  // namespace halvorin::render
