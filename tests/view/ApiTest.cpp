// `halvorin view` driven through its JSON API, as a script would: its runs, its dialogs, and its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "../cli/Program.h"
#include "Viewer.h"
#include "halvorin/demo/DemoGenerator.h"

namespace view_test {
namespace {

using cli_test::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

// Resolves links and dots to the real absolute path, the form in which the viewer lists its files.
// fs::canonical throws when the path does not exist, so a test must create the file before it
// calls this.
std::string Canonical(const fs::path& path) {
    return fs::canonical(path).string();
}

// A viewer on the demo file with the demo's range selected in its source pane.
struct DemoViewer {
    // Members are built in this order and destroyed in reverse: the store path needs dir, the
    // viewer needs file and store, and the temporary folder must outlive the viewer that has its
    // store there.
    TempDir dir;
    fs::path store = dir / "store.ini";
    std::string file = Canonical(cli_test::DemoFile());
    Viewer viewer{{file}, store};

    // An ASSERT in here leaves just this helper, not the test that called it, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE. With select false the file is open but no range is chosen,
    // the state that leads to error 88.
    void OpenAndSelect(bool select = true) {
        const Reply opened = viewer.Post("/api/open", {{"file", file}});
        ASSERT_EQ(opened.status, 200) << opened.text;
        // The source chromatogram is pane 0 from here on; a completed run adds its overlay as pane
        // 1, which is why later checks expect two panes.
        ASSERT_EQ(opened.body["panes"].size(), 1u);
        if (!select) return;
        const Reply selected = viewer.Post("/api/select", {{"start", halvorin::demo::kDemoSelectionStartMinutes},
                                                           {"end", halvorin::demo::kDemoSelectionEndMinutes}});
        ASSERT_EQ(selected.status, 200) << selected.text;
    }
    // Starts a run and returns while it is still going, so the caller must follow with AwaitDialog
    // or AwaitRunEnd. Ctrl brings up the preferences first; Shift brings up the description and
    // then the preferences; with neither, the run goes ahead without a dialog. It uses EXPECT
    // because a gtest ASSERT cannot stand in a function that returns a value.
    json Pick(bool ctrl, bool shift) {
        const Reply picked = viewer.Post("/api/script", {{"name", "Pelmorix"}, {"ctrl", ctrl}, {"shift", shift}});
        EXPECT_EQ(picked.status, 200) << picked.text;
        EXPECT_EQ(picked.body["running"], true) << "the pick answers once the run has begun";
        return picked.body;
    }
    // The is_object test has to come first: "dialog" is null while no form is open, and a null
    // value has no "form" to look up.
    json AwaitDialog(const std::string& form) {
        return viewer.AwaitWorkspace(
            [&](const json& w) { return w["dialog"].is_object() && w["dialog"]["form"] == form; });
    }
    // Pass a status other than 200 when the action is meant to be refused. A 200 says that the
    // action was taken, not that the form liked the entry: a bad number is complained of later, in
    // a message box.
    void Act(const json& action, int status = 200) {
        const Reply r = viewer.Post("/api/dialog", action);
        EXPECT_EQ(r.status, status) << action.dump() << ": " << r.text;
    }
};

TEST(ViewApi, PrintsItsAddressFirstAndEndsCleanlyOnSigterm) {
    DemoViewer d;
    // 64 characters at 4 bits each make the 256 bits.
    EXPECT_EQ(d.viewer.Token().size(), 64u) << "256 random bits";
    EXPECT_EQ(d.viewer.FirstLine(),
              "Halvorin viewer at http://127.0.0.1:" + std::to_string(d.viewer.Port()) + "/?token=" + d.viewer.Token());
    const Reply page = d.viewer.Get("/?token=" + d.viewer.Token(), {{"Accept", "text/html"}});
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.text.find("uPlot.iife.min.js"), std::string::npos);
    std::string err;
    // Stop ends the process, so every request has to come before it. It gives the exit code and
    // fills err, where the farewell line is looked for.
    EXPECT_EQ(d.viewer.Stop(&err), 0) << err;
    EXPECT_NE(err.find("The viewer has stopped."), std::string::npos) << err;
}

TEST(ViewApi, RefusesRequestsThatDoNotComeFromItsPage) {
    DemoViewer d;
    const std::string host = "127.0.0.1:" + std::to_string(d.viewer.Port());
    std::string wrong = d.viewer.Token();
    // Changes the last character alone, to '1' if it was '0' and to '0' otherwise. The result has
    // the right length and differs from the real token whatever that token ends in.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    // Each row is one GET and the status it must get. A row that means to send the token header
    // names it itself; the rows with Accept alone go without it. 401 answers a missing or wrong
    // token, 403 a Host or Origin that is not the viewer's own, even when the token is right.
    struct Case {
        const char* what;
        std::string path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"no token", "/api/files", {{"Accept", "*/*"}}, 401},
        {"a wrong token", "/api/files", {{"X-Halvorin-Token", wrong}}, 401},
        {"a wrong token in the query", "/api/workspace?token=" + wrong, {{"Accept", "*/*"}}, 401},
        {"the token in the query", "/api/files?token=" + d.viewer.Token(), {{"Accept", "*/*"}}, 200},
        {"a foreign Host (DNS rebinding)",
         "/api/files",
         {{"X-Halvorin-Token", d.viewer.Token()}, {"Host", "attacker.example:" + std::to_string(d.viewer.Port())}},
         403},
        {"localhost as Host",
         "/api/files",
         {{"X-Halvorin-Token", d.viewer.Token()}, {"Host", "localhost:" + std::to_string(d.viewer.Port())}},
         200},
        {"another port in Host", "/api/files", {{"X-Halvorin-Token", d.viewer.Token()}, {"Host", "127.0.0.1:1"}}, 403},
        {"another origin",
         "/api/files",
         {{"X-Halvorin-Token", d.viewer.Token()}, {"Origin", "http://attacker.example"}},
         403},
        {"its own origin", "/api/files", {{"X-Halvorin-Token", d.viewer.Token()}, {"Origin", "http://" + host}}, 200},
        // The page's scripts hold no secret and come without the token (module imports cannot carry it); the
        // page itself, which holds the token, does not.
        {"a script of the page", "/api.js", {{"Accept", "*/*"}}, 200},
        {"the page", "/", {{"Accept", "*/*"}}, 401},
        {"the page by name", "/index.html", {{"Accept", "*/*"}}, 401},
        {"a script from a foreign Host", "/api.js", {{"Host", "attacker.example:1"}}, 403},
    };
    for (const Case& c : cases) {
        const Reply r = d.viewer.Get(c.path, c.headers);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text;
        // The body is examined for refusals alone, since a 200 may carry a script and not JSON.
        if (c.status != 200) {
            EXPECT_TRUE(r.body.contains("error")) << c.what << ": " << r.text;
        }
    }
    // A request body larger than any the page sends is refused before it is read whole.
    const Reply big =
        d.viewer.Post("/api/dialog", {{"action", "type"}, {"control", "x"}, {"value", std::string(200000, 'a')}});
    // No dialog is open and there is no control "x", yet the answer is 413 and not 409 or 400: the
    // size is judged before the content.
    EXPECT_EQ(big.status, 413) << big.text;
    // The text parses as JSON but is an array, where the request needs an object with "start" and
    // "end".
    const Reply notJson = d.viewer.Post("/api/select", "[1, 2]");
    EXPECT_EQ(notJson.status, 400) << notJson.text;
    // The start is the text "4", not the number 4: numeric text is refused, not converted.
    const Reply badRange = d.viewer.Post("/api/select", {{"start", "4"}, {"end", 5}});
    EXPECT_EQ(badRange.status, 400) << badRange.text;
    const Reply otherScript = d.viewer.Post("/api/script", {{"name", "Other"}});
    EXPECT_EQ(otherScript.status, 404) << otherScript.text;
    const Reply lateCancel = d.viewer.Post("/api/cancel", json::object());
    EXPECT_EQ(lateCancel.status, 200) << "a Cancel after the end is no error";
    EXPECT_EQ(json::parse(lateCancel.text)["cancelled"], false) << lateCancel.text;
    // 409 stands for a request that is well formed but does not fit the present state; 400 is kept
    // for a request that is wrong in itself.
    EXPECT_EQ(d.viewer.Post("/api/messagebox", {{"button", "OK"}}).status, 409) << "no box is open";
}

TEST(ViewApi, OpensOnlyTheGivenFilesAndTheDataFilesInsideTheGivenFolders) {
    const TempDir dir;
    fs::create_directories(dir / "given" / "sub");
    fs::create_directories(dir / "outside");
    fs::copy_file(cli_test::DemoFile(), dir / "given" / "sub" / "a.mzML");
    fs::copy_file(cli_test::DemoFile(), dir / "outside" / "b.mzML");
    fs::copy_file(cli_test::DemoFile(), dir / "alone.mzML");
    cli_test::WriteFile(dir / "given" / "notes.txt", "not data");
    // By its name the link lies in the given folder, but it leads to a file outside. It is left
    // out of the list and refused below, so what counts is where a path ends up.
    fs::create_symlink(dir / "outside" / "b.mzML", dir / "given" / "link.mzML");
    Viewer viewer({(dir / "given").string(), (dir / "alone.mzML").string()}, dir / "store.ini");

    const Reply files = viewer.Get("/api/files");
    ASSERT_EQ(files.status, 200);
    // JSON arrays compare in order, so the order of the list is checked too: alone.mzML comes
    // before given/sub/a.mzML although the folder was passed first.
    EXPECT_EQ(files.body["files"], json::array({Canonical(dir / "alone.mzML"), Canonical(dir / "given/sub/a.mzML")}))
        << "the link leads outside and the text file is no data file";
    // The path operator keeps ".." as written, so the first of these reaches the viewer with its
    // dots in place. Opening a file and asking for its details must refuse alike, or one would
    // tell what the other withholds.
    for (const fs::path& refused : {dir / "given" / ".." / "outside" / "b.mzML", dir / "given" / "link.mzML",
                                    dir / "given" / "notes.txt", fs::path("/etc/passwd")}) {
        const Reply r = viewer.Post("/api/open", {{"file", refused.string()}});
        EXPECT_EQ(r.status, 403) << refused << ": " << r.text;
        EXPECT_EQ(viewer.Get("/api/fileinfo?file=" + refused.string()).status, 403) << refused;
    }
    // A name that does not exist inside the given folder gets the same 403 as a file outside it,
    // not a 404.
    const Reply missing = viewer.Post("/api/open", {{"file", (dir / "given" / "none.mzML").string()}});
    EXPECT_EQ(missing.status, 403) << missing.text;
    // The counterpart of the refusals above: dots that stay inside the given folder are accepted.
    const Reply opened =
        viewer.Post("/api/open", {{"file", (dir / "given" / "sub" / ".." / "sub" / "a.mzML").string()}});
    EXPECT_EQ(opened.status, 200) << opened.text;
    const Reply info = viewer.Get("/api/fileinfo?file=" + (dir / "alone.mzML").string());
    ASSERT_EQ(info.status, 200) << info.text;
    EXPECT_EQ(info.body["samples"][0]["experiments"][0]["name"], "MS1 +");
    // The file itself is allowed, so a sample it lacks is a fault of the request: 400, not 403.
    const Reply badSample = viewer.Post("/api/open", {{"file", (dir / "alone.mzML").string()}, {"sample", 7}});
    EXPECT_EQ(badSample.status, 400) << badSample.text;
    EXPECT_NE(badSample.body.value("error", "").find("7"), std::string::npos) << "names the sample: " << badSample.text;
}

// A file of the list that cannot be read: the refusal carries the reader's fault as fields.
TEST(ViewApi, FileDetailsOfADamagedFileNameThePlace) {
    const TempDir dir;
    const std::string demo = cli_test::ReadFile(cli_test::DemoFile());
    // Finds the first <binary> tag after the middle of the file and keeps 12 characters from its
    // start: the 8 of the tag and 4 of the encoded data. The text thus ends inside an array. The
    // demo file must have such a tag in its second half.
    const std::string cut = demo.substr(0, demo.find("<binary>", demo.size() / 2) + 12);
    cli_test::WriteFile(dir / "cut.mzML", cut);
    Viewer viewer({(dir / "cut.mzML").string()}, dir / "store.ini");
    const Reply info = viewer.Get("/api/fileinfo?file=" + (dir / "cut.mzML").string());
    EXPECT_EQ(info.status, 400) << info.text;
    const json fault = info.body.value("fault", json::object());
    EXPECT_EQ(fault["reason"], "cut off (file truncated?)") << info.text;
    // The offset expected is the start of the spectrum that was cut, not the point where the data
    // stops. The space in the search text keeps <spectrumList from matching.
    EXPECT_EQ(fault["offset"], cut.rfind("<spectrum ")) << info.text;
    EXPECT_EQ(info.body["error"], fault["message"]);
}

TEST(ViewApi, RunRecordIsTheOneHalvorinRunWritesForTheSameFileAndRange) {
    DemoViewer d;
    ASSERT_NO_FATAL_FAILURE(d.OpenAndSelect());
    d.Pick(false, false);
    const json workspace = d.viewer.AwaitRunEnd();
    ASSERT_TRUE(workspace["error"].is_null()) << workspace["error"];
    ASSERT_EQ(workspace["panes"].size(), 2u);

    char range[64];
    // %g writes at most six significant digits. The demo's bounds must survive that unchanged, or
    // the command line would select another range than the viewer did and the records would
    // differ.
    std::snprintf(range, sizeof range, "%g:%g", halvorin::demo::kDemoSelectionStartMinutes,
                  halvorin::demo::kDemoSelectionEndMinutes);
    // Both runs are given the same store, so they work with the same settings; with different ones
    // the comparison below would mean nothing.
    const cli_test::ProgramResult run = cli_test::RunHalvorin(
        {"run", d.file, "--select", range, "--out", (d.dir / "out").string(), "--format", "json", "--quiet"}, d.store);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The loop goes over the fields of this record, so a field added to result.json is compared
    // without a change here, while fields that just the live workspace has, such as "live", are
    // passed over.
    const json expected = json::parse(cli_test::ReadFile(d.dir / "out" / "result.json"));
    // "outputs" tells what became of the files a run wrote, which the live workspace has not written.
    for (const auto& [key, value] : expected.items())
        if (key != "outputs") {
            EXPECT_EQ(workspace[key], value) << "field " << key;
        }
    EXPECT_EQ(workspace["messageBox"], nullptr);
    EXPECT_EQ(workspace["dialog"], nullptr);

    // The exports are the files `halvorin run` writes.
    const Reply png = d.viewer.Get("/api/export?format=png");
    ASSERT_EQ(png.status, 200);
    // A PNG file begins with a byte that is not a letter, followed by the letters PNG, hence the
    // start at position 1.
    EXPECT_EQ(png.text.substr(1, 3), "PNG");
    const Reply csv = d.viewer.Get("/api/export?format=csv");
    ASSERT_EQ(csv.status, 200);
    // Searching backwards from position 0 can match nowhere but at the start, so a result of 0
    // means that the text begins with this header row.
    EXPECT_EQ(csv.text.rfind("trace,title,x,y,mz_start,mz_end\n", 0), 0u);
    EXPECT_EQ(d.viewer.Get("/api/export?format=exe").status, 400);
    // workspace.png is a real export, but of another format: the file asked for must belong to the
    // format named.
    EXPECT_EQ(d.viewer.Get("/api/export?format=csv&file=workspace.png").status, 400);

    // With the TIC pane active the exports are still the run's, byte for byte the files `run` writes.
    ASSERT_EQ(d.viewer.Post("/api/activate", {{"pane", 0}}).status, 200);
    ASSERT_EQ(cli_test::RunHalvorin(
                  {"run", d.file, "--select", range, "--out", (d.dir / "out").string(), "--format", "csv", "--quiet"},
                  d.store)
                  .exitCode,
              0);
    for (const char* file : {"traces.csv", "peaks.csv"}) {
        const Reply table = d.viewer.Get(std::string("/api/export?format=csv&file=") + file);
        ASSERT_EQ(table.status, 200) << file << ": " << table.text;
        EXPECT_EQ(table.text, cli_test::ReadFile(d.dir / "out" / file)) << file;
    }

    // The page reads the workspace without the points, and each pane's traces as binary arrays equal to the
    // record's, once per version of the pane.
    const json lean = d.viewer.Get("/api/workspace?points=0").body;
    ASSERT_EQ(lean["panes"].size(), 2u);
    EXPECT_TRUE(lean["panes"][1]["traces"][0]["points"].empty());
    // The version has to come from the workspace just read. The traces request is answered for the
    // pane's current version, and an older one gets 409.
    const std::string version = lean["live"]["panes"][1]["traceVersion"];
    const Reply traces = d.viewer.Get("/api/traces?pane=1&version=" + version);
    ASSERT_EQ(traces.status, 200) << traces.text;
    // The reply is a bare run of doubles in the machine's byte order: the number of traces, then
    // for each trace its point count n, its n x values and its n y values. Two traces of 3 and 1
    // points take 1 + 7 + 3 = 11 doubles, or 88 bytes. The bytes are copied because a string's
    // buffer need not be aligned for doubles.
    std::vector<double> values(traces.text.size() / sizeof(double));
    std::memcpy(values.data(), traces.text.data(), values.size() * sizeof(double));
    const json& overlay = workspace["panes"][1]["traces"];
    ASSERT_EQ(values.at(0), static_cast<double>(overlay.size()));
    // Index of the next count to read. With a first trace of 3 points, the count is at 1, x at 2
    // to 4, y at 5 to 7, and the next trace's count at 8.
    size_t at = 1;
    for (const json& trace : overlay) {
        // at() checks the index, so a reply that is too short throws here and is not read past its
        // end.
        const size_t n = static_cast<size_t>(values.at(at++));
        ASSERT_EQ(n, trace["points"].size()) << trace["title"];
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(values.at(at + i), trace["points"][i][0].get<double>());
            EXPECT_EQ(values.at(at + n + i), trace["points"][i][1].get<double>());
        }
        at += 2 * n;
    }
    // Nothing may be left over: a longer reply would mean that the counts and the data disagree.
    EXPECT_EQ(at, values.size());
    EXPECT_EQ(d.viewer.Get("/api/traces?pane=1&version=0").status, 409) << "an older version of the pane";
    EXPECT_EQ(d.viewer.Get("/api/traces?pane=7&version=" + version).status, 404);
}

TEST(ViewApi, FormatsAndStyleAreTheTablesTheOutputsAndPicturesUse) {
    DemoViewer d;
    const Reply formats = d.viewer.Get("/api/formats");
    ASSERT_EQ(formats.status, 200);
    ASSERT_TRUE(formats.body.is_array());
    // A set, so the order is left open here; the next test checks it.
    std::set<std::string> names;
    for (const json& f : formats.body) {
        for (const char* key : {"name", "file", "mediaType", "label"}) EXPECT_TRUE(f[key].is_string()) << f;
        names.insert(f["name"].get<std::string>());
    }
    EXPECT_EQ(names, (std::set<std::string>{"png", "svg", "csv", "json"}));
    const Reply style = d.viewer.Get("/api/style");
    ASSERT_EQ(style.status, 200);
    // The first two colours are checked by position, so swapping them fails even though the
    // palette would hold the same ten.
    EXPECT_EQ(style.body["palette"].size(), 10u);
    EXPECT_EQ(style.body["palette"][0], "#1f77b4");
    EXPECT_EQ(style.body["palette"][1], "#ff7f0e") << "the PNG's second colour, orange";
    EXPECT_EQ(style.body["analog"], "#4d4d4d");
}

TEST(ViewApi, FormatsListEveryExportWithTheTypeItIsServedAs) {
    DemoViewer d;
    ASSERT_NO_FATAL_FAILURE(d.OpenAndSelect());
    // The exports requested below are taken from this run's result, so it has to be finished
    // first; two panes show that the overlay was made.
    d.Pick(false, false);
    ASSERT_EQ(d.viewer.AwaitRunEnd()["panes"].size(), 2u);

    const Reply formats = d.viewer.Get("/api/formats");
    ASSERT_EQ(formats.status, 200) << formats.text;
    std::vector<std::string> names;
    std::vector<std::string> files;
    for (const json& f : formats.body) {
        names.push_back(f["name"]);
        EXPECT_FALSE(f["label"].get<std::string>().empty()) << f;
        // Without a "file" the format alone selects what is sent, and its content type must be the
        // one the table announces.
        const Reply exported = d.viewer.Get("/api/export?format=" + f["name"].get<std::string>());
        ASSERT_EQ(exported.status, 200) << f;
        EXPECT_EQ(exported.contentType, f["mediaType"]) << f;
        EXPECT_FALSE(exported.text.empty()) << f;
        // The page saves each of a format's files, its first one first.
        ASSERT_FALSE(f["files"].empty()) << f;
        EXPECT_EQ(f["files"][0], f["file"]) << f;
        for (const json& file : f["files"]) {
            files.push_back(file);
            const Reply one =
                d.viewer.Get("/api/export?format=" + f["name"].get<std::string>() + "&file=" + file.get<std::string>());
            ASSERT_EQ(one.status, 200) << file << ": " << one.text;
            EXPECT_FALSE(one.text.empty()) << file;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"json", "csv", "png", "svg"}));
    // Collected over all formats in the table's order: csv gives two files and each of the others
    // one, five in all.
    EXPECT_EQ(files,
              (std::vector<std::string>{"result.json", "traces.csv", "peaks.csv", "workspace.png", "workspace.svg"}));
}

TEST(ViewApi, ARunTooLargeForTheMemoryFailsByThatCause) {
    TempDir dir;
    const std::string file = Canonical(cli_test::DemoFile());
    // A user's cap of 1 MB on what the run may hold: no run's traces fit.
    Viewer viewer{{file}, dir / "store.ini", {}, {"HALVORIN_MEMORY_LIMIT=1"}};
    ASSERT_EQ(viewer.Post("/api/open", {{"file", file}}).status, 200);
    ASSERT_EQ(viewer
                  .Post("/api/select", {{"start", halvorin::demo::kDemoSelectionStartMinutes},
                                        {"end", halvorin::demo::kDemoSelectionEndMinutes}})
                  .status,
              200);
    ASSERT_EQ(viewer.Post("/api/script", {{"name", "Pelmorix"}}).status, 200);
    // The component tells of the failed extraction in a box of its own; the page's user dismisses it.
    viewer.AwaitWorkspace([](const json& w) { return w["messageBox"].is_object() || !w["running"].get<bool>(); });
    // The answer is not checked, because the wait above also ends when the run is over without a
    // box, and then there is none to dismiss. If a box is open, the run does not end until it is
    // answered.
    viewer.Post("/api/messagebox", {{"button", "OK"}});
    const json workspace = viewer.AwaitRunEnd();
    ASSERT_TRUE(workspace["error"].is_object()) << workspace["error"];
    EXPECT_EQ(workspace["error"]["number"], 7);
    EXPECT_NE(workspace["error"]["description"].get<std::string>().find("not enough memory for "), std::string::npos)
        << workspace["error"];
}

TEST(ViewApi, RunWithoutSelectionGivesTheComponentsError88) {
    DemoViewer d;
    ASSERT_NO_FATAL_FAILURE(d.OpenAndSelect(false));
    d.Pick(false, false);
    const json workspace = d.viewer.AwaitRunEnd();
    ASSERT_TRUE(workspace["error"].is_object());
    EXPECT_EQ(workspace["error"]["number"], 88);
    // The refusal comes without an overlay pane: just the source pane is left.
    EXPECT_EQ(workspace["panes"].size(), 1u);
}

// The component's message stays as it is; the host's hint says what in the workspace led to it.
TEST(ViewApi, RefusedRunsCarryTheHostsHintBesideTheComponentsMessage) {
    DemoViewer d;
    ASSERT_NO_FATAL_FAILURE(d.OpenAndSelect());
    d.Pick(false, false);
    ASSERT_TRUE(d.viewer.AwaitRunEnd()["error"].is_null());
    // The new overlay is active and has no selection.
    d.Pick(false, false);
    // Nothing but the active pane has changed since the run that succeeded. The selection still
    // exists in the TIC pane, but the run looks at the active one.
    json refused = d.viewer.AwaitRunEnd();
    ASSERT_EQ(refused["error"]["number"], 88);
    EXPECT_EQ(refused["error"]["description"],
              "Please make a selection in the chromatogram and start the script again.");
    EXPECT_EQ(refused["live"]["hint"],
              "The active pane is overlay 1, which has no selection: click the TIC pane to "
              "make it active, then start the script again.");
    // A selection past the run's end: 33, and where the scans are.
    ASSERT_EQ(d.viewer.Post("/api/activate", {{"pane", 0}}).status, 200);
    ASSERT_EQ(d.viewer.Post("/api/select", {{"start", 500}, {"end", 600}}).status, 200);
    d.Pick(false, false);
    refused = d.viewer.AwaitRunEnd();
    ASSERT_EQ(refused["error"]["number"], 33) << refused["error"];
    // Checks just the beginning, since what follows the colon tells where this file's scans are.
    EXPECT_EQ(refused["live"]["hint"].get<std::string>().rfind(
                  "warning: the selection 500–600 min lies outside the run: ", 0),
              0u)
        << refused["live"]["hint"];
    EXPECT_EQ(refused["live"]["notes"].back(), refused["live"]["hint"]) << "the run's notes say it too";
}

// Settings that do nothing in this run are noted beside it: here the ADC overlay on a channel the demo lacks,
// typed into the channel box as the form takes it.
TEST(ViewApi, TheRunsNotesSayWhichSettingsDoNothing) {
    DemoViewer d;
    ASSERT_NO_FATAL_FAILURE(d.OpenAndSelect());
    d.Pick(true, false);
    d.AwaitDialog("ScriptPreferences");
    d.Act({{"action", "tick"}, {"control", "ADCChck"}});
    d.Act({{"action", "click"}, {"control", "SaveBtn"}, {"typed", {{"ADCCmb", "14"}}}});
    // A channel that does not exist is no error: the run completes and the note alone tells of it.
    const json workspace = d.viewer.AwaitRunEnd();
    ASSERT_TRUE(workspace["error"].is_null()) << workspace["error"];
    const json& notes = workspace["live"]["notes"];
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        "note: the ADC overlay is on for channel 14, which sample 1 does not have (it has 1): no ADC "
                        "trace is drawn"),
              notes.end())
        << notes;
}

TEST(ViewApi, ControlPickShowsThePreferencesWhoseOkValidatesSavesAndRuns) {
    DemoViewer d;
    ASSERT_NO_FATAL_FAILURE(d.OpenAndSelect());
    d.Pick(true, false);
    const json shown = d.AwaitDialog("ScriptPreferences");
    EXPECT_TRUE(shown["running"].get<bool>());
    EXPECT_FALSE(shown["dialog"].contains("defaultButton")) << "no button of the form is the default";
    // A twip is 1/1440 of an inch, so the box starts one inch from the left edge.
    EXPECT_EQ(shown["dialog"]["controls"]["startMass"]["left"], 1440) << "geometry in twips";

    // One run at a time, and a modal dialog keeps the workspace as it is.
    EXPECT_EQ(d.viewer.Post("/api/script", {{"name", "Pelmorix"}}).status, 409);
    EXPECT_EQ(d.viewer.Post("/api/select", {{"start", 1}, {"end", 2}}).status, 409);
    d.Act({{"action", "tick"}, {"control", "startMass"}}, 400);  // a text box is not ticked
    d.Act({{"action", "type"}, {"control", "nothere"}, {"value", "1"}}, 400);

    // The component validates: a bad number shows its message box and keeps the dialog open.
    d.Act({{"action", "type"}, {"control", "massTol"}, {"value", "wide"}});
    d.Act({{"action", "click"}, {"control", "SaveBtn"}});
    // The box appears some time after the click has been answered, so it has to be waited for. The
    // dialog is still there beneath it.
    const json complaint = d.viewer.AwaitWorkspace([](const json& w) { return w["messageBox"].is_object(); });
    EXPECT_EQ(complaint["dialog"]["form"], "ScriptPreferences");
    EXPECT_EQ(d.viewer.Post("/api/dialog", {{"action", "click"}, {"control", "SaveBtn"}}).status, 409)
        << "the box is answered first";
    // The box offers no Cancel button. The refused answer leaves it open, so OK still works on the
    // next line.
    EXPECT_EQ(d.viewer.Post("/api/messagebox", {{"button", "Cancel"}}).status, 400);
    ASSERT_EQ(d.viewer.Post("/api/messagebox", {{"button", "OK"}}).status, 200);

    // The click carries the text typed before it, which reaches the form first.
    d.Act({{"action", "click"}, {"control", "SaveBtn"}, {"typed", {{"massTol", "0.8"}}}});
    const json workspace = d.viewer.AwaitRunEnd();
    ASSERT_TRUE(workspace["error"].is_null()) << workspace["error"];
    ASSERT_EQ(workspace["panes"].size(), 2u);
    // One dialog although OK was clicked twice: the refused click kept the same showing open and
    // did not start another.
    EXPECT_EQ(workspace["dialogs"].size(), 1u);
    EXPECT_EQ(workspace["messageBoxes"].size(), 1u);
    // The saved tolerance is the run's: each XIC is 0.8 amu wide.
    const std::string title = workspace["panes"][1]["traces"][0]["title"];
    double from = 0, to = 0;
    ASSERT_EQ(std::sscanf(title.c_str(), "XIC %lf to %lf amu", &from, &to), 2) << title;
    // The title gives the bounds as decimal text, and their difference as doubles need not be
    // exactly 0.8, hence the tolerance.
    EXPECT_NEAR(to - from, 0.8, 1e-9) << title;
}

TEST(ViewApi, CancellingThePreferencesEndsTheRunQuietly) {
    DemoViewer d;
    ASSERT_NO_FATAL_FAILURE(d.OpenAndSelect());
    d.Pick(false, true);
    d.AwaitDialog("ScriptDescription");
    d.Act({{"action", "click"}, {"control", "Command1"}});
    d.AwaitDialog("ScriptPreferences");
    d.Act({{"action", "click"}, {"control", "theCancel"}});
    const json workspace = d.viewer.AwaitRunEnd();
    EXPECT_TRUE(workspace["error"].is_null()) << workspace["error"];
    // Neither an error nor a normal completion: this flag is what tells a run given up by the user
    // from one that finished, as both have a null error.
    EXPECT_TRUE(workspace["endedQuietly"].get<bool>());
    EXPECT_EQ(workspace["panes"].size(), 1u);
    // The run stopped before any progress was shown; both forms were opened, which the next line
    // counts.
    EXPECT_EQ(workspace["progress"].size(), 0u);
    EXPECT_EQ(workspace["dialogs"].size(), 2u);
}

TEST(ViewApi, CancelDuringTheRunIsTheUsersInterruptAndEndsItQuietly) {
    DemoViewer d;
    ASSERT_NO_FATAL_FAILURE(d.OpenAndSelect());
    // The preferences dialog holds the run while the user presses Cancel; OK then lets it go on.
    d.Pick(true, false);
    d.AwaitDialog("ScriptPreferences");
    // Unlike a selection, which gets 409 while a dialog is open, Cancel is accepted at that
    // moment. It does not close the dialog, so the click on SaveBtn is still needed for the run to
    // go on and meet the interrupt.
    const Reply cancel = d.viewer.Post("/api/cancel", json::object());
    EXPECT_EQ(cancel.status, 200) << cancel.text;
    d.Act({{"action", "click"}, {"control", "SaveBtn"}});
    const json workspace = d.viewer.AwaitRunEnd();
    EXPECT_TRUE(workspace["error"].is_null()) << workspace["error"];
    EXPECT_TRUE(workspace["endedQuietly"].get<bool>());
    EXPECT_EQ(workspace["panes"].size(), 1u) << "no overlay pane stays";
    EXPECT_EQ(workspace["progressWindow"], nullptr);

    // The interrupt was consumed: the next run completes.
    d.Pick(false, false);
    const json again = d.viewer.AwaitRunEnd();
    EXPECT_TRUE(again["error"].is_null()) << again["error"];
    EXPECT_EQ(again["panes"].size(), 2u);
}

TEST(ViewApi, CancelWhileTheProgressWindowShowsEndsTheRunQuietly) {
    const TempDir dir;
    // An hour of scans every 0.1 s: the component steps through 36,000 of them one by one, long enough to
    // interrupt on any machine (the real files here run in well under 0.1 s).
    halvorin::demo::DemoOptions options;
    options.durationMinutes = 60;
    options.cycleSeconds = 0.1;
    options.noisePeaksPerScan = 5;
    // Must come before Canonical, which throws for a file that is not there.
    halvorin::demo::WriteDemoFile((dir / "long-run.mzML").string(), options);
    const std::string file = Canonical(dir / "long-run.mzML");
    Viewer viewer({file}, dir / "store.ini");
    ASSERT_EQ(viewer.Post("/api/open", {{"file", file}}).status, 200);
    ASSERT_EQ(viewer.Post("/api/select", {{"start", 0}, {"end", 60}}).status, 200);
    ASSERT_EQ(viewer.Post("/api/script", {{"name", "Pelmorix"}}).status, 200);
    // The wait also ends when the run does, so a run that is too quick fails at the next check
    // with a clear message.
    const json progress =
        viewer.AwaitWorkspace([](const json& w) { return !w["running"] || w["progressWindow"].is_object(); });
    ASSERT_TRUE(progress["running"].get<bool>()) << "the run ended before the progress window was seen";
    EXPECT_EQ(viewer.Post("/api/cancel", json::object()).status, 200);
    const json workspace = viewer.AwaitRunEnd();
    EXPECT_TRUE(workspace["error"].is_null()) << workspace["error"];
    EXPECT_TRUE(workspace["endedQuietly"].get<bool>());
    EXPECT_EQ(workspace["panes"].size(), 1u) << "the overlay pane opened before the interrupt is closed";
    ASSERT_FALSE(workspace["progress"].empty());
    // The last progress entry must be the closing of the window, so an interrupted run does not
    // leave it showing.
    EXPECT_EQ(workspace["progress"].back()["kind"], "close");
}

TEST(ViewApi, EventStreamTellsOfWorkspaceChanges) {
    DemoViewer d;
    // Written by the listener thread and read by the test after join(), so it needs no lock.
    std::string received;
    std::thread listener([&] {
        httplib::Client client("127.0.0.1", d.viewer.Port());
        client.set_read_timeout(30, 0);
        client.Get("/api/events", d.viewer.Auth(), [&](const char* data, size_t length) {
            // The stream arrives in pieces that may split an event, so the search is over
            // everything received so far. Returning false ends the request, which otherwise stays
            // open, and lets the thread finish.
            received.append(data, length);
            return received.find("event: workspace") == std::string::npos;
        });
    });
    // The stream is open before the change (it reports what comes after it connected).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Opening the file is the change that the stream has to report; no selection is needed for it.
    ASSERT_NO_FATAL_FAILURE(d.OpenAndSelect(false));
    listener.join();
    EXPECT_NE(received.find("event: workspace\ndata: {\"version\":"), std::string::npos) << received;
}

}  // namespace
}  // namespace view_test
