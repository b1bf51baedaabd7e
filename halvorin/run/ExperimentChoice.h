#pragma once
// Which experiment of a sample `run` shows: one named by number, or the first one of an MS level and polarity
// (by default the first MS1 experiment, whatever its polarity), and what the user should be told about it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "halvorin/objects/PaneObject.h"

namespace halvorin::run {

// What the command line asks for. A number excludes the level and the polarity.
struct ExperimentRequest {
    int32_t number = 0;  // 1-based; -1 for all experiments; 0 to choose by level and polarity
    int msLevel = 0;     // 0: MS1, falling back to the first experiment when the sample has no MS1 scans
    char polarity = 0;   // '+' or '-'; 0 for the first polarity of the level
};

struct ExperimentChoice {
    int32_t number = 1;
    std::string name;                // "MS1 +", or "all experiments"
    std::vector<std::string> notes;  // for standard error, before the run starts
};

// Throws std::invalid_argument naming what was asked for and what the sample has. A number that does not
// exist is passed through, for the host to refuse as it refuses any other.
ExperimentChoice ChooseExperiment(const data::Sample& sample, const ExperimentRequest& request);

// A warning when the selection holds no scan of the chosen experiment (-1: of any), naming the time range
// those scans span; nothing when it holds one.
std::optional<std::string> SelectionWarning(const data::Sample& sample, int32_t experiment,
                                            const objects::Selection& selection);

}  // namespace halvorin::run
