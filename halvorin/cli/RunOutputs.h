#pragma once
// What `run` writes to its output folder: result.json, workspace.png/.svg and traces.csv.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/cli/RunCommand.h"
#include "halvorin/objects/WorkspaceRecord.h"
#include "platform/Forms.h"

namespace halvorin::cli {

struct RunError {
    int32_t number = 0;
    std::string description;
};

struct RunResult {
    std::string file;
    int32_t sample = 1;
    int32_t experiment = 1;
    std::vector<objects::Selection> selections;
    std::optional<RunError> error;
    bool endedQuietly = false;  // cancelled or aborted, no error
    std::vector<platform::UiEvent> shown;
    objects::WorkspaceRecord workspace;
};

// The host's record of the run as one JSON document.
std::string ResultJson(const RunResult& result);

// Writes the requested formats into the folder (created when missing); each file appears whole or not at
// all. `stopRequested` is asked before each file after the first, so an interrupt ends the writing at the
// next file. Returns the paths written.
std::vector<std::string> WriteRunOutputs(
    const RunResult& result, const RunOptions& options,
    const std::function<bool()>& stopRequested = [] { return false; });

}  // namespace halvorin::cli
