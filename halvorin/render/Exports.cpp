#include "halvorin/render/Exports.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "halvorin/render/AtomicFile.h"

namespace halvorin::render {

namespace {

void AppendNumber(std::string& out, double value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

}  // namespace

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
            json.BeginArray();
            for (const Point& point : trace.points) {
                json.BeginArray();
                json.Number(point.x);
                json.Number(point.y);
                json.EndArray();
            }
            json.EndArray();
            json.Key("title");
            json.String(trace.title);
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
}

void WriteTracesCsv(std::ostream& out, const PaneSnapshot& pane) {
    std::string block = "trace,title,x,y\n";
    for (size_t t = 0; t < pane.traces.size(); ++t) {
        const TraceSnapshot& trace = pane.traces[t];
        std::string prefix = std::to_string(t + 1) + ",\"";
        for (char c : trace.title) {
            if (c == '"') prefix += '"';
            prefix += c;
        }
        prefix += "\",";
        for (const Point& point : trace.points) {
            block += prefix;
            AppendNumber(block, point.x);
            block += ',';
            AppendNumber(block, point.y);
            block += '\n';
            // Written in blocks as it goes: the table of a long run is far larger than its points.
            if (block.size() >= (1 << 16)) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
                block.clear();
            }
        }
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

std::string TracesCsv(const PaneSnapshot& pane) {
    std::ostringstream out;
    WriteTracesCsv(out, pane);
    return out.str();
}

void WriteTracesCsv(const std::string& path, const WorkspaceSnapshot& workspace) {
    if (workspace.panes.empty()) throw ExportError("cannot write " + path + ": the workspace has no pane");
    AtomicFile file(path);
    WriteTracesCsv(file.Stream(), workspace.panes[OverlayPaneIndex(workspace)]);
    file.Commit();
}

}  // namespace halvorin::render
