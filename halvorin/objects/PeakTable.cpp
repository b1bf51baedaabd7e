/*
 * Measures the peak of each extracted trace within a time range, and picks the pane to measure.
 * PeakTable skips traces without a mass range and has RowOf build a row for each of the others.
 * RowOf finds the first, last and highest usable points in one pass; these offsets then bound the
 * area sum and the search for the half-height crossings.
 */
#include "halvorin/objects/PeakTable.h"

#include <cmath>

namespace halvorin::objects {

namespace {

// The time at which the line from (x0, y0) to (x1, y1) crosses `level`, y0 and y1 on either side of it.
double Crossing(double x0, double y0, double x1, double y1, double level) {
    // A flat line would divide by zero, so it gives its first x.
    if (y1 == y0) return x0;
    return x0 + (level - y0) * (x1 - x0) / (y1 - y0);
}

// The component places its label for a trace at the apex, 1.05 times its height up.
bool LabelledAt(const PaneRecord& pane, double apexRt, double apexIntensity) {
    // The time must match exactly, while the height may differ by rounding in the product. Labels
    // of all traces in the pane are searched, not just those of the row's own trace.
    const double y = 1.05 * apexIntensity;
    for (const TraceRecord& trace : pane.traces)
        for (const LabelRecord& label : trace.labels)
            if (label.x == apexRt && std::abs(label.y - y) <= 1e-12 * std::abs(y)) return true;
    return false;
}

PeakRow RowOf(const PaneRecord& pane, const TraceRecord& trace, int32_t position, double start, double end) {
    PeakRow row;
    row.trace = position;
    // Dereferenced without a test, so the caller must pass a trace that has a range, as PeakTable
    // does.
    row.range = *trace.xicRangeAmu;
    row.centreAmu = (row.range.startAmu + row.range.endAmu) / 2;
    const size_t count = std::min(trace.XMinutes().size(), trace.Y().size());
    // In first and apex, the value count means that no point has been found yet.
    size_t first = count, last = 0, apex = count;
    for (size_t i = 0; i < count; ++i) {
        if (!(trace.XMinutes()[i] >= start && trace.XMinutes()[i] <= end) || std::isnan(trace.Y()[i])) continue;
        if (first == count) first = i;
        last = i;
        if (apex == count || trace.Y()[i] > trace.Y()[apex]) apex = i;  // the first on ties, as the host's search
    }
    // The row keeps its range and centre, with the apex and width unset and the area 0.
    if (apex == count) return row;
    const auto& x = trace.XMinutes();
    const auto& y = trace.Y();
    row.apexRtMinutes = x[apex];
    row.apexIntensity = y[apex];
    // A pair with a NaN end adds nothing. Times 1, 2, 3 with counts 0, 10, 4 give 5 + 7 = 12.
    for (size_t i = first; i < last; ++i)
        if (!std::isnan(y[i]) && !std::isnan(y[i + 1]))
            row.areaCountsMinutes += (x[i + 1] - x[i]) * (y[i] + y[i + 1]) / 2;
    row.labelled = LabelledAt(pane, x[apex], y[apex]);

    const double half = y[apex] / 2;
    if (!(y[apex] > 0)) return row;
    std::optional<double> left, right;
    // Each side stops at the point nearest the apex that is under half height. For the same three
    // points half is 5: the left crossing is 1.5, the right 2.83, and the width 1.33.
    for (size_t i = apex; i > first; --i)
        if (y[i - 1] < half) {
            left = Crossing(x[i - 1], y[i - 1], x[i], y[i], half);
            break;
        }
    for (size_t i = apex; i < last; ++i)
        if (y[i + 1] < half) {
            right = Crossing(x[i], y[i], x[i + 1], y[i + 1], half);
            break;
        }
    if (left && right) row.fwhmMinutes = *right - *left;
    return row;
}

}  // namespace

std::vector<PeakRow> PeakTable(const PaneRecord& overlay, double startMinutes, double endMinutes) {
    std::vector<PeakRow> rows;
    for (size_t t = 0; t < overlay.traces.size(); ++t)
        if (overlay.traces[t].xicRangeAmu)
            rows.push_back(RowOf(overlay, overlay.traces[t], static_cast<int32_t>(t + 1), startMinutes, endMinutes));
    return rows;
}

const PaneRecord* OverlayPane(const WorkspaceRecord& workspace) noexcept {
    if (workspace.panes.size() < 2) return nullptr;
    if (const PaneRecord* active = workspace.ActivePane()) return active;
    // No pane is active, so the last one is taken. The pointer leads into the record and must not
    // outlive it.
    return &workspace.panes.back();
}

}  // namespace halvorin::objects
