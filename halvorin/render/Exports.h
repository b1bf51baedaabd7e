#pragma once
// The workspace as data: the "panes" array of result.json and the traces.csv table.
#include <nlohmann/json.hpp>
#include <string>

#include "halvorin/render/WorkspaceSnapshot.h"

namespace halvorin::render {

// [{"active": bool, "axis": null | [min, max], "traces": [{"title", "mode", "points": [[x, y], ...]}],
//   "labels": [{"trace", "text", "x", "y", "style"}]}, ...], keys in that order, one entry per pane.
// Numbers keep full precision; a value that is not finite becomes null, as JSON has no NaN.
nlohmann::ordered_json PanesJson(const WorkspaceSnapshot& workspace);

// One row per point of every trace of the pane: "trace,title,x,y" with the 1-based trace position, the
// title quoted (inner quotes doubled), and numbers in the shortest text that reads back to the same double.
std::string TracesCsv(const PaneSnapshot& pane);

// Writes TracesCsv of the overlay pane (OverlayPaneIndex) atomically. Throws ExportError.
void WriteTracesCsv(const std::string& path, const WorkspaceSnapshot& workspace);

// Writes `json` with two-space indentation and a final newline, atomically. Throws ExportError.
void WriteJsonFile(const std::string& path, const nlohmann::ordered_json& json);

}  // namespace halvorin::render
