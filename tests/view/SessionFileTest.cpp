// `halvorin view --session FILE`: a session file is checked whole before the viewer starts, refused with
// where and why, and a sound one is offered to the page with its files as the catalog names them.
#include <gtest/gtest.h>

#include "../cli/Program.h"
#include "Viewer.h"

namespace view_test {
namespace {

using cli_test::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

// Each case writes one faulty text to the session file and runs the program to its end with the
// demo as the only file given. A refusal must show three things: exit code 1, nothing on standard
// output, and a message that names the session file, the place in it and the reason.
TEST(ViewSessionFile, RefusesABadSessionSayingWhereAndWhy) {
    TempDir dir;
    const std::string demo = fs::canonical(cli_test::DemoFile()).string();
    const fs::path outside = dir / "other.mzML";
    // The file exists but is not passed to the viewer, so its case is refused for being outside
    // the catalog and not for being absent.
    cli_test::WriteFile(outside, "");
    // A whole pane object. The backwards zoom case drops its last brace with substr to add a
    // further key, then closes pane, list and session itself.
    const std::string source = R"({"source": {"file": ")" + demo + R"(", "sample": 1, "experiment": 1}})";
    // `says` follows the file name in the message. Places count from 0: the unknown axis sits
    // behind a sound pane, so it must be reported as panes[1].
    const struct {
        const char* name;
        std::string text;
        std::string says;
    } cases[] = {
        {"not JSON", "{\"session\": 1,", "not JSON at byte"},
        {"no version", R"({"panes": []})", "the session: 'session' is missing"},
        {"a later version", R"({"session": 2, "panes": []})", "session: is version 2; this viewer reads version 1"},
        {"panes not a list", R"({"session": 1, "panes": {}})", "panes: must be a list of panes"},
        {"a file outside the catalog",
         R"({"session": 1, "panes": [{"source": {"file": ")" + outside.string() +
             R"(", "sample": 1, "experiment": 1}}]})",
         "panes[0].source.file: '" + outside.string() + "' is not among the files given to the viewer"},
        {"a zoom backwards",
         R"({"session": 1, "panes": [)" + source.substr(0, source.size() - 1) + R"(, "zoom": [5, 4]}]})",
         "panes[0].zoom: must be null or [start, end] in minutes, start before end"},
        {"a sample of 0",
         R"({"session": 1, "panes": [{"source": {"file": ")" + demo + R"(", "sample": 0, "experiment": 1}}]})",
         "panes[0].source.sample: must be a whole number from 1"},
        {"an unknown axis",
         R"({"session": 1, "panes": [)" + source +
             R"(, {"xic": {"chromatogram": "xic", "masses": "195.09", "files": [")" + demo +
             R"("]}, "axis": "square"}]})",
         "panes[1].axis: must be linear, log or normalised"},
        {"neither kind", R"({"session": 1, "panes": [{"zoom": null}]})",
         "panes[0]: must hold one of 'source' and 'xic'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "session.json";
        cli_test::WriteFile(file, c.text);
        const auto result =
            cli_test::RunHalvorin({"view", "--no-browser", "--session", file.string(), demo}, dir / "store.ini");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");  // refused before it serves
        EXPECT_NE(result.err.find("halvorin view: --session " + file.string() + ": " + c.says), std::string::npos)
            << result.err;
    }
    // No none.json was written, so this is the failure to read the file, apart from the faults in
    // its content above.
    const auto missing = cli_test::RunHalvorin(
        {"view", "--no-browser", "--session", (dir / "none.json").string(), demo}, dir / "store.ini");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("none.json: cannot be read"), std::string::npos) << missing.err;
}

// The session names its file through a symbolic link, and the viewer is given both the link and
// its target. The page must get the target's canonical path, with the zoom as it was written.
TEST(ViewSessionFile, OffersASoundSessionToThePageWithCanonicalPaths) {
    TempDir dir;
    const std::string demo = fs::canonical(cli_test::DemoFile()).string();
    const fs::path link = dir / "linked.mzML";
    fs::create_symlink(demo, link);
    const fs::path file = dir / "session.json";
    cli_test::WriteFile(file, R"({"session": 1, "panes": [{"xic": {"chromatogram": "xic", "masses": "195.0877",
        "tolerance": 20, "unit": "ppm", "files": [")" +
                                  link.string() + R"("]}, "zoom": [4, 5]}]})");
    Viewer viewer({demo, link.string()}, dir / "store.ini", {"--session", file.string()});
    const Reply offered = viewer.Get("/api/session", viewer.Auth());
    // Asserted, because the lines below index into the body.
    ASSERT_EQ(offered.status, 200) << offered.text;
    EXPECT_EQ(offered.body["session"]["panes"][0]["xic"]["files"], json::array({demo}));
    EXPECT_EQ(offered.body["session"]["panes"][0]["zoom"], json::array({4, 5}));

    // The first viewer is still running, so this one gets its own store. Without --session the
    // answer still has the key, holding null.
    Viewer plain({demo}, dir / "store2.ini");
    EXPECT_EQ(plain.Get("/api/session", plain.Auth()).body, json({{"session", nullptr}}));
}

}  // namespace
}  // namespace view_test
