#pragma once
// What a finished run must have written, recomputed from the run's own outputs: result.json's overlay pane,
// its progress record, the images and traces.csv.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cli_test {

struct OverlayExpectation {
    double selStartMinutes = 0;
    double selEndMinutes = 0;
    double massTol = 0.5;
    bool adcTrace = false;  // the overlay pane ends with the rescaled analog trace
};

// What the checks found, for comparison with an independent reference.
struct OverlaySummary {
    std::vector<double> centreMasses;  // from the titles, ascending
    size_t labelled = 0;
    double maxApex = 0;  // counts, the most intense XIC apex inside the selection
};

// The overlay pane of a successful run: two panes, the second active; XIC titles "XIC A to B amu from …" with
// B - A the tolerance, ascending; the axis the selection; one label, in trace 1's list, for exactly each trace
// whose apex inside the selection is above 5% of the highest; the analog trace, when expected, rescaled to 0 …
// the highest apex inside the selection. Use with ASSERT_NO_FATAL_FAILURE.
void CheckOverlay(const nlohmann::json& result, const OverlayExpectation& expected, OverlaySummary& summary);

// "Getting base peak masses" from 0 up to 50 %, then "Getting XIC data" at 50, "Labelling XIC traces" at 80,
// then the window closed.
void CheckProgress(const nlohmann::json& result);

// PNG signature and IHDR of the given size.
void CheckPng(const std::filesystem::path& path, int widthPx, int heightPx);
void CheckSvg(const std::filesystem::path& path);

// Header "trace,title,x,y,mz_start,mz_end" and one row per point of every trace of the overlay pane, equal
// to result.json's, the title on each trace's first row only, and each XIC's range as the record's `peaks`.
void CheckCsv(const std::filesystem::path& path, const nlohmann::json& overlayPane, const nlohmann::json& peaks);

// The cells of a CSV file, row by row (quoted cells unquoted). Throws when the last row has no line end.
std::vector<std::vector<std::string>> ReadCsv(const std::filesystem::path& path);
// A cell's number: the whole cell, in the C locale. Throws otherwise.
double CsvNumber(const std::string& cell);

nlohmann::json ReadJson(const std::filesystem::path& path);

}  // namespace cli_test
