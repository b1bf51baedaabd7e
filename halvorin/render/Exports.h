#pragma once
// The workspace as data: the "panes" array of result.json and the traces.csv table.
#include <ostream>
#include <string>

#include "halvorin/render/JsonWriter.h"
#include "halvorin/render/WorkspaceSnapshot.h"
#include "halvorin/util/Cores.h"

namespace halvorin::render {

// Writes [{"active": bool, "axis": null | [min, max], "labels": [{"style", "text", "trace", "x", "y"}],
//   "traces": [{"mode", "points": [[x, y], ...], "title"}]}, ...], keys in that (alphabetical) order, one
// entry per pane, as it goes. Numbers keep full precision; a value that is not finite becomes null.
void WritePanesJson(JsonWriter& json, const WorkspaceSnapshot& workspace);

// The overlay pane's traces as a table. Long: "trace,title,x,y,mz_start,mz_end", one row per point of every
// trace, the 1-based trace position, the title on the trace's first row only (empty after it), minutes,
// counts, and the XIC's extraction range on each of its rows (empty for a trace that is no XIC). Wide:
// "rt_min" then one column per trace, named by the XIC's centre mass (else by its title), one row per time
// any trace has a point at, a cell left empty where a trace has none. Numbers in the shortest text that
// reads back to the same double; cells quoted when they need it (inner quotes doubled). The rows are formatted
// by `workers` threads (0: by the caller alone), the same text either way.
enum class CsvLayout { Long, Wide };
std::string TracesCsv(const PaneSnapshot& pane, CsvLayout layout = CsvLayout::Long,
                      unsigned workers = util::UsableCores());

// Writes TracesCsv of the overlay pane (OverlayPaneIndex) as it goes, on every usable core, atomically.
// Throws ExportError.
void WriteTracesCsv(const std::string& path, const WorkspaceSnapshot& workspace, CsvLayout layout = CsvLayout::Long);

}  // namespace halvorin::render
