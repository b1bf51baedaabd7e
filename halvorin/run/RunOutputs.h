#pragma once
// What `run` writes to its output folder: result.json, workspace.png/.svg, traces.csv and peaks.csv.
#include <functional>
#include <string>
#include <vector>

#include "halvorin/run/RunOptions.h"
#include "halvorin/run/RunRecord.h"

namespace halvorin::run {

// What became of one requested output.
struct OutputFate {
    std::string name;  // "workspace.png"
    std::string path;  // where it is, or would have been
    bool written = false;
    std::string reason;  // why it was not written
};

struct OutputsReport {
    std::vector<OutputFate> files;  // result.json first, then the others in the order they were written
    bool interrupted = false;       // the run or its writing was interrupted by the user
    bool AllWritten() const;
};

// Runs one output's writing (`name` to `path`); a failure of any kind becomes its reason.
OutputFate Attempt(const std::string& name, const std::string& path, const std::function<void()>& write);

// The record's "outputs": {"interrupted", "notWritten": [{"file", "reason"}], "written": [NAME, …]}, of every
// file but the record itself.
void WriteOutputsField(render::JsonWriter& json, const OutputsReport& report);

// Writes the requested formats into the folder (created when missing) and moves them in together, replacing
// the previous run's outputs (OutputFolder). result.json is written on a thread of its own while the others
// are drawn, and ends with what became of them ("outputs"). One failing format never stops the others.
// `stopRequested` is asked before each format after result.json and the table; once it answers true the rest
// are not written and the record says so. `runInterrupted` says the run itself was interrupted: only the
// record is written then. `progress` hears each step (message, percent). Throws util::ExportError when the
// folder cannot be used at all.
OutputsReport WriteRunOutputs(
    const RunResult& result, const RunOptions& options, bool runInterrupted,
    const std::function<bool()>& stopRequested = [] { return false; },
    const std::function<void(const std::string&, double)>& progress = nullptr);

}  // namespace halvorin::run
