#pragma once
// What a batch runs: one `halvorin run` per manifest row, with its arguments and the fingerprint of its
// inputs, kept in OUT/batch-plan.json so that the gathering step (and the Snakemake workflow, which runs
// the same rows as its jobs) knows the rows without the manifest.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "halvorin/batch/Manifest.h"

namespace halvorin::batch {

struct PlanRow {
    std::string label;
    std::string file;
    std::string start;  // minutes, as the manifest gives them
    std::string end;
    int line = 0;
    std::vector<std::string> args;  // after the program name: "run", FILE, "--select", …, "--out", DIR/LABEL
    nlohmann::json fingerprint;     // the inputs: file size and time, and the arguments
};

struct Plan {
    std::string manifest;
    std::string outDir;
    std::vector<PlanRow> rows;
};

// The rows of the manifest for the output folder; `settings` (the batch's --set) come before each row's own
// setting columns, so the row's win.
Plan MakePlan(const std::string& manifest, const std::vector<ManifestRow>& rows, const std::string& outDir,
              const std::vector<cli::SettingAssignment>& settings, bool index = false);

// The fingerprint of a row's inputs as they are now.
nlohmann::json Fingerprint(const std::string& file, const std::vector<std::string>& args);

constexpr const char* PlanFileName = "batch-plan.json";
void WritePlan(const Plan& plan);
// Throws std::runtime_error naming the file when it is missing or not a plan.
Plan ReadPlan(const std::string& outDir);

// The files a row's run leaves in its folder, and the batch's record of the row.
constexpr const char* RowRecordName = "row.json";  // {"fingerprint", "exitCode", "seconds"}
constexpr const char* RowErrorsName = "stderr.txt";

}  // namespace halvorin::batch
