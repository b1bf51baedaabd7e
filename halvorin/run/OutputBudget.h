#pragma once
// A run's outputs are bounded as its memory is: before anything is written, their size is estimated from the
// points they hold, and a set that the folder's disk cannot take, or that is larger than HALVORIN_OUTPUT_LIMIT
// (megabytes; 2048 unless set), is refused with what it would have taken.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/render/WorkspaceSnapshot.h"

namespace halvorin::run {

struct OutputEstimate {
    struct File {
        std::string name;
        uint64_t bytes = 0;
    };
    std::vector<File> files;  // the requested ones that would be written
    uint64_t points = 0;      // of every trace of every pane
    uint64_t Total() const;
};

// About what the requested formats of this workspace would take: each file of the table of outputs
// (OutputFormats) that the run would write, by its row's estimate.
OutputEstimate EstimateOutputs(const render::WorkspaceSnapshot& workspace, const std::vector<std::string>& formats);

// Each output file's estimate, a generous guess per point as the writers' texts take them on real files; the
// rows of the table of outputs name them.
uint64_t EstimateRecordBytes(const render::WorkspaceSnapshot& workspace);
uint64_t EstimateTracesCsvBytes(const render::WorkspaceSnapshot& workspace);
uint64_t EstimatePeaksCsvBytes(const render::WorkspaceSnapshot& workspace);
uint64_t EstimatePngBytes(const render::WorkspaceSnapshot& workspace);
uint64_t EstimateSvgBytes(const render::WorkspaceSnapshot& workspace);

inline constexpr uint64_t DefaultOutputLimitMegabytes = 2048;

// Throws util::ExportError saying what the outputs would take and what bounds them, when they exceed
// `limitBytes` or the space free on the disk that holds `folder` (less a margin).
void CheckOutputBudget(const OutputEstimate& estimate, const std::string& folder,
                       std::optional<uint64_t> limitBytes = std::nullopt);

// HALVORIN_OUTPUT_LIMIT in bytes, or the default's.
uint64_t OutputLimitBytes();

}  // namespace halvorin::run
