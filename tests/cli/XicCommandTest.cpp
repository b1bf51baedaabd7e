// `halvorin xic` end to end: the component's own windows asked again give its traces, bit for bit; a bad mass
// or tolerance is refused before any work; a file that fails among others says why while the others finish.
#include <gtest/gtest.h>

#include <charconv>
#include <map>

#include "Program.h"
#include "RunChecks.h"

namespace cli_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Without a precision argument, std::to_chars writes the fewest digits that read back to the same
// double, such as "0.25" for 0.25. That makes the text fit for two uses: as a --mz value that
// loses nothing on the way to the program, and as the key under which the trace is looked up in
// its output. No double needs more than 24 characters this way, so the buffer of 32 cannot run out
// and the error code is not looked at.
std::string Shortest(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// A trace as its rows give it, the numbers as the text written.
struct TextTrace {
    // The window edges are parsed, since the test calculates with them, while the points stay text
    // so that a difference in a single written digit shows.
    double startAmu = 0, endAmu = 0;
    std::vector<std::pair<std::string, std::string>> points;  // time, intensity
};

// The selection goes to `run --select` only. The experiment options are appended to both command
// lines, so that both commands pick their scans by the same rule.
struct ComponentCase {
    const char* file;
    const char* selection;
    std::vector<std::string> experiment;  // the same options for run and xic
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ComponentCase. Without it a failing case would be named by the raw bytes of the struct.
void PrintTo(const ComponentCase& c, std::ostream* os) {
    *os << c.file << " " << c.selection;
}

class XicAgainstComponent : public testing::TestWithParam<ComponentCase> {};

// The test goes round in a circle: `run` writes the component's traces, the centre of each window
// is worked out from its edges, `xic` is asked for those centres, and the two sets of rows are
// compared.
TEST_P(XicAgainstComponent, TheComponentsWindowsGiveItsTracesBitForBit) {
    const fs::path data = SharedData();
    if (data.empty()) GTEST_SKIP() << "the shared data folder " << PELMORIX_SHARED_DATA << " is absent";
    const ComponentCase& c = GetParam();
    const TempDir dir;
    const std::string file = (data / c.file).string();
    // Both later commands get this same store.ini, so the registration has to succeed before the
    // component can be run.
    ASSERT_EQ(RunHalvorin({"register"}, dir / "store.ini").exitCode, 0);
    std::vector<std::string> run{"run",     file,       "--select", c.selection, "--out", (dir / "run").string(),
                                 "--quiet", "--format", "csv"};
    run.insert(run.end(), c.experiment.begin(), c.experiment.end());
    const ProgramResult ran = RunHalvorin(run, dir / "store.ini");
    ASSERT_EQ(ran.exitCode, 0) << ran.err;

    // The component's XICs: trace,title,x,y,mz_start,mz_end.
    std::map<int, TextTrace> component;
    const auto runRows = ReadCsv(dir / "run" / "traces.csv");
    // Row 0 is the header. Rows of one trace number gather under one key in file order, which the
    // comparison of the points at the end relies on.
    for (size_t i = 1; i < runRows.size(); ++i) {
        const auto& row = runRows[i];
        if (row[4].empty()) continue;  // no XIC
        TextTrace& trace = component[std::stoi(row[0])];
        trace.startAmu = CsvNumber(row[4]);
        trace.endAmu = CsvNumber(row[5]);
        trace.points.emplace_back(row[2], row[3]);
    }
    // With no XIC at all the later checks would hold trivially, 0 masses against 0 traces, so an
    // empty result has to stop the test here.
    ASSERT_FALSE(component.empty());

    // The component's window is the base peak mass ± massTol / 2, 0.25 amu by default: its mass is found again
    // exactly where that sum rounds back to the same window.
    const double half = 0.25;
    std::vector<double> masses;
    std::vector<const TextTrace*> asked;
    for (const auto& [position, trace] : component) {
        // A window of 304.75 to 305.25 gives 305, and both sums return the exact edges. Where
        // rounding moves either edge by even one bit, the window asked for would not be the
        // component's, and a peak on the border could fall on the other side, so that trace is
        // left out.
        const double mass = trace.startAmu + half;
        if (mass - half != trace.startAmu || mass + half != trace.endAmu) continue;
        masses.push_back(mass);
        // Entry m of this list belongs to entry m of the masses. The pointers stay valid because
        // the map is not changed after this loop and its nodes do not move.
        asked.push_back(&trace);
    }
    // At least half of the traces must survive the rounding test: of 5 traces, 3 masses pass (6 >=
    // 5) and 2 do not (4 < 5).
    ASSERT_GE(masses.size() * 2, component.size()) << "too few of the component's masses found again";
    std::string list;
    for (double m : masses) list += (list.empty() ? "" : ",") + Shortest(m);

    // The value of --tol is the distance from the mass to each edge, not the full width, so it has
    // to equal the half used above to find the centres.
    std::vector<std::string> xic{"xic",    file, "--mz", list, "--tol", "0.25", "--out", (dir / "xic").string(),
                                 "--quiet"};
    xic.insert(xic.end(), c.experiment.begin(), c.experiment.end());
    const ProgramResult extracted = RunHalvorin(xic, dir / "store.ini");
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(extracted.out, "");

    // file,mass,window,time,intensity
    std::map<std::string, TextTrace> user;
    const auto xicRows = ReadCsv(dir / "xic" / "traces.csv");
    // The columns are read by number below, so their order is settled first.
    ASSERT_EQ(xicRows[0], (std::vector<std::string>{"file", "mass", "window", "time", "intensity"}));
    for (size_t i = 1; i < xicRows.size(); ++i) {
        const auto& row = xicRows[i];
        ASSERT_EQ(row[0], file);
        // The key is the mass as the program spelled it. If that differed from Shortest, the
        // lookup below would insert an empty trace and its comparisons would fail.
        TextTrace& trace = user[row[1]];
        trace.points.emplace_back(row[3], row[4]);
        // The window column holds both edges in one text, as in "304.75:305.25".
        const size_t colon = row[2].find(':');
        trace.startAmu = CsvNumber(row[2].substr(0, colon));
        trace.endAmu = CsvNumber(row[2].substr(colon + 1));
    }
    ASSERT_EQ(user.size(), masses.size());
    for (size_t m = 0; m < masses.size(); ++m) {
        const TextTrace& got = user[Shortest(masses[m])];
        EXPECT_EQ(got.startAmu, asked[m]->startAmu);
        EXPECT_EQ(got.endAmu, asked[m]->endAmu);
        EXPECT_EQ(got.points, asked[m]->points) << "mass " << Shortest(masses[m]);
    }
}

// The empty braces add no options; the second case hands its polarity to both commands.
INSTANTIATE_TEST_SUITE_P(SharedFiles, XicAgainstComponent,
                         testing::Values(ComponentCase{"DOM_b.mzXML", "7.893:8.32", {}},
                                         ComponentCase{"pol_switch_a.mzML", "3.849:4.212", {"--polarity", "-"}},
                                         ComponentCase{"small.mzML", "0.145:0.324", {}}));

// The input any.mzML is never created. That the message is about the option and not about the file
// shows that the options are checked before the file is opened.
TEST(XicCommand, RefusesAMassOrToleranceThatIsNotAPositiveNumber) {
    const TempDir dir;
    struct Case {
        std::vector<std::string> options;
        const char* message;
    };
    // A bad mass in a list is quoted alone, '-2' out of "300,-2", but a gap between commas has no
    // text of its own, so the whole list is quoted. In "csv, gif" the blank after the comma is not
    // part of the name.
    const Case cases[] = {
        {{"--mz", "abc"}, "halvorin: --mz 'abc' is not a number\n"},
        {{"--mz", "300,-2"}, "halvorin: --mz '-2' is not a positive number\n"},
        {{"--mz", "0"}, "halvorin: --mz '0' is not a positive number\n"},
        {{"--mz", "300,,301"}, "halvorin: --mz '300,,301': a mass is missing between the commas\n"},
        {{"--mz", "300,C8Q [M+H]+"}, "halvorin: --mz 'C8Q [M+H]+' at character 4: unknown element 'Q'\n"},
        {{"--mz", "300", "--tol", "0"}, "halvorin: --tol '0' is not a positive number\n"},
        {{"--mz", "300", "--ppm", "ten"}, "halvorin: --ppm 'ten' is not a number\n"},
        {{"--mz", "300", "--ppm", "-10"}, "halvorin: --ppm '-10' is not a positive number\n"},
        {{"--mz", "300", "--rt", "5:4"}, "halvorin: --rt '5:4': the start is after the end\n"},
        {{"--mz", "300", "--format", "csv, gif"}, "halvorin: --format: unknown format 'gif'\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"xic", (dir / "any.mzML").string(), "--out", (dir / "out").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult r = RunHalvorin(args, dir / "store.ini");
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(dir / "out")) << c.message;
    }
    // Either tolerance is valid alone; it is giving both that is refused. Only one word of the
    // message is compared, so the rest of its wording may change.
    const ProgramResult both = RunHalvorin(
        {"xic", (dir / "any.mzML").string(), "--mz", "300", "--ppm", "5", "--tol", "0.1"}, dir / "store.ini");
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_NE(both.err.find("excludes"), std::string::npos) << both.err;
}

// An empty time range is a result and not a failure: the exit code stays 0, and the warning
// appears even under --quiet.
TEST(XicCommand, ATimeRangeWithoutScansIsToldAndLeavesEmptyTraces) {
    const fs::path data = SharedData();
    if (data.empty()) GTEST_SKIP() << "the shared data folder " << PELMORIX_SHARED_DATA << " is absent";
    const TempDir dir;
    const ProgramResult r = RunHalvorin({"xic", (data / "orbitrap_300-600mz.mzML").string(), "--mz", "371.1012", "--rt",
                                         "30:40", "--out", (dir / "out").string(), "--quiet"},
                                        dir / "store.ini");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "warning: orbitrap_300-600mz.mzML holds no MS1 + scan within 30\u201340 min\n");
    // The one row is the header. In result.json the mass still has its entry under peaks, with
    // null where the apex time would be.
    EXPECT_EQ(ReadCsv(dir / "out" / "traces.csv").size(), 1u);
    const json result = ReadJson(dir / "out" / "result.json");
    EXPECT_EQ(result["files"][0]["scans"], 0);
    EXPECT_TRUE(result["peaks"][0]["apex_rt_min"].is_null());
}

// The two files that fail come first on the command line, so the last one is read only if the
// command goes on after a failure.
TEST(XicCommand, AFileThatFailsAmongManySaysWhyAndTheOthersFinish) {
    const fs::path data = SharedData();
    if (data.empty()) GTEST_SKIP() << "the shared data folder " << PELMORIX_SHARED_DATA << " is absent";
    const TempDir dir;
    const std::string missing = (dir / "gone.mzML").string();
    const std::string orbitrap = (data / "orbitrap_300-600mz.mzML").string();
    const std::string dda = (data / "DOM_b.mzXML").string();
    // The Orbitrap run holds no MS2 scans; the DDA run does.
    const ProgramResult r = RunHalvorin({"xic", missing, orbitrap, dda, "--mz", "305.1747,322.2013", "--ppm", "20",
                                         "--ms-level", "2", "--agg", "max", "--out", (dir / "out").string(), "--quiet"},
                                        dir / "store.ini");
    // One failed file is enough for exit code 1, although the last file gives its full results.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("halvorin xic: " + missing), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("halvorin xic: orbitrap_300-600mz.mzML has no MS2 scans (it has MS1 +)\n"), std::string::npos)
        << r.err;

    const json result = ReadJson(dir / "out" / "result.json");
    // Failed files keep their place, so the entries follow the order of the command line and can
    // be checked by index.
    ASSERT_EQ(result["files"].size(), 3u);
    EXPECT_NE(result["files"][0]["error"].get<std::string>().find("gone.mzML"), std::string::npos);
    EXPECT_EQ(result["files"][1]["error"], "orbitrap_300-600mz.mzML has no MS2 scans (it has MS1 +)");
    EXPECT_TRUE(result["files"][2]["error"].is_null());
    EXPECT_EQ(result["files"][2]["experimentName"], "MS2 +");
    EXPECT_EQ(result["aggregation"], "max");
    EXPECT_EQ(result["tolerance"], (json{{"unit", "ppm"}, {"value", 20.0}}));
    EXPECT_TRUE(result["outputs"]["notWritten"].empty());

    // Only the file that was read has rows: its two masses' traces and peaks.
    const auto traces = ReadCsv(dir / "out" / "traces.csv");
    // Without any data rows the loop below would check nothing and pass.
    ASSERT_GT(traces.size(), 1u);
    for (size_t i = 1; i < traces.size(); ++i) EXPECT_EQ(traces[i][0], dda);
    const auto peaks = ReadCsv(dir / "out" / "peaks.csv");
    // One header and one row for each of the 2 masses in the 1 file that was read.
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_EQ(peaks[0][0], "file");
    EXPECT_EQ(peaks[0].size(), 14u);
    for (size_t i = 1; i < peaks.size(); ++i) {
        EXPECT_EQ(peaks[i][0], dda);
        EXPECT_EQ(peaks[i][5], std::to_string(i));  // the mass's position in --mz
    }
    EXPECT_EQ(result["peaks"].size(), 2u);
    // No size is given on the command line, so this is the size the command uses by default.
    CheckPng(dir / "out" / "workspace.png", 1600, 1000);
    CheckSvg(dir / "out" / "workspace.svg");
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// A manifest row with `mz` is an XIC of those masses over its time range, beside the component's rows.
TEST(XicBatch, RowsWithMassesAreXicsOfTheirTimeRange) {
    const fs::path data = SharedData();
    if (data.empty()) GTEST_SKIP() << "the shared data folder " << PELMORIX_SHARED_DATA << " is absent";
    const TempDir dir;
    ASSERT_EQ(RunHalvorin({"register"}, dir / "store.ini").exitCode, 0);
    const std::string dom = (data / "DOM_b.mzXML").string(), small = (data / "small.mzML").string();
    // The first row asks for two masses at 10 ppm. The second leaves mz and ppm empty, which makes
    // it a row for the component although the columns exist.
    WriteFile(dir / "rows.tsv", "file\tstart\tend\tlabel\tmz\tppm\n" + dom +
                                    "\t7.9\t8.9\tions\t305.1747,322.2013\t10\n" + small +
                                    "\t0.145\t0.324\tscript\t\t\n");
    // With two jobs the rows may run at the same time, so the checks below find them by label and
    // not by position.
    const ProgramResult r = RunHalvorin(
        {"batch", (dir / "rows.tsv").string(), "--out", (dir / "out").string(), "--jobs", "2"}, dir / "store.ini");
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // The row is what `halvorin xic` writes for the same request.
    const ProgramResult alone = RunHalvorin({"xic", dom, "--mz", "305.1747,322.2013", "--ppm", "10", "--rt", "7.9:8.9",
                                             "--out", (dir / "alone").string(), "--quiet"},
                                            dir / "store.ini");
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_EQ(ReadFile(dir / "out" / "ions" / "traces.csv"), ReadFile(dir / "alone" / "traces.csv"));
    EXPECT_EQ(ReadFile(dir / "out" / "ions" / "peaks.csv"), ReadFile(dir / "alone" / "peaks.csv"));
    EXPECT_EQ(ReadJson(dir / "out" / "ions" / "result.json")["time"], json::array({7.9, 8.9}));

    // The gathered peaks hold both kinds of row under their labels.
    const auto peaks = ReadCsv(dir / "out" / "peaks.csv");
    size_t ions = 0, script = 0;
    // The first column here is the label, not the file as in the peaks.csv of a single `xic`.
    // Everything not labelled "ions" counts as script, so a stray row would push that count past
    // 2.
    for (size_t i = 1; i < peaks.size(); ++i) (peaks[i][0] == "ions" ? ions : script) += 1;
    EXPECT_EQ(ions, 2u);
    EXPECT_EQ(script, 2u);
    // The tab after the 2 closes the column, so that a count of 20 would not match.
    EXPECT_NE(ReadFile(dir / "out" / "summary.tsv").find("ions\t" + dom + "\t7.9\t8.9\tdone\t\t2\t"),
              std::string::npos);
}

TEST(XicBatch, AManifestsBadMassesOrTolerancesNameTheLineAndColumn) {
    const TempDir dir;
    const std::string file = (dir / "any.mzML").string();
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {"file\tstart\tend\tmz\n" + file + "\t1\t2\t300,abc\n", "line 2, column mz: --mz 'abc' is not a number"},
        {"file\tstart\tend\tmz\tppm\n" + file + "\t1\t2\t300\t-3\n",
         "line 2, column ppm: '-3' is not a positive number"},
        {"file\tstart\tend\ttol\n" + file + "\t1\t2\t0.1\n", "line 2, column tol: a tolerance needs masses"},
        {"file\tstart\tend\tmz\tmassTol\n" + file + "\t1\t2\t300\t0.3\n", "line 2, column massTol: a row with mz"},
    };
    for (const Case& c : cases) {
        WriteFile(dir / "rows.tsv", c.text);
        const ProgramResult r =
            RunHalvorin({"batch", (dir / "rows.tsv").string(), "--out", (dir / "out").string()}, dir / "store.ini");
        EXPECT_EQ(r.exitCode, 1) << c.text;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.text << "\n" << r.err;
        // The whole manifest has to be accepted before the output folder is made.
        EXPECT_FALSE(fs::exists(dir / "out")) << c.text;
    }
}

}  // namespace
}  // namespace cli_test
