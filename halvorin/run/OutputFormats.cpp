/*
 * Keeps the run's output files in one constant table and answers from it which files there are,
 * which format names exist and whether a user's list is valid. The small writers ahead of the
 * table fit the render exports to one signature, so a caller can walk the rows and call whatever
 * writer it finds. Lookups hand out pointers and references into the table, which stay good for
 * the whole program.
 */
#include "halvorin/run/OutputFormats.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <stdexcept>

#include "halvorin/render/PeaksExport.h"
#include "halvorin/render/Renderer.h"
#include "halvorin/run/OutputBudget.h"
#include "halvorin/run/RunRecord.h"

namespace halvorin::run {

namespace {

void WriteTraces(const OutputSource& source, const std::string& path) {
    render::WriteTracesCsv(path, source.snapshot, source.csvLayout);
}

// Takes the rows from PeaksOf, as the record's "peaks" field does, so both show the same peaks.
void WritePeaks(const OutputSource& source, const std::string& path) {
    const RunPeaks peaks = PeaksOf(source.result);
    render::WritePeaksCsv(path, peaks.context, peaks.rows);
}

void WritePng(const OutputSource& source, const std::string& path) {
    render::WriteWorkspaceImage(path, source.snapshot, render::ImageFormat::Png);
}

void WriteSvg(const OutputSource& source, const std::string& path) {
    render::WriteWorkspaceImage(path, source.snapshot, render::ImageFormat::Svg);
}

// Row order matters: RecordFormat takes the first row, and a lookup of "csv" stops at traces.csv,
// never reaching peaks.csv.
constexpr std::array<OutputFormat, 5> Formats{{
    {"json", "result.json", "application/json; charset=utf-8", nullptr, "Export the run's record as JSON", false,
     EstimateRecordBytes},
    {"csv", "traces.csv", "text/csv; charset=utf-8; header=present", WriteTraces,
     "Export overlay traces and peaks as CSV", true, EstimateTracesCsvBytes},
    {"csv", "peaks.csv", "text/csv; charset=utf-8; header=present", WritePeaks, "", true, EstimatePeaksCsvBytes},
    {"png", "workspace.png", "image/png", WritePng, "Export workspace as PNG", false, EstimatePngBytes},
    {"svg", "workspace.svg", "image/svg+xml; charset=utf-8", WriteSvg, "Export workspace as SVG", false,
     EstimateSvgBytes},
}};

}  // namespace

std::span<const OutputFormat> OutputFormats() {
    return Formats;
}

const OutputFormat& RecordFormat() {
    return Formats.front();
}

const std::vector<std::string>& OutputFormatNames() {
    // Built on the first call and then kept; the five rows give four names, since "csv" stands
    // twice.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> distinct;
        for (const OutputFormat& f : Formats)
            if (std::find(distinct.begin(), distinct.end(), f.name) == distinct.end()) distinct.emplace_back(f.name);
        return distinct;
    }();
    return names;
}

std::string OutputFormatList() {
    std::string list;
    for (const std::string& name : OutputFormatNames()) list += (list.empty() ? "" : ",") + name;
    return list;
}

// An empty text gives an empty list, but an empty item between commas, as in "png,,json", is
// refused like an unknown name. Repeated names are kept.
std::vector<std::string> ParseFormatList(const std::string& text) {
    std::vector<std::string> formats;
    std::stringstream list(text);
    for (std::string f; std::getline(list, f, ',');) {
        // "png, json" as a user types it: blanks around the commas are no part of a name.
        const size_t first = f.find_first_not_of(" \t"), last = f.find_last_not_of(" \t");
        // An item of blanks only has no first position, and substr from npos would throw
        // out_of_range instead of the message below.
        f = first == std::string::npos ? std::string() : f.substr(first, last - first + 1);
        if (!FindOutputFormat(f)) throw std::invalid_argument("--format: unknown format '" + f + "'");
        formats.push_back(f);
    }
    return formats;
}

const OutputFormat* FindOutputFormat(std::string_view name) {
    const auto it = std::find_if(Formats.begin(), Formats.end(), [&](const OutputFormat& f) { return f.name == name; });
    return it == Formats.end() ? nullptr : &*it;
}

}  // namespace halvorin::run
