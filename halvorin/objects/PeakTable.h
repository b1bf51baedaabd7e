#pragma once
// What a run found, one row per XIC trace of the overlay pane: the mass range the XIC engine extracted (at
// full precision, from the trace's record, never from its title) and the peak inside the selected time
// range: apex, area and full width at half maximum.
#include <cstdint>
#include <optional>
#include <vector>

#include "halvorin/objects/WorkspaceRecord.h"

namespace halvorin::objects {

struct PeakRow {
    int32_t trace = 0;  // 1-based position in the overlay pane
    MassRangeAmu range;
    double centreAmu = 0;  // (start + end) / 2, the base peak mass the range was built around
    // Unset when no point of the trace lies inside the selection.
    std::optional<double> apexRtMinutes;
    std::optional<double> apexIntensity;  // counts
    double areaCountsMinutes = 0;         // trapezoids over the points inside the selection
    // Unset when the trace does not fall to half the apex on both sides inside the selection, or the apex is
    // not above 0.
    std::optional<double> fwhmMinutes;
    bool labelled = false;  // the pane holds a label at this trace's apex
};

// The rows of the XIC traces of `overlay` (traces that carry an extraction range), in pane order, for the
// selected time range [startMinutes, endMinutes].
std::vector<PeakRow> PeakTable(const PaneRecord& overlay, double startMinutes, double endMinutes);

// The overlay pane of a finished run (the active pane when the workspace holds two or more), or nullptr.
const PaneRecord* OverlayPane(const WorkspaceRecord& workspace) noexcept;

}  // namespace halvorin::objects
