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
    // After the program name: "run", FILE, "--select", …, every one of the six settings as resolved when the
    // plan was made, "--out", DIR/LABEL.
    std::vector<std::string> args;
    nlohmann::json fingerprint;  // the inputs: the file's identity, the arguments, the versions
    std::string refused;         // why the row cannot run (it is then not run); empty when it can
};

struct Plan {
    std::string manifest;
    std::string outDir;
    std::vector<PlanRow> rows;
};

// The rows of the manifest for the output folder. Each row's six settings are resolved now, through the
// component's settings object: the store's values, then the batch's --set, then the row's own columns.
// Throws the component's ScriptError when the store holds a setting that does not convert.
Plan MakePlan(const std::string& manifest, const std::vector<ManifestRow>& rows, const std::string& outDir,
              const std::vector<run::SettingAssignment>& settings);

// What a row's inputs are now: the file's identity (device, inode, size, modification time to the
// nanosecond), the arguments (which hold every setting) and the program's and the component's versions.
struct Versions {
    std::string program;
    std::string component;
};
Versions CurrentVersions();
nlohmann::json Fingerprint(const std::string& file, const std::vector<std::string>& args, const Versions& versions);

// What a row's outputs are now: size, inode and modification time of each of the run's files in `dir`.
nlohmann::json OutputsFingerprint(const std::string& dir);

constexpr const char* PlanFileName = "batch-plan.json";
void WritePlan(const Plan& plan);
// Throws std::runtime_error naming the file when it is missing or not a plan. A row whose label cannot name a
// folder of the batch is kept, refused.
Plan ReadPlan(const std::string& outDir);

// The files a row's run leaves in its folder, and the batch's record of the row.
constexpr const char* RowRecordName = "row.json";  // {"fingerprint", "exitCode", "seconds", "outputs"}
constexpr const char* RowErrorsName = "stderr.txt";

}  // namespace halvorin::batch
