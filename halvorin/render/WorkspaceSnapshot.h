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

struct TraceSnapshot {
    std::string title;
    int32_t mode = 0;
    std::vector<Point> points;  // ascending x
    bool analog = false;        // an analog (ADC) channel overlaid on mass traces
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
};

struct WorkspaceSnapshot {
    std::string fileName;             // the data file shown, without folders
    std::vector<PaneSnapshot> panes;  // top to bottom
};

// The pane a processing run fills: the active pane, else the last one. Throws std::out_of_range when the
// workspace has no pane.
size_t OverlayPaneIndex(const WorkspaceSnapshot& workspace);

}  // namespace halvorin::render
