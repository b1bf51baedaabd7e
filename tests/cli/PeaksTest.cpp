// peaks.csv and the record's `peaks` on shared real files: recomputed from the traces in result.json, and the
// centre masses at full precision, equal to the peak masses in the files' spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "Program.h"
#include "RunChecks.h"
#include "halvorin/data/DataFile.h"

namespace cli_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One selection in a shared file and what its peak table must hold. The times go to the command
// line with three decimals and are compared exactly with the table, so they can't carry more
// digits than that.
struct PeakCase {
    const char* name;
    const char* file;
    double startMinutes, endMinutes;
    // Counted from 1, as on the command line; NearestPeakInFile subtracts 1 to index the
    // experiments.
    int experiment;
    std::vector<double> masses;  // the reference base peak masses (4 decimals), ascending
    // How many rows of the table must say true in the labelled column.
    size_t labelled;
};

// GoogleTest finds this by argument-dependent lookup and prints the file name for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const PeakCase& c, std::ostream* os) {
    *os << c.file;
}

// An empty optional means the value does not exist: no apex without points in the selection, no
// width when the trace doesn't fall below half height on both sides.
struct Expected {
    std::optional<double> apexX, apexY, fwhm;
    double area = 0;
};

// Straight from the definitions: apex (first of equals), trapezoid area, and the width at half the apex
// between the linear crossings nearest the apex, all over the points inside [start, end].
Expected Recompute(const json& points, double start, double end) {
    std::vector<std::pair<double, double>> inside;
    for (const json& p : points) {
        const double x = p[0].get<double>();
        if (x >= start && x <= end) inside.emplace_back(x, p[1].get<double>());
    }
    Expected e;
    if (inside.empty()) return e;
    size_t apex = 0;
    // The strict comparison keeps the earliest of equal maxima.
    for (size_t i = 1; i < inside.size(); ++i)
        if (inside[i].second > inside[apex].second) apex = i;
    e.apexX = inside[apex].first;
    e.apexY = inside[apex].second;
    // Each neighbouring pair adds its time step times its mean height; a single point leaves the
    // area at 0.
    for (size_t i = 0; i + 1 < inside.size(); ++i)
        e.area += (inside[i + 1].first - inside[i].first) * (inside[i].second + inside[i + 1].second) / 2;
    const double half = *e.apexY / 2;
    std::optional<double> left, right;
    // Walks left from the apex and stops at the first point below half height. For a positive
    // apex, y1 is at least half and y0 is below it, so the division is never by zero. For example,
    // points (1, 0) and (2, 10) with the apex at 10 give 1 + 5 * 1 / 10 = 1.5.
    for (size_t i = apex; i > 0 && !left; --i)
        if (inside[i - 1].second < half) {
            const auto [x0, y0] = inside[i - 1];
            const auto [x1, y1] = inside[i];
            left = x0 + (half - y0) * (x1 - x0) / (y1 - y0);
        }
    // The mirror image to the right, where y1 is the lower point, so both the numerator and the
    // denominator are negative.
    for (size_t i = apex; i + 1 < inside.size() && !right; ++i)
        if (inside[i + 1].second < half) {
            const auto [x0, y0] = inside[i];
            const auto [x1, y1] = inside[i + 1];
            right = x0 + (half - y0) * (x1 - x0) / (y1 - y0);
        }
    if (left && right && *e.apexY > 0) e.fwhm = *right - *left;
    return e;
}

// The m/z of the file's own peak nearest to `mass` in the experiment's scans inside the selection.
double NearestPeakInFile(const fs::path& file, int experiment, double start, double end, double mass) {
    // Reads the file through the data library directly, which gives a check on the centre masses
    // that doesn't go through the program's output files.
    const auto data = halvorin::data::OpenDataFile(file.string());
    const halvorin::data::Sample& sample = data->Samples().at(0);
    // If no scan falls in the range this stays 0, which then fails the comparison with a real
    // centre mass.
    double nearest = 0;
    halvorin::data::Spectrum spectrum;
    // The scans list holds positions in the sample's own scan array; the same position selects the
    // retention time and the spectrum.
    for (size_t position : sample.experiments.at(static_cast<size_t>(experiment - 1)).scans) {
        const double minutes = sample.scans[position].rtSeconds / 60;
        // Retention times are stored in seconds and were converted to minutes above. The margin of
        // 0.01 minutes also admits scans just outside the bounds.
        if (minutes < start - 0.01 || minutes > end + 0.01) continue;
        data->ReadSpectrum(0, position, spectrum);
        for (double mz : spectrum.mz)
            if (std::abs(mz - mass) < std::abs(nearest - mass)) nearest = mz;
    }
    return nearest;
}

// Carries no state of its own; it only hands each PeakCase to the test body.
class Peaks : public ::testing::TestWithParam<PeakCase> {};

TEST_P(Peaks, TableAgreesWithTheTracesAndTheFilesMasses) {
    const PeakCase& c = GetParam();
    // This has to come before the path is built, because SharedData returns an empty path when the
    // folder is absent.
    if (SharedData().empty()) GTEST_SKIP() << "the shared data folder " << PELMORIX_SHARED_DATA << " is absent";
    const TempDir dir;
    const fs::path file = SharedData() / c.file;
    char selection[64];
    std::snprintf(selection, sizeof selection, "%.3f:%.3f", c.startMinutes, c.endMinutes);
    const ProgramResult r = RunHalvorin({"run", file.string(), "--select", selection, "--experiment",
                                         std::to_string(c.experiment), "--out", (dir / "out").string(), "--quiet"},
                                        dir / "store.ini");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json result = ReadJson(dir / "out" / "result.json");
    const json& traces = result["panes"][1]["traces"];
    const std::vector<std::vector<std::string>> csv = ReadCsv(dir / "out" / "peaks.csv");
    const std::vector<std::string> columns{"file",           "sample",    "experiment", "start_min", "end_min",
                                           "trace",          "mz_center", "mz_start",   "mz_end",    "apex_rt_min",
                                           "apex_intensity", "area",      "fwhm_min",   "labelled"};
    // Later checks address columns by position, and the names also serve as keys into the JSON
    // record, so a changed header stops the test here.
    ASSERT_EQ(csv.at(0), columns);
    ASSERT_EQ(csv.size(), c.masses.size() + 1) << "one row per XIC trace";
    ASSERT_EQ(result["peaks"].size(), c.masses.size());

    size_t labelled = 0;
    for (size_t i = 0; i < c.masses.size(); ++i) {
        const std::vector<std::string>& row = csv[i + 1];
        const json& peak = result["peaks"][i];
        SCOPED_TRACE("trace " + row[5]);
        ASSERT_EQ(row.size(), columns.size());
        EXPECT_EQ(row[0], file.string());
        EXPECT_EQ(CsvNumber(row[2]), c.experiment);
        EXPECT_EQ(CsvNumber(row[3]), c.startMinutes);
        EXPECT_EQ(CsvNumber(row[4]), c.endMinutes);
        // Trace numbers start at 1, hence the subtraction when the points are looked up below.
        const size_t trace = static_cast<size_t>(CsvNumber(row[5]));
        ASSERT_EQ(trace, i + 1) << "the XICs are the overlay pane's traces in order";
        // The CSV and the record hold the same values.
        for (size_t k = 6; k < 13; ++k)
            if (row[k].empty())
                EXPECT_TRUE(peak[columns[k]].is_null()) << columns[k];
            else
                EXPECT_EQ(CsvNumber(row[k]), peak[columns[k]].get<double>()) << columns[k];
        EXPECT_EQ(row[13], peak["labelled"].get<bool>() ? "true" : "false");

        const double centre = CsvNumber(row[6]), start = CsvNumber(row[7]), end = CsvNumber(row[8]);
        EXPECT_NEAR(end - start, 0.5, 1e-9);
        // The reference masses have four decimals, so half a unit of the last one is allowed:
        // 305.1747 accepts about 305.17465 to 305.17475.
        EXPECT_NEAR(centre, c.masses[i], 5e-5);
        EXPECT_NEAR(centre, NearestPeakInFile(file, c.experiment, c.startMinutes, c.endMinutes, centre), 1e-9)
            << "the centre is a peak's own mass in the selected scans, not a rounded one";

        // Recomputed from the points the program wrote to result.json, so the table is checked
        // against the traces of the same run.
        const Expected e = Recompute(traces[trace - 1]["points"], c.startMinutes, c.endMinutes);
        ASSERT_TRUE(e.apexX && e.apexY);
        EXPECT_EQ(CsvNumber(row[9]), *e.apexX);
        EXPECT_EQ(CsvNumber(row[10]), *e.apexY);
        // The tolerance is relative because the size of an area depends on the intensities;
        // rounding in the sum grows with it.
        EXPECT_NEAR(CsvNumber(row[11]), e.area, 1e-9 * e.area);
        if (e.fwhm)
            EXPECT_NEAR(CsvNumber(row[12]), *e.fwhm, 1e-12);
        else
            EXPECT_EQ(row[12], "");
        labelled += row[13] == "true";
    }
    EXPECT_EQ(labelled, c.labelled);

    // The wide layout: time, then one column per trace named by its centre mass.
    ASSERT_EQ(RunHalvorin({"run", file.string(), "--select", selection, "--experiment", std::to_string(c.experiment),
                           "--out", (dir / "wide").string(), "--quiet", "--format", "csv", "--csv", "wide"},
                          dir / "store.ini")
                  .exitCode,
              0);
    const std::vector<std::vector<std::string>> wide = ReadCsv(dir / "wide" / "traces.csv");
    ASSERT_EQ(wide.at(0).size(), c.masses.size() + 1);
    EXPECT_EQ(wide[0][0], "rt_min");
    // Column 0 is the time, so trace i is in column i + 1, and its heading must parse to the same
    // number as mz_center in row i + 1 of peaks.csv.
    for (size_t i = 0; i < c.masses.size(); ++i) EXPECT_EQ(CsvNumber(wide[0][i + 1]), CsvNumber(csv[i + 1][6]));
    EXPECT_EQ(wide.size(), traces[0]["points"].size() + 1) << "the XICs share the scans' times";
}

// The masses must be in ascending order, since row i of the table is compared with mass i. In the
// first case one of three traces is labelled, in the second all eight are.
const PeakCase kPeakCases[] = {
    {"MzXml", "DOM_b.mzXML", 8.462, 8.64, 2, {305.1747, 322.2013, 343.2955}, 1},
    {"Numpress",
     "pol_switch_a.mzML",
     3.497,
     3.859,
     1,
     {132.1018, 136.0618, 152.0562, 166.0856, 167.0922, 247.0568, 255.1065, 277.0883},
     8},
};

// The case name becomes part of the test name, where GoogleTest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(SharedData, Peaks, ::testing::ValuesIn(kPeakCases),
                         [](const ::testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli_test
