#pragma once
// The peaks table of a run: peaks.csv and the "peaks" array of result.json, from one list of columns.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/objects/PeakTable.h"
#include "halvorin/render/JsonWriter.h"

namespace halvorin::render {

// What every row of a run shares: the file and the selection the peaks were taken in.
struct PeakContext {
    std::string file;  // as the run was given it
    int32_t sample = 1;
    int32_t experiment = 1;  // -1: all experiments
    double startMinutes = 0;
    double endMinutes = 0;
};

// The rows of one file and selection.
struct PeakGroup {
    PeakContext context;
    std::vector<objects::PeakRow> rows;
};

// file, sample, experiment, start_min, end_min, trace, mz_center, mz_start, mz_end, apex_rt_min,
// apex_intensity, area, fwhm_min, labelled.
std::vector<std::string_view> PeakColumns();

// Header and one line per row; numbers in the shortest text that reads back to the same double, an unset
// value as an empty cell, booleans as true/false. Written streaming and atomically; throws ExportError.
void WritePeaksCsv(const std::string& path, const PeakContext& context, const std::vector<objects::PeakRow>& rows);
// The same for several files, group after group under one header.
void WritePeaksCsv(const std::string& path, std::span<const PeakGroup> groups);

// One object per row, keyed by the column names in column order; an unset value is null.
void WritePeaksJson(JsonWriter& json, const PeakContext& context, const std::vector<objects::PeakRow>& rows);
void WritePeaksJson(JsonWriter& json, std::span<const PeakGroup> groups);

}  // namespace halvorin::render
