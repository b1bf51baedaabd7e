// The program on the shared real LC-MS files. The expected masses, label counts and apex heights are those
// an independent reader's values give for the same selections and settings (the data folder's PROVENANCE.md).
#include <gtest/gtest.h>

#include <cmath>

#include "Program.h"
#include "RunChecks.h"

namespace cli_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One run and what it must give. The table below fills it by position, so a new field belongs at
// the end with a default, as `adc` has.
struct RealCase {
    const char* name;  // test name
    const char* file;
    double startMinutes, endMinutes;
    int experiment;  // the MS1 experiment: files that begin with an MS2 scan have it as experiment 2
    std::vector<std::pair<std::string, std::string>> prefs;
    // Feeds only the check of the title widths. A case that changes the program's tolerance must
    // set it in `prefs` as well, as the 0.02 case does.
    double massTol;
    std::vector<double> masses;  // kept base peak masses, ascending
    // How many of `masses` have an apex above 5% of `maxApex` inside the selection, so it can't
    // exceed their number.
    size_t labelled;
    double maxApex;
    bool adc = false;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failure would show the struct's raw bytes.
void PrintTo(const RealCase& c, std::ostream* os) {
    *os << c.file << " " << c.startMinutes << "-" << c.endMinutes;
}

class RealFile : public ::testing::TestWithParam<RealCase> {};

// Checks the experiment with `info`, prepares the store, runs once, then holds the written files
// against the case. `CheckOverlay` tests the record's own consistency and fills the summary; only
// the comparisons after it use the reference values.
TEST_P(RealFile, RunOverlaysAndLabelsTheReferenceBasePeaks) {
    const RealCase& c = GetParam();
    const fs::path data = SharedData();
    if (data.empty()) GTEST_SKIP() << "the shared data folder " << PELMORIX_SHARED_DATA << " is absent";
    const TempDir dir;
    const fs::path file = data / c.file;

    // The chosen experiment must be the MS1 one, or the reference values do not apply.
    const ProgramResult info = RunHalvorin({"info", file.string(), "--json"}, dir / "store.ini");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const json experiments = json::parse(info.out)["samples"][0]["experiments"];
    // Experiments are numbered from 1 but the array from 0, so this size check must come before
    // the index `experiment - 1`.
    ASSERT_GE(experiments.size(), static_cast<size_t>(c.experiment));
    ASSERT_EQ(experiments[c.experiment - 1]["msLevel"], 1) << "experiment " << c.experiment << " is not MS1";

    // Registered beforehand, so that the registration notice is no output of the run.
    ASSERT_EQ(RunHalvorin({"register"}, dir / "store.ini").exitCode, 0);
    // Must come before the run, which reads the same store. A fatal failure inside `SetPrefs` ends
    // only that function, so the macro is needed to stop the test too.
    if (!c.prefs.empty()) {
        ASSERT_NO_FATAL_FAILURE(SetPrefs(dir / "store.ini", c.prefs));
    }
    // Three decimals, as 8.462:8.640. `CheckOverlay` compares the pane's axis with the case's own
    // doubles, so a time with a fourth decimal would be rounded here and then fail there.
    char selection[64];
    std::snprintf(selection, sizeof selection, "%.3f:%.3f", c.startMinutes, c.endMinutes);
    const ProgramResult r = RunHalvorin({"run", file.string(), "--select", selection, "--experiment",
                                         std::to_string(c.experiment), "--out", (dir / "out").string(), "--quiet"},
                                        dir / "store.ini");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");

    const json result = ReadJson(dir / "out" / "result.json");
    OverlaySummary summary;
    ASSERT_NO_FATAL_FAILURE(CheckOverlay(result, {c.startMinutes, c.endMinutes, c.massTol, c.adc}, summary));
    // Keeps the loop below in range, since it indexes both lists together.
    ASSERT_EQ(summary.centreMasses.size(), c.masses.size()) << ::testing::PrintToString(summary.centreMasses);
    // A centre comes from two title ends, each rounded to hundredths, so it can be off by 0.005;
    // the rest allows for the table's four decimals. For 254.0594 with a tolerance of 0.5 the ends
    // 253.81 and 254.31 give 254.06, which is 0.0006 away.
    for (size_t i = 0; i < c.masses.size(); ++i)
        EXPECT_NEAR(summary.centreMasses[i], c.masses[i], 0.0051) << "trace " << i + 1;
    EXPECT_EQ(summary.labelled, c.labelled);
    // Relative, because the table holds about six significant digits: 9.37481e+08 may be rounded
    // by 500 counts, and the limit there is about 9375.
    EXPECT_NEAR(summary.maxApex, c.maxApex, 1e-5 * c.maxApex);
    CheckProgress(result);
    // The size expected when the command line names none, as here.
    CheckPng(dir / "out" / "workspace.png", 1600, 1000);
    CheckSvg(dir / "out" / "workspace.svg");
    CheckCsv(dir / "out" / "traces.csv", result["panes"][1], result["peaks"]);
}

// Each `name` becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. Expected values hold for that selection, experiment and set of preferences
// together; changing one of these means taking new reference values.
const RealCase kCases[] = {
    {"TofUv",
     "TOFsulfasMS4GHzDualMode+DADSpectra+UVSignal272-NoProfile.mzML",
     0.712,
     1.059,
     1,
     {},
     0.5,
     {254.0594, 276.0414, 922.0092},
     3,
     98271},
    {"TofUvWithTheDadChannelOverlaid",
     "TOFsulfasMS4GHzDualMode+DADSpectra+UVSignal272-NoProfile.mzML",
     0.877,
     2.644,
     1,
     {{"UseADC", "True"}, {"ADCChannel", "1"}},
     0.5,
     {254.0594, 276.0411, 279.0911, 922.0093},
     4,
     119709,
     true},
    {"MzXmlFewLabelled", "DOM_b.mzXML", 8.462, 8.64, 2, {}, 0.5, {305.1747, 322.2013, 343.2955}, 1, 9.37481e+08},
    {"OrbitrapQcSlice",
     "171103_PMA_TK_QC_04-4to5min.mzML",
     4.384,
     4.625,
     2,
     {},
     0.5,
     {167.0129, 298.2165, 300.2322, 316.2275, 494.3326},
     5,
     8.49926e+07},
    {"NumpressPositive",
     "pol_switch_a.mzML",
     3.497,
     3.859,
     1,
     {},
     0.5,
     {132.1018, 136.0618, 152.0562, 166.0856, 167.0922, 247.0568, 255.1065, 277.0883},
     8,
     4.37368e+08},
    {"NumpressNegative",
     "pol_switch_a.mzML",
     3.849,
     4.212,
     2,
     {},
     0.5,
     {167.0130, 208.9345, 232.9245, 317.0544, 377.0849},
     5,
     3.40494e+08},
    {"ProfileWithMassWindow",
     "small.mzML",
     0.0,
     0.5,
     1,
     {{"MinMass", "300"}, {"MaxMass", "800"}},
     0.5,
     {724.9070, 725.1818, 725.5455},
     3,
     942022},
    {"ProfileHalfLabelled",
     "centroided1.mzML",
     0.018,
     0.864,
     1,
     {},
     0.5,
     {100.0700, 104.1100, 154.9800, 163.1200, 167.3000, 214.9200, 226.9500, 345.8500, 722.5400},
     4,
     116249},
    {"OrbitrapMs1Only",
     "orbitrap_300-600mz.mzML",
     15.921,
     18.592,
     1,
     {},
     0.5,
     {304.1621, 307.0838, 337.1725, 344.1810, 349.1246, 371.0145, 390.9598, 391.2848, 407.6159, 455.0814, 483.9923,
      523.9982},
     7,
     4.31741e+06},
    {"ParamGroupsNarrowTolerance",
     "RawCentriodCidWithMsLevelInRefParamGroup.mzML",
     1.666,
     1.834,
     1,
     {{"MinMass", "50"}, {"MaxMass", "190"}, {"BPCThreshold", "1000"}, {"massTol", "0.02"}},
     0.02,
     {63.9262, 174.0904},
     2,
     17000},
    {"Uncompressed32Bit",
     "GNPSExport_mzml1.mzML",
     4.158,
     4.989,
     2,
     {},
     0.5,
     {318.3007, 345.2176, 355.2634, 357.2790, 372.3112, 373.2740, 391.2845, 462.2679, 468.3088, 593.3337, 817.5824},
     6,
     3.17892e+09},
    {"GzipWithMassWindow",
     "20150710_3um_AGP_001_29_30.preprocessed.mzML.gz",
     29.423,
     29.977,
     1,
     {{"MinMass", "400"}, {"MaxMass", "2000"}},
     0.5,
     {1031.9345, 1103.0504, 1161.0097, 1191.4825, 1247.2829},
     5,
     1.07487e+06},
};

// The last argument turns a case into its test name, so a failure reads as SharedData/RealFile
// with the case's name instead of a bare index.
INSTANTIATE_TEST_SUITE_P(SharedData, RealFile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RealCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli_test
