#pragma once
// The host's record of a run, result.json: what was asked for, what the component showed and raised, and the
// panes it left. Written as it goes to any stream (a file, the viewer's answer), never built as a document.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/objects/PeakTable.h"
#include "halvorin/objects/WorkspaceRecord.h"
#include "halvorin/render/JsonWriter.h"
#include "halvorin/render/PeaksExport.h"
#include "halvorin/render/WorkspaceSnapshot.h"
#include "halvorin/run/RunSettings.h"
#include "platform/Forms.h"

namespace halvorin::run {

struct RunError {
    int32_t number = 0;
    std::string description;
};

struct RunResult {
    std::string file;
    int32_t sample = 1;
    int32_t experiment = 1;
    std::string experimentName;  // "MS1 +": the kind of scans the source pane shows
    std::vector<objects::Selection> selections;
    // In force for the run, read back from the component; unset when they could not be read.
    std::optional<std::vector<SettingValue>> settings;
    std::string programVersion;
    std::string componentVersion;  // empty when unknown
    std::optional<RunError> error;
    bool endedQuietly = false;  // cancelled or aborted, no error
    std::vector<platform::UiEvent> shown;
    objects::WorkspaceRecord workspace;
};

// One top-level member of the record: its name, and what writes its value.
struct RecordField {
    std::string_view name;
    std::function<void(render::JsonWriter&)> write;
};

// The run's members of the record, in alphabetical order. A new member is one more line here.
std::vector<RecordField> RunFields(const RunResult& result, const render::WorkspaceSnapshot& workspace);

// Writes the record: RunFields and `extra` (a viewer's live state), all in alphabetical order, then `last`
// (what is known only once the rest is written, such as the fate of the other outputs). Text that is not
// valid UTF-8 has each invalid sequence replaced by U+FFFD. A failing stream throws out of its own calls when
// its exceptions are set, else std::ios_base::failure at the end.
void WriteRunRecord(std::ostream& out, const RunResult& result, const std::vector<RecordField>& extra = {},
                    const std::vector<RecordField>& last = {});
// The same with the run's panes as SnapshotOf gave them already.
void WriteRunRecord(std::ostream& out, const RunResult& result, const render::WorkspaceSnapshot& workspace,
                    const std::vector<RecordField>& extra = {}, const std::vector<RecordField>& last = {});

// The record as text, for tests and small answers.
std::string ResultJson(const RunResult& result);

// The peaks of the overlay pane, taken in the selection the component used (the first).
struct RunPeaks {
    render::PeakContext context;
    std::vector<objects::PeakRow> rows;
};
RunPeaks PeaksOf(const RunResult& result);

// The panes of the run as the renderer and the exports read them.
render::WorkspaceSnapshot SnapshotOf(const RunResult& result);

}  // namespace halvorin::run
