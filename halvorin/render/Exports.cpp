/*
 * Turns a workspace snapshot into JSON, or one of its panes into a CSV table in a long or a wide
 * layout. The calling thread fixes the order of the output and cuts it into pieces, while the
 * formatting of the numbers is handed to workers. Those pieces refer to the snapshot instead of
 * copying its points, so it must stay alive and unchanged until the output is finished. Both CSV
 * entry points go through Table, so text in memory and a file on disk get their rows from the same
 * code.
 */
#include "halvorin/render/Exports.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>
#include <vector>

#include "halvorin/util/AtomicFile.h"
#include "halvorin/util/CsvOutput.h"
#include "halvorin/util/OrderedText.h"

namespace halvorin::render {

// Writes a single JSON value, an array with one object per pane, so the writer must be at a place
// where a value may stand. Keys are in alphabetical order at every level; a new key should be put
// in its sorted place.
void WritePanesJson(JsonWriter& json, const WorkspaceSnapshot& workspace) {
    json.BeginArray();
    for (const PaneSnapshot& pane : workspace.panes) {
        json.BeginObject();
        json.Key("active");
        json.Bool(pane.active);
        json.Key("axis");
        // A pane without an axis range still gets the key, with null as its value.
        if (pane.xAxisMinutes) {
            json.BeginArray();
            json.Number(pane.xAxisMinutes->minimum);
            json.Number(pane.xAxisMinutes->maximum);
            json.EndArray();
        } else {
            json.Null();
        }
        json.Key("labels");
        json.BeginArray();
        for (const LabelSnapshot& label : pane.labels) {
            json.BeginObject();
            json.Key("style");
            json.Integer(label.style);
            json.Key("text");
            json.String(label.text);
            json.Key("trace");
            json.Integer(label.trace);
            json.Key("x");
            json.Number(label.x);
            json.Key("y");
            json.Number(label.y);
            json.EndObject();
        }
        json.EndArray();
        json.Key("traces");
        json.BeginArray();
        for (const TraceSnapshot& trace : pane.traces) {
            json.BeginObject();
            json.Key("mode");
            json.Integer(trace.mode);
            // The function passed below keeps a reference to the trace, not a copy, so the trace
            // must outlive the moment it runs.
            json.Key("points");
            // The bulk of a record: each trace's numbers are formatted on a worker.
            json.Deferred([&trace](JsonWriter& points) {
                points.BeginArray();
                for (const Point& point : trace.points) {
                    points.BeginArray();
                    points.Number(point.x);
                    points.Number(point.y);
                    points.EndArray();
                }
                points.EndArray();
            });
            json.Key("title");
            json.String(trace.title);
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
}

namespace {

// Points per piece of the long table formatted on a worker: a long trace is shared between several.
constexpr size_t RowsPerPiece = 1 << 15;

// The long table's rows of points [first, last) of the trace at `position` (1-based). The cells every row of
// a trace repeats are formatted once.
std::string LongRows(const TraceSnapshot& trace, size_t position, size_t first, size_t last) {
    // Room for the 20 digits of the largest 64-bit number, so to_chars cannot run out of space and
    // its error is not checked.
    char digits[24];
    std::string prefix(digits, std::to_chars(digits, digits + sizeof digits, position).ptr);
    prefix += ',';
    // Both mass cells are always present, empty when the trace has no range, so each row keeps six
    // columns. Without a range the suffix is two commas and the line end.
    std::string suffix = ",";
    if (trace.massRange) util::AppendNumber(suffix, trace.massRange->startAmu);
    suffix += ',';
    if (trace.massRange) util::AppendNumber(suffix, trace.massRange->endAmu);
    suffix += '\n';
    std::string rows;
    rows.reserve((last - first) * (prefix.size() + suffix.size() + 2 * 24));
    for (size_t i = first; i < last; ++i) {
        rows += prefix;
        // Tests the index in the trace, not in the piece, so only the trace's first piece writes
        // the title and later pieces leave the cell empty.
        if (i == 0) {  // the title once per trace
            std::ostringstream title;
            util::CsvOutput(title).QuotedCell(trace.title);
            rows += title.str();
        }
        rows += ',';
        const Point point = trace.points[i];
        util::AppendNumber(rows, point.x);
        rows += ',';
        util::AppendNumber(rows, point.y);
        rows += suffix;
    }
    return rows;
}

void LongTable(const PaneSnapshot& pane, std::ostream& stream, unsigned workers) {
    util::OrderedText out(stream, workers);
    out.Text("trace,title,x,y,mz_start,mz_end\n");
    for (size_t t = 0; t < pane.traces.size(); ++t) {
        const TraceSnapshot& trace = pane.traces[t];
        // A trace of 70000 points gives the pieces 0 to 32768, 32768 to 65536 and 65536 to 70000,
        // the end excluded. A trace without points gives no rows, but its number stays taken, so
        // the column can go from 1 to 3.
        for (size_t first = 0; first < trace.points.size(); first += RowsPerPiece) {
            const size_t last = std::min(trace.points.size(), first + RowsPerPiece);
            out.Later([&trace, t, first, last] { return LongRows(trace, t + 1, first, last); });
        }
    }
    out.Finish();
}

// The wide table's rows at `times`, the traces' next points at `next` before the first of them.
std::string WideRows(const PaneSnapshot& pane, std::vector<size_t> next, const std::vector<double>& times) {
    std::string rows;
    rows.reserve(times.size() * (1 + pane.traces.size()) * 12);
    // Repeats the merge of WideTable from the same starting positions, on its own copy of them, so
    // pieces do not depend on each other. Exact comparison is right here because each time was
    // copied from one of these points. A trace with no point at that time gets an empty cell.
    for (const double time : times) {
        util::AppendNumber(rows, time);
        for (size_t t = 0; t < pane.traces.size(); ++t) {
            rows += ',';
            const auto& points = pane.traces[t].points;
            if (next[t] < points.size() && points[next[t]].x == time) util::AppendNumber(rows, points[next[t]++].y);
        }
        rows += '\n';
    }
    return rows;
}

void WideTable(const PaneSnapshot& pane, std::ostream& stream, unsigned workers) {
    std::ostringstream head;
    util::CsvOutput cells(head);
    cells.Append("rt_min");
    for (const TraceSnapshot& trace : pane.traces) {
        cells.Append(',');
        // An extracted trace is headed by the middle of its mass range, 100.5 for 100 to 101; the
        // others by their title.
        if (trace.massRange)
            cells.Number((trace.massRange->startAmu + trace.massRange->endAmu) / 2);
        else
            cells.Cell(trace.title);
    }
    cells.Append('\n');
    util::OrderedText out(stream, workers);
    out.Text(head.str());
    // One row per distinct time, merging the traces' ascending times here; the rows' cells on workers.
    std::vector<size_t> next(pane.traces.size(), 0);
    for (bool more = true; more;) {
        // The positions before this piece's first row, kept because the scan below moves next on
        // to where the following piece starts.
        std::vector<size_t> first = next;
        std::vector<double> times;
        while (times.size() < RowsPerPiece) {
            // The smallest time among the traces' next points; it stays unset once every trace is
            // used up, which ends both loops.
            std::optional<double> time;
            for (size_t t = 0; t < pane.traces.size(); ++t)
                if (next[t] < pane.traces[t].points.size()) {
                    const double x = pane.traces[t].points[next[t]].x;
                    if (!time || x < *time) time = x;
                }
            if (!time) {
                more = false;
                break;
            }
            // Each trace at this time then moves on by one point only, so a time that a trace
            // holds twice gets two rows. Times 1, 2 in one trace and 2, 3 in another give the rows
            // 1, 2, 3.
            times.push_back(*time);
            for (size_t t = 0; t < pane.traces.size(); ++t)
                if (next[t] < pane.traces[t].points.size() && pane.traces[t].points[next[t]].x == *time) ++next[t];
        }
        // Empty when the pane has no points, or when the previous piece ended exactly at the last
        // row.
        if (!times.empty())
            out.Later(
                [&pane, first = std::move(first), times = std::move(times)] { return WideRows(pane, first, times); });
    }
    out.Finish();
}

void Table(const PaneSnapshot& pane, CsvLayout layout, std::ostream& stream, unsigned workers) {
    if (layout == CsvLayout::Long) return LongTable(pane, stream, workers);
    WideTable(pane, stream, workers);
}

}  // namespace

std::string TracesCsv(const PaneSnapshot& pane, CsvLayout layout, unsigned workers) {
    std::ostringstream out;
    Table(pane, layout, out, workers);
    return out.str();
}

void WriteTracesCsv(const std::string& path, const WorkspaceSnapshot& workspace, CsvLayout layout) {
    // Checked before the file is opened and before a pane is picked by index, since an empty
    // workspace has none to pick.
    if (workspace.panes.empty()) throw util::ExportError("cannot write " + path + ": the workspace has no pane");
    util::AtomicFile file(path);
    Table(workspace.panes[OverlayPaneIndex(workspace)], layout, file.Stream(), util::UsableCores());
    // Reached only when the whole table has been written; an exception from Table skips the
    // commit.
    file.Commit();
}

}  // namespace halvorin::render
