#pragma once
// What `run` writes to its output folder: result.json, workspace.png/.svg, traces.csv and peaks.csv.
#include <functional>
#include <string>
#include <vector>

#include "halvorin/cli/RunCommand.h"
#include "halvorin/cli/RunRecord.h"

namespace halvorin::cli {

// Writes the requested formats into the folder (created when missing); each file appears whole or not at
// all. `stopRequested` is asked before each file after the first, so an interrupt ends the writing at the
// next file. Returns the paths written.
std::vector<std::string> WriteRunOutputs(
    const RunResult& result, const RunOptions& options,
    const std::function<bool()>& stopRequested = [] { return false; });

}  // namespace halvorin::cli
