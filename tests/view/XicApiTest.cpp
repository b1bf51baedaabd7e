// The viewer's own XIC (POST /api/xic): the traces `halvorin xic` writes for the same request, in a pane of
// the host's; a bad mass or tolerance refused naming it; only the viewer's files; a damaged file among good
// ones says why and the others are drawn.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "../cli/Program.h"
#include "Viewer.h"

namespace view_test {
namespace {

using cli_test::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

// The points of one chromatogram: x[i] is the time of intensity y[i].
struct Trace {
    std::vector<double> x, y;
};

// [traces, n, x1..xn, y1..yn, ...] as GET /api/traces sends it.
std::vector<Trace> Unpack(const std::string& bytes) {
    std::vector<double> v(bytes.size() / sizeof(double));
    // Copied, since the text's buffer need not be aligned for doubles. The numbers are taken in
    // this machine's byte order.
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
    std::vector<Trace> traces(static_cast<size_t>(v.at(0)));
    // `at` walks over the numbers. For [1, 2, 4.0, 4.1, 10, 20] it reads n = 2 at index 1, takes x
    // from 2 and 3 and y from 4 and 5, and ends at 6.
    size_t at = 1;
    for (Trace& t : traces) {
        const auto n = static_cast<size_t>(v.at(at++));
        t.x.assign(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + n));
        t.y.assign(v.begin() + static_cast<long>(at + n), v.begin() + static_cast<long>(at + 2 * n));
        at += 2 * n;
    }
    return traces;
}

// traces.csv of `halvorin xic` (file,mass,window,time,intensity), by file and mass.
std::map<std::pair<std::string, double>, Trace> XicCsv(const fs::path& path) {
    std::map<std::pair<std::string, double>, Trace> traces;
    std::istringstream lines(cli_test::ReadFile(path));
    std::string line;
    std::getline(lines, line);
    // The columns are picked by position below, so a changed header has to show up here.
    EXPECT_EQ(line, "file,mass,window,time,intensity");
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        // A plain split at commas without quoting, so the file paths must hold none.
        for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
        // The first row of a file and mass creates its trace and later rows append, which keeps
        // the order of the CSV. The window column is not used.
        Trace& t = traces[{cells.at(0), std::strtod(cells.at(1).c_str(), nullptr)}];
        t.x.push_back(std::strtod(cells.at(3).c_str(), nullptr));
        t.y.push_back(std::strtod(cells.at(4).c_str(), nullptr));
    }
    return traces;
}

// Two sound copies of the demo and a damaged one in data/. The store, the command's output and
// files meant to be outside go beside that folder, so the viewer given data/ does not get them.
struct Folder {
    TempDir dir;
    std::string a, b, cut;
    Folder() {
        fs::create_directories(dir / "data");
        fs::copy_file(cli_test::DemoFile(), dir / "data" / "a.mzML");
        fs::copy_file(cli_test::DemoFile(), dir / "data" / "b.mzML");
        const std::string demo = cli_test::ReadFile(cli_test::DemoFile());
        // Looks for a `<binary>` in the second half of the demo and keeps 4 characters after the 8
        // of the tag, so the file ends in the middle of a scan's encoded data.
        cli_test::WriteFile(dir / "data" / "cut.mzML", demo.substr(0, demo.find("<binary>", demo.size() / 2) + 12));
        // Canonical paths need existing files, hence after the copies.
        a = fs::canonical(dir / "data" / "a.mzML").string();
        b = fs::canonical(dir / "data" / "b.mzML").string();
        cut = fs::canonical(dir / "data" / "cut.mzML").string();
    }
};

// Sends each request to the viewer, runs the command on the same files with the matching options,
// and compares the points of both exactly. The viewer is shared by the cases, so each must add one
// pane to those before it.
TEST(ViewXic, TracesAreThoseHalvorinXicWritesForTheSameRequestInANewPane) {
    Folder f;
    Viewer viewer({(f.dir / "data").string()}, f.dir / "store.ini");
    // `options` says for the command line what `request` says in JSON; the two must be changed
    // together. The tolerance comes once as text and once as a number, and both forms must be
    // accepted.
    struct Case {
        const char* what;
        json request;
        std::vector<std::string> options;
    } cases[] = {
        {"ppm, sum", {{"masses", "195.0877, 609.2807"}, {"tolerance", "20"}, {"unit", "ppm"}}, {"--ppm", "20"}},
        {"amu, max, as a script sends it",
         {{"masses", "304.1543"}, {"tolerance", 0.25}, {"unit", "amu"}, {"aggregation", "max"}, {"polarity", "+"}},
         {"--tol", "0.25", "--agg", "max", "--polarity", "+"}},
    };
    size_t panes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json request = c.request;
        request["files"] = {f.a, f.b};
        const Reply answer = viewer.Post("/api/xic", request);
        ASSERT_EQ(answer.status, 200) << answer.text;
        ++panes;
        ASSERT_EQ(answer.body["panes"].size(), panes);
        // The answer names its pane, and the same index serves `panes`, `live` and the request for
        // the traces.
        const size_t pane = answer.body["xic"]["pane"];
        EXPECT_TRUE(answer.body["panes"][pane]["active"]);
        const json live = answer.body["live"]["panes"][pane];
        const json& described = live["xic"]["traces"];

        std::vector<std::string> cli{
            "xic",      f.a,   f.b,      "--mz", request["masses"], "--out", (f.dir / "cli").string(),
            "--format", "csv", "--quiet"};
        cli.insert(cli.end(), c.options.begin(), c.options.end());
        const cli_test::ProgramResult ran = cli_test::RunHalvorin(cli, f.dir / "store.ini");
        ASSERT_EQ(ran.exitCode, 0) << ran.err;
        const auto expected = XicCsv(f.dir / "cli" / "traces.csv");

        const Reply bytes = viewer.Get("/api/traces?pane=" + std::to_string(pane) +
                                       "&version=" + live["traceVersion"].get<std::string>());
        ASSERT_EQ(bytes.status, 200) << bytes.text;
        const std::vector<Trace> got = Unpack(bytes.text);
        // One trace for each file and mass: 2 files by 2 masses make 4 in the first case, 2 by 1
        // make 2 in the second.
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_EQ(described.size(), got.size());
        for (size_t t = 0; t < got.size(); ++t) {
            // The CSV writes numbers in the shortest text that reads back the same double.
            const auto it =
                expected.find({described[t]["file"].get<std::string>(), described[t]["mass"].get<double>()});
            // The traces arrive as bare numbers; `described`, in the same order, tells which file
            // and mass each belongs to.
            ASSERT_NE(it, expected.end()) << described[t].dump();
            EXPECT_EQ(got[t].x, it->second.x) << described[t].dump();
            EXPECT_EQ(got[t].y, it->second.y) << described[t].dump();
            // Without this, traces that are zero throughout on both sides would also count as
            // agreeing.
            EXPECT_GT(*std::max_element(got[t].y.begin(), got[t].y.end()), 0) << "the demo has this ion";
        }
        // Both cases begin with a mass of 8 characters, so the first title is "195.0877 from
        // a.mzML" and then "304.1543 from a.mzML".
        EXPECT_EQ(answer.body["panes"][pane]["traces"][0]["title"],
                  std::string(c.request["masses"]).substr(0, 8) + " from a.mzML");
    }
}

TEST(ViewXic, ABadMassOrToleranceIsRefusedNamingIt) {
    Folder f;
    Viewer viewer({(f.dir / "data").string()}, f.dir / "store.ini");
    // Each request has one fault and leaves other settings out, which is allowed: the next test
    // gets 200 with masses and files alone. `named` is the piece of the message that points at the
    // fault.
    struct Case {
        json request;
        const char* named;
    } cases[] = {
        {{{"masses", "327.6, abc"}}, "'abc'"},
        {{{"masses", "327.6, -5"}}, "'-5'"},
        {{{"masses", "327.6,,360"}}, "missing"},
        {{{"masses", ""}}, "'masses'"},
        {{{"masses", "C8H10N4O2 [M+Q]+"}}, "Q"},
        {{{"masses", "327.6"}, {"tolerance", "ten"}}, "'ten'"},
        {{{"masses", "327.6"}, {"tolerance", 0}}, "tolerance 0"},
        {{{"masses", "327.6"}, {"tolerance", 5}, {"unit", "ppb"}}, "'ppb'"},
        {{{"masses", "327.6"}, {"aggregation", "mean"}}, "'mean'"},
    };
    for (const Case& c : cases) {
        json request = c.request;
        // A file the viewer has, so the refusal can only come from the field under test.
        request["files"] = {f.a};
        const Reply r = viewer.Post("/api/xic", request);
        EXPECT_EQ(r.status, 400) << request.dump() << ": " << r.text;
        EXPECT_NE(r.body.value("error", "").find(c.named), std::string::npos) << request.dump() << ": " << r.text;
    }
    EXPECT_EQ(viewer.Get("/api/workspace?points=0").body["panes"].size(), 0u) << "no pane for a refused request";
}

// Two outcomes are kept apart: a file the viewer was not given refuses the whole request with 403,
// while a file it has but cannot use leaves the status at 200 and puts the reason in that file's
// own entry.
TEST(ViewXic, OnlyTheViewersFilesAndADamagedOneSaysWhyBesideTheOthersTraces) {
    Folder f;
    // A readable copy of the demo, so only its place can be the reason for refusing it.
    fs::copy_file(cli_test::DemoFile(), f.dir / "outside.mzML");
    Viewer viewer({(f.dir / "data").string()}, f.dir / "store.ini");
    // The second path begins with the viewer's folder and leaves it through "..", so comparing the
    // beginnings of paths would not be enough to refuse it.
    for (const std::string& refused : {(f.dir / "outside.mzML").string(),
                                       (f.dir / "data" / ".." / "outside.mzML").string(), std::string("/etc/passwd")}) {
        const Reply r = viewer.Post("/api/xic", {{"masses", "195.0877"}, {"files", {f.a, refused}}});
        EXPECT_EQ(r.status, 403) << refused << ": " << r.text;
    }

    // The damaged file stands in the middle to show that reading goes on after it; the entries
    // come back in the order asked.
    const Reply r = viewer.Post("/api/xic", {{"masses", "195.0877, 609.2807"}, {"files", {f.a, f.cut, f.b}}});
    ASSERT_EQ(r.status, 200) << r.text;
    const json files = r.body["xic"]["files"];
    ASSERT_EQ(files.size(), 3u);
    EXPECT_TRUE(files[0]["error"].is_null());
    EXPECT_EQ(files[0]["traces"].size(), 2u);
    EXPECT_NE(files[1]["error"].get<std::string>().find("cut off"), std::string::npos) << files[1].dump();
    EXPECT_EQ(files[1]["traces"].size(), 0u);
    EXPECT_EQ(files[2]["traces"].size(), 2u);
    const size_t pane = r.body["xic"]["pane"];
    // 2 masses from each of the 2 readable files.
    EXPECT_EQ(r.body["panes"][pane]["traces"].size(), 4u) << "the readable files' traces";
    EXPECT_EQ(r.body["live"]["panes"][pane]["xic"]["files"], files) << "the pane keeps what each file said";

    // A sound file without scans of the level asked for is reported like a damaged one, in its
    // entry.
    const Reply lacking = viewer.Post("/api/xic", {{"masses", "195.0877"}, {"msLevel", 3}, {"files", {f.a}}});
    ASSERT_EQ(lacking.status, 200) << lacking.text;
    EXPECT_NE(lacking.body["xic"]["files"][0]["error"].get<std::string>().find("has no MS3 scans"), std::string::npos)
        << lacking.text;
}

// The whole scans' chromatograms through the same engine: the TIC the host's source pane shows, and the BPC
// whose every point is the highest of its scan's spectrum.
TEST(ViewXic, TicAndBpcAreTheScansSumAndHighestPoint) {
    Folder f;
    Viewer viewer({(f.dir / "data").string()}, f.dir / "store.ini");
    // Opened before any chromatogram is asked for, so that it is pane 0, which the workspace and
    // spectrum requests below rely on.
    ASSERT_EQ(viewer.Post("/api/open", {{"file", f.a}}).status, 200);
    const json tic = viewer.Get("/api/workspace").body["panes"][0]["traces"][0]["points"];
    std::vector<Trace> got;
    for (const char* kind : {"tic", "bpc"}) {
        // The text in `masses` is no mass, and the request must succeed all the same: these two
        // kinds do not use the field.
        const Reply r =
            viewer.Post("/api/xic", {{"chromatogram", kind}, {"masses", "not read"}, {"files", {f.a, f.b}}});
        ASSERT_EQ(r.status, 200) << r.text;
        const size_t pane = r.body["xic"]["pane"];
        EXPECT_EQ(r.body["panes"][pane]["traces"][1]["title"],
                  std::string(kind == std::string("tic") ? "TIC" : "BPC") + " from b.mzML");
        const Reply bytes = viewer.Get("/api/traces?pane=" + std::to_string(pane) +
                                       "&version=" + r.body["live"]["panes"][pane]["traceVersion"].get<std::string>());
        const std::vector<Trace> traces = Unpack(bytes.text);
        ASSERT_EQ(traces.size(), 2u) << "one trace a file";
        // Only the trace of a.mzML is kept, the file open in pane 0. After the loop got[0] is the
        // TIC and got[1] the BPC.
        got.push_back(traces[0]);
    }
    ASSERT_EQ(got[0].x.size(), tic.size());
    for (size_t i = 0; i < tic.size(); ++i) {
        EXPECT_EQ(got[0].x[i], tic[i][0].get<double>()) << i;
        EXPECT_EQ(got[0].y[i], tic[i][1].get<double>()) << i;
    }
    const Trace& bpc = got[1];
    // Checks a sample of the scans, as each costs a request: with 100 points the step is 14,
    // giving 8 scans from 0 to 98. The demo must have at least 7 points, as the step would
    // otherwise be 0.
    for (size_t i = 0; i < bpc.x.size(); i += bpc.x.size() / 7) {
        std::ostringstream time;
        // 17 significant digits bring a double back unchanged, so the time sent is exactly that of
        // the scan.
        time.precision(17);
        time << bpc.x[i];
        const Reply spectrum = viewer.Get("/api/spectrum?pane=0&time=" + time.str());
        ASSERT_EQ(spectrum.status, 200) << spectrum.text;
        const std::vector<double> intensity = spectrum.body["intensity"];
        EXPECT_EQ(bpc.y[i], *std::max_element(intensity.begin(), intensity.end())) << "scan at " << time.str();
    }
}

}  // namespace
}  // namespace view_test
