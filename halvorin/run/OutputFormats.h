#pragma once
// The outputs a run can write, described once: `--format`, the output folder, the viewer's export and its
// `/api/formats`, the batch plan (and through it the workflow) and the completion (through `run --help`) all
// read this table, and the outputs' bound (OutputBudget) its estimates. Adding a format is a row here, its
// writer and its estimate.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/render/Exports.h"
#include "halvorin/render/WorkspaceSnapshot.h"

namespace halvorin::run {

struct RunResult;

// What a writer draws from.
struct OutputSource {
    const RunResult& result;
    const render::WorkspaceSnapshot& snapshot;
    render::CsvLayout csvLayout;
};

// Writes one output file at `path`; throws what the writing throws.
using OutputWriter = void (*)(const OutputSource& source, const std::string& path);

// About the bytes one output file of this workspace would take, erring large (OutputBudget).
using OutputEstimator = uint64_t (*)(const render::WorkspaceSnapshot& workspace);

struct OutputFormat {
    std::string_view name;       // as `--format` and the viewer's export call it; a format may write several files
    std::string_view file;       // its name in the output folder
    std::string_view mediaType;  // as the viewer serves it
    // Null for the record, which WriteRunOutputs writes itself beside the others, learning their fate last.
    OutputWriter write;
    std::string_view label;    // the viewer's export menu item; empty for a format's further files
    bool needsOverlay;         // written only when the run made an overlay pane
    OutputEstimator estimate;  // its size before it is written, so a run too large is refused first
};

// Every output file, in the order a run writes them (the record first, then the others after one another).
std::span<const OutputFormat> OutputFormats();

// The record, result.json.
const OutputFormat& RecordFormat();

// The format names, each once, in the table's order.
const std::vector<std::string>& OutputFormatNames();
// The names joined by commas: "json,csv,png,svg".
std::string OutputFormatList();

// The first file of the format of that name (the one the viewer exports); null when there is no such format.
const OutputFormat* FindOutputFormat(std::string_view name);

}  // namespace halvorin::run
