#include "halvorin/render/Exports.h"

#include <charconv>
#include <cmath>

#include "halvorin/render/AtomicFile.h"

namespace halvorin::render {

namespace {

nlohmann::ordered_json Number(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

void AppendNumber(std::string& out, double value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

}  // namespace

nlohmann::ordered_json PanesJson(const WorkspaceSnapshot& workspace) {
    nlohmann::ordered_json panes = nlohmann::ordered_json::array();
    for (const PaneSnapshot& pane : workspace.panes) {
        nlohmann::ordered_json entry;
        entry["active"] = pane.active;
        if (pane.xAxisMinutes)
            entry["axis"] = {Number(pane.xAxisMinutes->minimum), Number(pane.xAxisMinutes->maximum)};
        else
            entry["axis"] = nullptr;
        nlohmann::ordered_json traces = nlohmann::ordered_json::array();
        for (const TraceSnapshot& trace : pane.traces) {
            nlohmann::ordered_json points = nlohmann::ordered_json::array();
            for (const Point& point : trace.points) points.push_back({Number(point.x), Number(point.y)});
            nlohmann::ordered_json item;
            item["title"] = trace.title;
            item["mode"] = trace.mode;
            item["points"] = std::move(points);
            traces.push_back(std::move(item));
        }
        entry["traces"] = std::move(traces);
        nlohmann::ordered_json labels = nlohmann::ordered_json::array();
        for (const LabelSnapshot& label : pane.labels) {
            nlohmann::ordered_json item;
            item["trace"] = label.trace;
            item["text"] = label.text;
            item["x"] = Number(label.x);
            item["y"] = Number(label.y);
            item["style"] = label.style;
            labels.push_back(std::move(item));
        }
        entry["labels"] = std::move(labels);
        panes.push_back(std::move(entry));
    }
    return panes;
}

std::string TracesCsv(const PaneSnapshot& pane) {
    std::string out = "trace,title,x,y\n";
    for (size_t t = 0; t < pane.traces.size(); ++t) {
        const TraceSnapshot& trace = pane.traces[t];
        std::string prefix = std::to_string(t + 1) + ",\"";
        for (char c : trace.title) {
            if (c == '"') prefix += '"';
            prefix += c;
        }
        prefix += "\",";
        for (const Point& point : trace.points) {
            out += prefix;
            AppendNumber(out, point.x);
            out += ',';
            AppendNumber(out, point.y);
            out += '\n';
        }
    }
    return out;
}

void WriteTracesCsv(const std::string& path, const WorkspaceSnapshot& workspace) {
    if (workspace.panes.empty()) throw ExportError("cannot write " + path + ": the workspace has no pane");
    WriteFileAtomically(path, TracesCsv(workspace.panes[OverlayPaneIndex(workspace)]));
}

void WriteJsonFile(const std::string& path, const nlohmann::ordered_json& json) {
    std::string text;
    try {
        text = json.dump(2) + "\n";
    } catch (const nlohmann::json::exception& error) {
        // Invalid UTF-8 in a title or label text.
        throw ExportError("cannot write " + path + ": " + error.what());
    }
    WriteFileAtomically(path, text);
}

}  // namespace halvorin::render
