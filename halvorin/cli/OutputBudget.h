#pragma once
// A run's outputs are bounded as its memory is: before anything is written, their size is estimated from the
// points they hold, and a set that the folder's disk cannot take, or that is larger than HALVORIN_OUTPUT_LIMIT
// (megabytes; 2048 unless set), is refused with what it would have taken.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/render/WorkspaceSnapshot.h"

namespace halvorin::cli {

struct OutputEstimate {
    struct File {
        std::string name;
        uint64_t bytes = 0;
    };
    std::vector<File> files;  // the requested ones that would be written
    uint64_t points = 0;      // of every trace of every pane
    uint64_t Total() const;
};

// About what the requested formats of this workspace would take (a generous guess per point of each format).
OutputEstimate EstimateOutputs(const render::WorkspaceSnapshot& workspace, const std::vector<std::string>& formats);

inline constexpr uint64_t DefaultOutputLimitMegabytes = 2048;

// Throws render::ExportError saying what the outputs would take and what bounds them, when they exceed
// `limitBytes` or the space free on the disk that holds `folder` (less a margin).
void CheckOutputBudget(const OutputEstimate& estimate, const std::string& folder,
                       std::optional<uint64_t> limitBytes = std::nullopt);

// HALVORIN_OUTPUT_LIMIT in bytes, or the default's.
uint64_t OutputLimitBytes();

}  // namespace halvorin::cli
