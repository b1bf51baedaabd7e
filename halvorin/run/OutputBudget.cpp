/*
 * Estimates the size of a run's output files from the points in its workspace and refuses a set
 * that is too large. EstimateOutputs walks the table of outputs and calls each wanted row's
 * estimate, which is one of the functions here; CheckOutputBudget adds the results up and compares
 * them first with the configured limit, then with the disk's free space. It has to be called
 * before writing, since its message says that nothing was written.
 */
#include "halvorin/run/OutputBudget.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "halvorin/run/OutputFormats.h"
#include "halvorin/util/AtomicFile.h"
#include "halvorin/util/OsFiles.h"

namespace halvorin::run {

namespace {

namespace fs = std::filesystem;
// Sizes are counted in binary units throughout, also where the messages say MB and GB.
constexpr uint64_t MiB = 1024 * 1024;

// Bytes per point as the writers' texts take them on real files (shortest round-trip numbers, which run to
// 17 digits): generous, so that the refusal errs on the side of the disk.
constexpr uint64_t JsonBytesPerPoint = 90;
constexpr uint64_t CsvBytesPerPoint = 80;
constexpr uint64_t SvgBytesPerPoint = 16;
// A picture's traces are drawn at most this many points across.
constexpr uint64_t SvgPointsPerTrace = 3200;
constexpr uint64_t PngBytes = 2 * MiB;
// The fixed part of both the record's and the SVG's estimate, so neither comes to zero for a
// workspace without points.
constexpr uint64_t RecordBaseBytes = 64 * 1024;
constexpr uint64_t PeaksBytesPerTrace = 512;

// The points of every trace of the panes from `firstPane` on (1: the overlay panes).
uint64_t Points(const render::WorkspaceSnapshot& workspace, size_t firstPane) {
    uint64_t points = 0;
    for (size_t p = firstPane; p < workspace.panes.size(); ++p)
        for (const render::TraceSnapshot& trace : workspace.panes[p].traces) points += trace.points.size();
    return points;
}

bool Wanted(const std::vector<std::string>& formats, std::string_view format) {
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// Megabytes round up, so a single byte reads "1 MB"; from 10 GB on, whole gigabytes round down, so
// 10.9 GB reads "10 GB".
std::string Size(uint64_t bytes) {
    if (bytes >= 10 * 1024 * MiB) return std::to_string(bytes / (1024 * MiB)) + " GB";
    return std::to_string((bytes + MiB - 1) / MiB) + " MB";
}

// Free bytes for this user on the disk of the folder, or of its nearest part that exists.
std::optional<uint64_t> FreeBytes(const std::string& folder) {
    // The output folder may not exist yet, so this climbs to the first part that does: for out/a/b
    // with only `out` present, it asks about `out`.
    fs::path at = util::os::PathFromUtf8(folder);
    for (;;) {
        std::error_code error;
        if (fs::exists(at, error)) {
            const fs::space_info space = fs::space(at, error);
            if (error) return std::nullopt;
            return static_cast<uint64_t>(space.available);
        }
        // A relative path runs out of parents at its first name, and the current folder then
        // stands for it.
        if (!at.has_parent_path() || at.parent_path() == at)
            at = fs::current_path(error);
        else
            at = at.parent_path();
        if (error) return std::nullopt;
    }
}

}  // namespace

uint64_t OutputEstimate::Total() const {
    uint64_t total = 0;
    for (const File& f : files) total += f.bytes;
    return total;
}

// A million points come to 90,065,536 bytes, which a message shows as 86 MB.
uint64_t EstimateRecordBytes(const render::WorkspaceSnapshot& workspace) {
    return RecordBaseBytes + Points(workspace, 0) * JsonBytesPerPoint;
}

uint64_t EstimateTracesCsvBytes(const render::WorkspaceSnapshot& workspace) {
    return Points(workspace, 1) * CsvBytesPerPoint;
}

uint64_t EstimatePeaksCsvBytes(const render::WorkspaceSnapshot& workspace) {
    uint64_t traces = 0;
    // Starts at 1 because the overlay panes begin there, so a workspace with a single pane counts
    // no traces.
    for (size_t p = 1; p < workspace.panes.size(); ++p) traces += workspace.panes[p].traces.size();
    return traces * PeaksBytesPerTrace;
}

// The size does not depend on the workspace; the parameter keeps the signature the same as the
// other estimates'.
uint64_t EstimatePngBytes(const render::WorkspaceSnapshot&) {
    return PngBytes;
}

// The cap applies to each trace separately: one of a million points counts as 3200, or 51,200
// bytes.
uint64_t EstimateSvgBytes(const render::WorkspaceSnapshot& workspace) {
    uint64_t drawn = 0;
    for (const render::PaneSnapshot& pane : workspace.panes)
        for (const render::TraceSnapshot& trace : pane.traces)
            drawn += std::min<uint64_t>(trace.points.size(), SvgPointsPerTrace);
    return RecordBaseBytes + drawn * SvgBytesPerPoint;
}

OutputEstimate EstimateOutputs(const render::WorkspaceSnapshot& workspace, const std::vector<std::string>& formats) {
    OutputEstimate estimate;
    estimate.points = Points(workspace, 0);
    // Going through the table and not the request counts a format named twice only once. A row
    // that needs the overlay is left out when there is no pane beyond the first.
    for (const OutputFormat& format : OutputFormats())
        if (Wanted(formats, format.name) && (!format.needsOverlay || workspace.panes.size() > 1))
            estimate.files.push_back({std::string(format.file), format.estimate(workspace)});
    return estimate;
}

uint64_t OutputLimitBytes() {
    const char* text = std::getenv("HALVORIN_OUTPUT_LIMIT");
    // Set but empty counts as unset.
    if (!text || !*text) return DefaultOutputLimitMegabytes * MiB;
    const std::string_view limit(text);
    uint64_t megabytes = 0;
    const auto [end, fault] = std::from_chars(limit.data(), limit.data() + limit.size(), megabytes);
    // The test of `end` refuses trailing text such as "10MB", and the last one keeps the
    // multiplication below from overflowing.
    if (fault != std::errc() || end != limit.data() + limit.size() || megabytes == 0 || megabytes > UINT64_MAX / MiB)
        throw std::invalid_argument("HALVORIN_OUTPUT_LIMIT must be a whole number of megabytes from 1, not '" +
                                    std::string(limit) + "'");
    return megabytes * MiB;
}

void CheckOutputBudget(const OutputEstimate& estimate, const std::string& folder, std::optional<uint64_t> limitBytes) {
    const uint64_t total = estimate.Total();
    const uint64_t limit = limitBytes.value_or(OutputLimitBytes());
    std::string bound;
    if (total > limit) {
        bound = "more than HALVORIN_OUTPUT_LIMIT allows (" + std::to_string(limit / MiB) +
                " MB; set it higher to write them)";
    } else if (const std::optional<uint64_t> free = FreeBytes(folder)) {
        // Room left for the staging copies' renames and for everybody else on the disk.
        const uint64_t margin = std::max<uint64_t>(*free / 20, 64 * MiB);
        // The margin is a twentieth of the free space, but at least 64 MB: with 2000 MB free it is
        // 100 MB, so outputs of up to 1900 MB pass. When the free space cannot be read, this check
        // is skipped and only the limit counts.
        if (total + margin > *free) bound = "more than the disk of " + folder + " has free (" + Size(*free) + ")";
    }
    if (bound.empty()) return;
    std::string files;
    // Files under 1 MB are not listed by name, though the total includes them.
    for (const OutputEstimate::File& f : estimate.files)
        if (f.bytes >= MiB) files += (files.empty() ? "" : ", ") + f.name + " about " + Size(f.bytes);
    throw util::ExportError("the outputs would take about " + Size(total) + " (" + std::to_string(estimate.points) +
                            " points" + (files.empty() ? "" : ": " + files) + "), " + bound +
                            "; nothing was written: narrow the selection or the mass window, or choose fewer "
                            "formats with --format");
}

}  // namespace halvorin::run
