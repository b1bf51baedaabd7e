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
    bool interrupted = false;       // the run, the wait for the folder or the writing was interrupted by the user
    bool published = false;         // the outputs were moved in: the folder holds this run's
    bool AllWritten() const;
};

// Writes the requested formats into the folder (created when missing) and moves them in together, replacing
// the previous run's outputs (OutputFolder). result.json is written on a thread of its own while the others
// are drawn, and ends with what became of them ("outputs"). One failing format never stops the others.
// `stopRequested` is asked while waiting for the folder and before each format after result.json and the
// table; once it answers true the rest are not written and nothing is moved in, so the previous run's outputs
// stay. `runInterrupted` says the run itself was interrupted: nothing is written then. `progress` hears each
// step (message, percent). `waiting`, when given, hears who holds the folder when another run writes into it,
// and the folder is then waited for; without it a folder in use is refused at once. Throws
// util::ExportError when the folder cannot be used at all.
OutputsReport WriteRunOutputs(
    const RunResult& result, const RunOptions& options, bool runInterrupted,
    const std::function<bool()>& stopRequested = [] { return false; },
    const std::function<void(const std::string&, double)>& progress = nullptr,
    const std::function<void(const std::string& holder)>& waiting = nullptr);

}  // namespace halvorin::run
