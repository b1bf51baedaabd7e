/*
 * Turns a run's result into the JSON record and into the snapshot that the pictures and tables are
 * drawn from. Each top-level member of the record is a named field with a function that writes its
 * value, and the fields are gathered, sorted by name and only then run against one JsonWriter.
 * Fields passed as `last` skip the sorting and are written at the end, which lets a caller supply
 * a value that is not known until the rest is out. The result is only read, and both the fields
 * and the snapshot may refer to it, so it must outlive them.
 */
#include "halvorin/run/RunRecord.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "halvorin/render/Exports.h"
#include "halvorin/run/OriginalScale.h"
#include "halvorin/util/OsFiles.h"
#include "halvorin/util/Utf8Text.h"

namespace halvorin::run {

namespace {

using render::JsonWriter;

const char* KindName(objects::ProgressEvent::Kind kind) {
    switch (kind) {
        case objects::ProgressEvent::Kind::Show: return "show";
        case objects::ProgressEvent::Kind::Update: return "update";
        case objects::ProgressEvent::Kind::Close: return "close";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "";
}

// An array of pairs, start before end: selections of 1 to 2 and 4 to 5 minutes become two inner
// arrays of two numbers.
void WriteSelections(JsonWriter& json, const std::vector<objects::Selection>& selections) {
    json.BeginArray();
    for (const objects::Selection& s : selections) {
        json.BeginArray();
        json.Number(s.startMinutes);
        json.Number(s.endMinutes);
        json.EndArray();
    }
    json.EndArray();
}

// Without an error the value is null, so the "error" key is present in either case.
void WriteError(JsonWriter& json, const std::optional<RunError>& error) {
    if (!error) {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Key("description");
    json.String(error->description);
    json.Key("number");
    json.Integer(error->number);
    json.EndObject();
}

void WriteProgress(JsonWriter& json, const std::vector<objects::ProgressEvent>& events) {
    json.BeginArray();
    for (const objects::ProgressEvent& e : events) {
        json.BeginObject();
        json.Key("kind");
        json.String(KindName(e.kind));
        json.Key("message");
        json.String(e.message);
        json.Key("percent");
        json.Number(e.percent);
        json.EndObject();
    }
    json.EndArray();
}

// Dialogs and message boxes share one list of events; this takes the boxes and WriteDialogs the
// forms. Each keeps its own order, but the order between a dialog and a box is not in the record.
void WriteMessageBoxes(JsonWriter& json, const std::vector<platform::UiEvent>& shown) {
    json.BeginArray();
    for (const platform::UiEvent& e : shown) {
        if (!e.messageBox) continue;
        json.BeginObject();
        json.Key("caption");
        json.String(e.messageBox->caption);
        json.Key("text");
        json.String(e.messageBox->text);
        json.EndObject();
    }
    json.EndArray();
}

// The controls by name, in byte order; of two controls of one name the later is the one shown.
void WriteControls(JsonWriter& json, const std::vector<platform::Control>& controls) {
    // The map holds views and pointers into `controls`, not copies of them, so the vector must
    // stay unchanged until the writing is done.
    std::map<std::string_view, const platform::Control*> byName;
    for (const platform::Control& c : controls) byName[c.name] = &c;
    json.BeginObject();
    for (const auto& [name, control] : byName) {
        json.Key(name);
        json.BeginObject();
        // Only check boxes get "checked"; for other kinds the key is absent rather than false.
        if (control->kind == platform::ControlKind::CheckBox) {
            json.Key("checked");
            json.Bool(control->checked);
        }
        json.Key("text");
        json.String(control->text);
        json.EndObject();
    }
    json.EndObject();
}

void WriteDialogs(JsonWriter& json, const std::vector<platform::UiEvent>& shown) {
    json.BeginArray();
    for (const platform::UiEvent& e : shown) {
        if (!e.form) continue;
        json.BeginObject();
        json.Key("caption");
        json.String(e.form->caption);
        json.Key("controls");
        WriteControls(json, e.form->controls);
        json.Key("form");
        json.String(e.form->form);
        json.EndObject();
    }
    json.EndArray();
}

// Null means that no settings were given with the result, while an empty list gives an empty
// object.
void WriteSettings(JsonWriter& json, const std::optional<std::vector<SettingValue>>& settings) {
    if (!settings) {
        json.Null();
        return;
    }
    json.BeginObject();
    for (const SettingValue& s : *settings) {
        json.Key(s.name);
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // The types are compared exactly, so a bool is written as true or false and never
                // as a number. The last branch takes whatever other alternative the variant has,
                // so a new type added there must be something String accepts.
                if constexpr (std::is_same_v<T, bool>)
                    json.Bool(v);
                else if constexpr (std::is_same_v<T, int32_t>)
                    json.Integer(v);
                else if constexpr (std::is_same_v<T, double>)
                    json.Number(v);
                else
                    json.String(v);
            },
            s.value);
    }
    json.EndObject();
}

void WriteVersion(JsonWriter& json, const RunResult& r) {
    json.BeginObject();
    json.Key("component");
    // An unknown component version is written as null, not as an empty string.
    if (r.componentVersion.empty())
        json.Null();
    else
        json.String(r.componentVersion);
    json.Key("program");
    json.String(r.programVersion);
    json.EndObject();
}

}  // namespace

// Only the first selection counts: its start and end bound the peak table of the overlay pane, and
// further selections have no effect here.
RunPeaks PeaksOf(const RunResult& result) {
    RunPeaks peaks;
    peaks.context.file = result.file;
    peaks.context.sample = result.sample;
    peaks.context.experiment = result.experiment;
    const objects::PaneRecord* overlay = objects::OverlayPane(result.workspace);
    // File, sample and experiment are already filled in, so even a result without selections or
    // overlay names its run; the rows stay empty and the times keep their defaults.
    if (result.selections.empty() || !overlay) return peaks;
    peaks.context.startMinutes = result.selections.front().startMinutes;
    peaks.context.endMinutes = result.selections.front().endMinutes;
    peaks.rows = objects::PeakTable(*overlay, peaks.context.startMinutes, peaks.context.endMinutes);
    return peaks;
}

// Copies panes, traces and labels in the order of the workspace. Trace points may still refer to
// the result's own data, so the snapshot must not be kept longer than the result.
render::WorkspaceSnapshot SnapshotOf(const RunResult& result) {
    render::WorkspaceSnapshot snapshot;
    // Text from files and paths may be in another encoding: the pictures and tables get it as valid UTF-8,
    // each invalid sequence replaced, as the record does.
    snapshot.fileName = util::ValidUtf8(util::os::Utf8FromPath(util::os::PathFromUtf8(result.file).filename()));
    snapshot.experimentName = util::ValidUtf8(result.experimentName);
    for (const objects::PaneRecord& pane : result.workspace.panes) {
        render::PaneSnapshot p;
        p.active = pane.active;
        // A range is made as soon as one end is set, and the missing end takes the value of the
        // other. With only a maximum of 5 it is 5 to 5, with only a minimum of 2 it is 2 to 2, and
        // with both it is 2 to 5. With neither, the pane has no range.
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
            ts.title = util::ValidUtf8(trace.title);
            ts.mode = trace.mode;
            ts.analog = trace.isAnalog;
            if (trace.sharedXMinutes && trace.sharedY)
                ts.points = render::TracePoints(*trace.sharedXMinutes, *trace.sharedY, trace.sharedY);
            else
                ts.points = render::TracePoints(trace.xMinutes, trace.y);  // the record outlives the snapshot
            // The original scale is looked up for analog traces only, and nothing is added when
            // none is found.
            if (ts.analog) {
                // An analog channel's trace is small: its own copy serves the comparison with the channel.
                std::vector<double> x, y;
                for (const render::Point& point : ts.points) {
                    x.push_back(point.x);
                    y.push_back(point.y);
                }
                if (auto scale = OriginalScaleOf(result.file, result.sample, x, y))
                    p.analogOrigins.push_back({t, *scale});
            }
            if (trace.xicRangeAmu)
                ts.massRange = render::MassRange{trace.xicRangeAmu->startAmu, trace.xicRangeAmu->endAmu};
            // `ts` is emptied by the move, so whatever still needs the trace after this must read
            // `trace`, as the labels do.
            p.traces.push_back(std::move(ts));
            for (const objects::LabelRecord& label : trace.labels)
                p.labels.push_back(
                    {static_cast<int32_t>(t + 1), util::ValidUtf8(label.text), label.x, label.y, label.style});
        }
        snapshot.panes.push_back(std::move(p));
    }
    return snapshot;
}

// Nothing is written here: the functions hold references to `r` and `workspace` and run later, so
// both must live until the last field is written.
std::vector<RecordField> RunFields(const RunResult& r, const render::WorkspaceSnapshot& workspace) {
    return {
        {"dialogs", [&](JsonWriter& json) { WriteDialogs(json, r.shown); }},
        {"endedQuietly", [&](JsonWriter& json) { json.Bool(r.endedQuietly); }},
        {"error", [&](JsonWriter& json) { WriteError(json, r.error); }},
        {"experiment", [&](JsonWriter& json) { json.Integer(r.experiment); }},
        {"experimentName", [&](JsonWriter& json) { json.String(r.experimentName); }},
        {"file", [&](JsonWriter& json) { json.String(r.file); }},
        {"messageBoxes", [&](JsonWriter& json) { WriteMessageBoxes(json, r.shown); }},
        {"panes", [&](JsonWriter& json) { render::WritePanesJson(json, workspace); }},
        {"peaks",
         [&](JsonWriter& json) {
             // Worked out when the field is written, not when the list is made.
             const RunPeaks peaks = PeaksOf(r);
             render::WritePeaksJson(json, peaks.context, peaks.rows);
         }},
        {"progress", [&](JsonWriter& json) { WriteProgress(json, r.workspace.progress); }},
        {"sample", [&](JsonWriter& json) { json.Integer(r.sample); }},
        {"selections", [&](JsonWriter& json) { WriteSelections(json, r.selections); }},
        {"settings", [&](JsonWriter& json) { WriteSettings(json, r.settings); }},
        {"version", [&](JsonWriter& json) { WriteVersion(json, r); }},
    };
}

void WriteRunRecord(std::ostream& out, const RunResult& result, const std::vector<RecordField>& extra,
                    const std::vector<RecordField>& last) {
    // The temporary snapshot lives until this call returns, which covers the fields that refer to
    // it.
    WriteRunRecord(out, result, SnapshotOf(result), extra, last);
}

void WriteRunRecord(std::ostream& out, const RunResult& result, const render::WorkspaceSnapshot& workspace,
                    const std::vector<RecordField>& extra, const std::vector<RecordField>& last) {
    // The run's own fields come first, so that in the stable sort an extra field of the same name
    // follows the run's. Neither replaces the other: both keys would be written, so extra names
    // should be new ones.
    std::vector<RecordField> fields = RunFields(result, workspace);
    fields.insert(fields.end(), extra.begin(), extra.end());
    std::stable_sort(fields.begin(), fields.end(),
                     [](const RecordField& a, const RecordField& b) { return a.name < b.name; });
    // Added after the sort, so these stay at the end whatever their names: "outputs" comes after
    // "version" although it sorts before it. Because fields run in order, one that blocks here
    // holds up nothing but the closing of the record.
    fields.insert(fields.end(), last.begin(), last.end());
    JsonWriter json(out);
    json.BeginObject();
    for (const RecordField& field : fields) {
        json.Key(field.name);
        field.write(json);
    }
    json.EndObject();
    json.Finish();
}

// Builds the whole record in memory, with no extra fields given.
std::string ResultJson(const RunResult& result) {
    std::ostringstream out;
    WriteRunRecord(out, result);
    return out.str();
}

}  // namespace halvorin::run
