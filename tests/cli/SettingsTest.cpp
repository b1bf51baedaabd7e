// `run --set`: the component's settings for one run through its public settings object, on a private copy of
// the user's store, and the settings in force recorded in result.json.
#include <gtest/gtest.h>

#include <regex>

#include "Program.h"
#include "RunChecks.h"

namespace cli_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The settings before the file: each --set takes one NAME=VALUE, never the FILE after it.
std::vector<std::string> RunArgs(const fs::path& out, std::vector<std::string> settings) {
    std::vector<std::string> args{"run"};
    for (const std::string& s : settings) args.insert(args.end(), {"--set", s});
    args.insert(args.end(), {DemoFile().string(), "--select", "4:5", "--out", out.string(), "--quiet"});
    return args;
}

TEST(RunSet, AValueTheComponentRefusesIsItsErrorAndNothingRuns) {
    const TempDir dir;
    ASSERT_EQ(RunHalvorin({"register"}, dir / "store.ini").exitCode, 0);
    struct Case {
        std::vector<std::string> settings;
        int exitCode;
        std::string err;  // the whole of standard error, or a part of it after "~"
    };
    const Case cases[] = {
        {{"massTol=0.3", "BPCThreshold=0.5"}, 2, "error 34: The intensity threshold must be set to 1 count or more.\n"},
        {{"massTol=abc"}, 1, "~'abc' is not a number"},
        {{"UseADC=maybe"}, 1, "~'maybe' is not True or False"},
        {{"NoSuchSetting=1"}, 2, "~error "},
        {{"massTol"}, 1, "~is not NAME=VALUE"},
    };
    const std::string before = ReadFile(dir / "store.ini");
    for (const Case& c : cases) {
        const ProgramResult r = RunHalvorin(RunArgs(dir / "out", c.settings), dir / "store.ini");
        const std::string label = ::testing::PrintToString(c.settings);
        EXPECT_EQ(r.exitCode, c.exitCode) << label << r.err;
        if (c.err.starts_with("~"))
            EXPECT_NE(r.err.find(c.err.substr(1)), std::string::npos) << label << ": " << r.err;
        else
            EXPECT_EQ(r.err, c.err) << label;
        EXPECT_FALSE(fs::exists(dir / "out")) << label << ": no run, so no outputs";
    }
    EXPECT_EQ(ReadFile(dir / "store.ini"), before);
}

TEST(RunSet, TheRunUsesTheValuesAndTheUsersStoreStaysAsItWas) {
    const TempDir dir;
    ASSERT_NO_FATAL_FAILURE(SetPrefs(dir / "store.ini", {{"massTol", "0.7"}, {"MaxMass", "900"}}));
    const std::string before = ReadFile(dir / "store.ini");

    const ProgramResult r =
        RunHalvorin(RunArgs(dir / "out", {"massTol=0.3", "MinMass=150", "UseADC=True", "ADCChannel=1", "massTol=0.25"}),
                    dir / "store.ini");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "store.ini"), before) << "the user's store changed";

    const json result = ReadJson(dir / "out" / "result.json");
    // The later of two values for one name wins; the rest is the user's.
    EXPECT_EQ(result["settings"], json::parse(R"({"massTol": 0.25, "MinMass": 150, "MaxMass": 900,
                                                 "BPCThreshold": 10, "UseADC": true, "ADCChannel": 1})"));
    OverlaySummary summary;
    ASSERT_NO_FATAL_FAILURE(CheckOverlay(result, {4.0, 5.0, 0.25, true}, summary));
    for (double mass : summary.centreMasses) EXPECT_GE(mass, 150 - 0.005);

    const std::regex version(R"(\d+\.\d+\.\d+\.\d+)");
    EXPECT_TRUE(std::regex_match(result["version"]["program"].get<std::string>(), version)) << result["version"];
    EXPECT_TRUE(std::regex_match(result["version"]["component"].get<std::string>(), version)) << result["version"];

    // Without --set the run records the user's own values.
    ASSERT_EQ(RunHalvorin(RunArgs(dir / "plain", {}), dir / "store.ini").exitCode, 0);
    const json plain = ReadJson(dir / "plain" / "result.json");
    EXPECT_EQ(plain["settings"]["massTol"], 0.7);
    EXPECT_EQ(plain["settings"]["UseADC"], false);
}

}  // namespace
}  // namespace cli_test
