#include "halvorin/cli/RunOutputs.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "halvorin/data/OsFiles.h"
#include "halvorin/render/AtomicFile.h"
#include "halvorin/render/Exports.h"
#include "halvorin/render/Renderer.h"
#include "halvorin/render/WorkspaceSnapshot.h"

namespace halvorin::cli {

namespace {

using nlohmann::json;

render::WorkspaceSnapshot ToSnapshot(const RunResult& result) {
    render::WorkspaceSnapshot snapshot;
    snapshot.fileName = data::os::Utf8FromPath(data::os::PathFromUtf8(result.file).filename());
    for (const objects::PaneRecord& pane : result.workspace.panes) {
        render::PaneSnapshot p;
        p.active = pane.active;
        if (pane.axisMinimumMinutes || pane.axisMaximumMinutes) {
            render::AxisRange axis;
            axis.minimum = pane.axisMinimumMinutes.value_or(pane.axisMaximumMinutes.value_or(0));
            axis.maximum = pane.axisMaximumMinutes.value_or(axis.minimum);
            p.xAxisMinutes = axis;
        }
        for (const objects::Selection& s : pane.selections) p.selections.push_back({s.startMinutes, s.endMinutes});
        for (size_t t = 0; t < pane.traces.size(); ++t) {
            const objects::TraceRecord& trace = pane.traces[t];
            render::TraceSnapshot ts;
            ts.title = trace.title;
            ts.mode = trace.mode;
            ts.analog = trace.isAnalog;
            for (size_t i = 0; i < trace.xMinutes.size() && i < trace.y.size(); ++i)
                ts.points.push_back({trace.xMinutes[i], trace.y[i]});
            p.traces.push_back(std::move(ts));
            for (const objects::LabelRecord& label : trace.labels)
                p.labels.push_back({static_cast<int32_t>(t + 1), label.text, label.x, label.y, label.style});
        }
        snapshot.panes.push_back(std::move(p));
    }
    return snapshot;
}

json Controls(const std::vector<platform::Control>& controls) {
    json out = json::object();
    for (const platform::Control& c : controls) {
        json entry = {{"text", c.text}};
        if (c.kind == platform::ControlKind::CheckBox) entry["checked"] = c.checked;
        out[c.name] = entry;
    }
    return out;
}

const char* KindName(objects::ProgressEvent::Kind kind) {
    switch (kind) {
        case objects::ProgressEvent::Kind::Show: return "show";
        case objects::ProgressEvent::Kind::Update: return "update";
        case objects::ProgressEvent::Kind::Close: return "close";
    }
    return "";
}

bool Wanted(const RunOptions& options, const char* format) {
    return std::find(options.formats.begin(), options.formats.end(), format) != options.formats.end();
}

}  // namespace

std::string ResultJson(const RunResult& result) {
    json selections = json::array();
    for (const objects::Selection& s : result.selections) selections.push_back({s.startMinutes, s.endMinutes});
    json progress = json::array();
    for (const objects::ProgressEvent& e : result.workspace.progress)
        progress.push_back({{"kind", KindName(e.kind)}, {"message", e.message}, {"percent", e.percent}});
    json messageBoxes = json::array();
    json dialogs = json::array();
    for (const platform::UiEvent& e : result.shown) {
        if (e.messageBox) messageBoxes.push_back({{"caption", e.messageBox->caption}, {"text", e.messageBox->text}});
        if (e.form)
            dialogs.push_back(
                {{"form", e.form->form}, {"caption", e.form->caption}, {"controls", Controls(e.form->controls)}});
    }
    json doc = {
        {"file", result.file},
        {"sample", result.sample},
        {"experiment", result.experiment},
        {"selections", selections},
        {"error", result.error ? json{{"number", result.error->number}, {"description", result.error->description}}
                               : json(nullptr)},
        {"endedQuietly", result.endedQuietly},
        {"progress", progress},
        {"messageBoxes", messageBoxes},
        {"dialogs", dialogs},
        {"panes", json::parse(render::PanesJson(ToSnapshot(result)).dump())},
    };
    return doc.dump(2) + "\n";
}

std::vector<std::string> WriteRunOutputs(const RunResult& result, const RunOptions& options,
                                         const std::function<bool()>& stopRequested) {
    const std::filesystem::path dir = data::os::PathFromUtf8(options.outDir);
    std::filesystem::create_directories(dir);
    std::vector<std::string> written;
    const render::WorkspaceSnapshot snapshot = ToSnapshot(result);
    if (Wanted(options, "json")) {
        const std::string path = data::os::Utf8FromPath(dir / "result.json");
        render::WriteFileAtomically(path, ResultJson(result));
        written.push_back(path);
    }
    if (stopRequested()) return written;
    if (Wanted(options, "csv") && snapshot.panes.size() > 1) {
        const std::string path = data::os::Utf8FromPath(dir / "traces.csv");
        render::WriteTracesCsv(path, snapshot);
        written.push_back(path);
    } else if (Wanted(options, "csv")) {
        std::filesystem::remove(dir / "traces.csv");  // a previous run's table would contradict this result
    }
    if (stopRequested()) return written;
    if (Wanted(options, "png")) {
        const std::string path = data::os::Utf8FromPath(dir / "workspace.png");
        render::WriteWorkspaceImage(path, snapshot, render::ImageFormat::Png);
        written.push_back(path);
    }
    if (stopRequested()) return written;
    if (Wanted(options, "svg")) {
        const std::string path = data::os::Utf8FromPath(dir / "workspace.svg");
        render::WriteWorkspaceImage(path, snapshot, render::ImageFormat::Svg);
        written.push_back(path);
    }
    return written;
}

}  // namespace halvorin::cli
