#include "halvorin/render/Exports.h"

#include <optional>
#include <sstream>
#include <vector>

#include "halvorin/util/AtomicFile.h"
#include "halvorin/util/CsvOutput.h"

namespace halvorin::render {

void WritePanesJson(JsonWriter& json, const WorkspaceSnapshot& workspace) {
    json.BeginArray();
    for (const PaneSnapshot& pane : workspace.panes) {
        json.BeginObject();
        json.Key("active");
        json.Bool(pane.active);
        json.Key("axis");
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

void LongTable(const PaneSnapshot& pane, util::CsvOutput& out) {
    out.Append("trace,title,x,y,mz_start,mz_end\n");
    for (size_t t = 0; t < pane.traces.size(); ++t) {
        const TraceSnapshot& trace = pane.traces[t];
        for (size_t i = 0; i < trace.points.size(); ++i) {
            out.Integer(static_cast<long long>(t + 1));
            out.Append(',');
            if (i == 0) out.QuotedCell(trace.title);  // once per trace
            out.Append(',');
            out.Number(trace.points[i].x);
            out.Append(',');
            out.Number(trace.points[i].y);
            out.Append(',');
            if (trace.massRange) out.Number(trace.massRange->startAmu);
            out.Append(',');
            if (trace.massRange) out.Number(trace.massRange->endAmu);
            out.Append('\n');
        }
    }
}

void WideTable(const PaneSnapshot& pane, util::CsvOutput& out) {
    out.Append("rt_min");
    for (const TraceSnapshot& trace : pane.traces) {
        out.Append(',');
        if (trace.massRange)
            out.Number((trace.massRange->startAmu + trace.massRange->endAmu) / 2);
        else
            out.Cell(trace.title);
    }
    out.Append('\n');
    // One row per distinct time, merging the traces' ascending times.
    std::vector<size_t> next(pane.traces.size(), 0);
    for (;;) {
        std::optional<double> time;
        for (size_t t = 0; t < pane.traces.size(); ++t)
            if (next[t] < pane.traces[t].points.size()) {
                const double x = pane.traces[t].points[next[t]].x;
                if (!time || x < *time) time = x;
            }
        if (!time) break;
        out.Number(*time);
        for (size_t t = 0; t < pane.traces.size(); ++t) {
            out.Append(',');
            const auto& points = pane.traces[t].points;
            if (next[t] < points.size() && points[next[t]].x == *time) out.Number(points[next[t]++].y);
        }
        out.Append('\n');
    }
}

void Table(const PaneSnapshot& pane, CsvLayout layout, std::ostream& stream) {
    util::CsvOutput out(stream);
    if (layout == CsvLayout::Wide)
        WideTable(pane, out);
    else
        LongTable(pane, out);
}

}  // namespace

std::string TracesCsv(const PaneSnapshot& pane, CsvLayout layout) {
    std::ostringstream out;
    Table(pane, layout, out);
    return out.str();
}

void WriteTracesCsv(const std::string& path, const WorkspaceSnapshot& workspace, CsvLayout layout) {
    if (workspace.panes.empty()) throw util::ExportError("cannot write " + path + ": the workspace has no pane");
    util::AtomicFile file(path);
    Table(workspace.panes[OverlayPaneIndex(workspace)], layout, file.Stream());
    file.Commit();
}

}  // namespace halvorin::render
