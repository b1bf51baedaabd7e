#pragma once
// The workspace as data: the "panes" array of result.json and the traces.csv table.
#include <ostream>
#include <string>

#include "halvorin/render/JsonWriter.h"
#include "halvorin/render/WorkspaceSnapshot.h"

namespace halvorin::render {

// Writes [{"active": bool, "axis": null | [min, max], "labels": [{"style", "text", "trace", "x", "y"}],
//   "traces": [{"mode", "points": [[x, y], ...], "title"}]}, ...], keys in that (alphabetical) order, one
// entry per pane, as it goes. Numbers keep full precision; a value that is not finite becomes null.
void WritePanesJson(JsonWriter& json, const WorkspaceSnapshot& workspace);

// One row per point of every trace of the pane: "trace,title,x,y" with the 1-based trace position, the
// title quoted (inner quotes doubled), and numbers in the shortest text that reads back to the same double.
std::string TracesCsv(const PaneSnapshot& pane);
// The same table written to a stream as it goes.
void WriteTracesCsv(std::ostream& out, const PaneSnapshot& pane);

// Writes TracesCsv of the overlay pane (OverlayPaneIndex) atomically. Throws ExportError.
void WriteTracesCsv(const std::string& path, const WorkspaceSnapshot& workspace);

}  // namespace halvorin::render
