// What a run and the other commands write, and what they say when they cannot write it.
#include <gtest/gtest.h>

#include <chrono>

#include "Program.h"
#include "RunChecks.h"

namespace cli_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A full disk or a closed pipe: the command fails and says so, rather than exit 0 with nothing written.
TEST(StandardOutput, AWriteThatFailsIsAnErrorOfEveryCommand) {
    const TempDir dir;
    WriteFile(dir / "commands.txt", "canunload\n");
    const std::vector<std::vector<std::string>> commands = {
        {"info", DemoFile().string()},
        {"info", DemoFile().string(), "--json"},
        {"typelib"},
        {"automate", (dir / "commands.txt").string()},
        {"register"},
        {"--help"},
        {"run", "--help"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProgramResult r = RunHalvorin(args, dir / "store.ini", "/dev/full");
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find("halvorin: cannot write to standard output"), std::string::npos) << r.err;
    }
}

TEST(RunOutputFolder, AnExistingFileAsTheFolderFailsBeforeTheRun) {
    const TempDir dir;
    WriteFile(dir / "taken", "a user's file");
    for (const fs::path& out : {dir / "taken", dir / "taken" / "below"}) {
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r =
            RunHalvorin({"run", DemoFile().string(), "--select", "2:28", "--out", out.string()}, dir / "store.ini");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find((dir / "taken").string() + " exists and is not a folder"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "nothing was registered or run";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
    EXPECT_EQ(ReadFile(dir / "taken"), "a user's file");
    EXPECT_FALSE(fs::exists(dir / "store.ini")) << "the component was not even registered";
}

TEST(RunFormats, BlanksAroundTheCommasAreNoPartOfTheNames) {
    const TempDir dir;
    const ProgramResult r = RunHalvorin({"run", DemoFile().string(), "--select", "4:5", "--out", (dir / "out").string(),
                                         "--format", " png , json", "--quiet"},
                                        dir / "store.ini");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "result.json"));
    EXPECT_TRUE(fs::exists(dir / "out" / "workspace.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / "workspace.svg"));
    const ProgramResult bad = RunHalvorin(
        {"run", DemoFile().string(), "--select", "4:5", "--out", (dir / "out").string(), "--format", "png, jpeg"},
        dir / "store.ini");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("unknown format 'jpeg'"), std::string::npos) << bad.err;
}

// A file name and a run id that are not UTF-8 (a byte of another encoding, a character reference to a lone
// surrogate): every output is still written, and the record is valid JSON with U+FFFD in their place.
TEST(RunText, TextThatIsNotUtf8StillGivesEveryOutput) {
    const TempDir dir;
    std::string mzml = ReadFile(DemoFile());
    const std::string id = "<run id=\"Demo\"";
    ASSERT_NE(mzml.find(id), std::string::npos);
    mzml.replace(mzml.find(id), id.size(), "<run id=\"bad&#xD800;\xff\"");
    const fs::path file = dir / "bad\xff.mzML";
    WriteFile(file, mzml);
    const ProgramResult r = RunHalvorin(
        {"run", file.string(), "--select", "4:5", "--out", (dir / "out").string(), "--quiet"}, dir / "store.ini");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json result = ReadJson(dir / "out" / "result.json");
    EXPECT_EQ(result["file"], (dir / "bad\xef\xbf\xbd.mzML").string());
    const std::string title = result["panes"][1]["traces"][0]["title"];
    // The reader may already have replaced the reference to a surrogate; every byte that is not UTF-8 is.
    EXPECT_NE(title.find("(bad\xef\xbf\xbd"), std::string::npos) << title;
    EXPECT_NE(title.find(") of bad\xef\xbf\xbd.mzML"), std::string::npos) << title;
    EXPECT_EQ(title.find('\xff'), std::string::npos) << title;
    EXPECT_EQ(result["outputs"]["notWritten"], json::array());
    CheckPng(dir / "out" / "workspace.png", 1600, 1000);
    CheckSvg(dir / "out" / "workspace.svg");
    EXPECT_TRUE(fs::exists(dir / "out" / "traces.csv"));

    const ProgramResult info = RunHalvorin({"info", file.string(), "--json"}, dir / "store.ini");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(json::parse(info.out)["samples"][0]["name"].get<std::string>().find('\xff'), std::string::npos);
}

}  // namespace
}  // namespace cli_test
