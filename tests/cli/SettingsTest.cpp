// `run --set`: the component's settings for one run through its public settings object, on a private copy of
// the user's store, and the settings in force recorded in result.json.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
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
        // The text goes to the component, whose conversion and checks answer as to any dispatch client.
        {{"massTol=abc"}, 2, "error 13: Type mismatch\n"},
        {{"UseADC=maybe"}, 2, "error 13: Type mismatch\n"},
        {{"ADCChannel=40000"}, 2, "error 6: Overflow\n"},
        {{"ADCChannel=16.6"}, 2, "error 55: The valid ADC channel number is a number from 1 to 16.\n"},
        {{"MinMass=1e999"}, 2, "error 6: Overflow\n"},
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

// Runs `halvorin ARGS…` as RunHalvorin does, but under a German locale compiled for the test into `dir`
// (the machine may have none installed); nothing when the locale cannot be built here.
std::optional<ProgramResult> RunUnderGerman(const TempDir& dir, const std::vector<std::string>& args) {
    const fs::path locales = dir / "locales";
    if (!fs::exists(locales / "de_DE.UTF-8")) {
        fs::create_directories(locales);
        const ProgramResult built =
            RunProgram(FindOnPath("localedef"), {"-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()},
                       dir / "store.ini");
        if (built.exitCode != 0) return std::nullopt;
    }
    // glibc keeps the LOCPATH list newlocale builds for good, which a sanitizer build's leak check would
    // report as the program's leak.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> all{"LOCPATH=" + locales.string(), "LC_ALL=de_DE.UTF-8",
                                 "ASAN_OPTIONS=" + std::string(asan ? std::string(asan) + ":" : "") + "detect_leaks=0",
                                 std::string(PELMORIX_BIN_DIR) + "/halvorin"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", all, dir / "store.ini");
}

// Under a comma decimal separator a number written on the command line or in an automation command is a
// literal, as in C; a text that is no literal is the component's to convert, by the user's regional rules.
TEST(RunSet, NumbersAreLiteralsInEveryLocaleAndOtherTextIsTheComponents) {
    const TempDir dir;
    if (FindOnPath("localedef").empty() || !RunUnderGerman(dir, {"--version"})) GTEST_SKIP() << "no de_DE locale";
    ASSERT_EQ(RunHalvorin({"register"}, dir / "store.ini").exitCode, 0);
    struct Case {
        const char* name;
        const char* set;     // the VALUE of --set NAME=VALUE
        json recorded;       // in result.json
        const char* put;     // the VALUE of `put p NAME VALUE`
        const char* answer;  // of `get p NAME`, in the user's format
    };
    // Under a comma separator the period groups digits in a text, for the component as for every program of
    // the user: "1.250" as a text is 1250, as a literal 1.25.
    const Case cases[] = {
        {"massTol", "0.25", 0.25, "0.25", "0,25"},       {"massTol", "0,25", 0.25, "\"0,25\"", "0,25"},
        {"massTol", "1.250", 1.25, "\"1.250\"", "1250"}, {"massTol", "1.250,5", 1250.5, "1.25", "1,25"},
        {"massTol", "-0.5", -0.5, "-0.5", "-0,5"},       {"ADCChannel", "2.5", 2, "2.5", "2"},
        {"ADCChannel", "3,5", 4, "\"3,5\"", "4"},        {"UseADC", "True", true, "True", "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.set + " / " + c.put);
        const fs::path out = dir / "out";
        const std::optional<ProgramResult> run = RunUnderGerman(dir, RunArgs(out, {std::string(c.name) + "=" + c.set}));
        ASSERT_TRUE(run);
        ASSERT_EQ(run->exitCode, 0) << run->err;
        EXPECT_EQ(ReadJson(out / "result.json")["settings"][c.name], c.recorded);

        const fs::path script = dir / "script.txt";
        WriteFile(script, std::string("new p Pelmorix.MScriptPrefs\nput p ") + c.name + " " + c.put + "\nget p " +
                              c.name + "\n");
        const std::optional<ProgramResult> automated = RunUnderGerman(dir, {"automate", script.string()});
        ASSERT_TRUE(automated);
        EXPECT_EQ(automated->out, std::string("ok\nok\n") + c.answer + "\n") << automated->err;
    }
}

// A tolerance of 0 or below is the component's to take; the host says on standard error what such a run
// finds, and only then.
TEST(RunSet, ARunWithAToleranceOfZeroOrBelowIsNoted) {
    const TempDir dir;
    ASSERT_EQ(RunHalvorin({"register"}, dir / "store.ini").exitCode, 0);
    const std::pair<const char*, bool> cases[] = {{"massTol=0", true}, {"massTol=-0.5", true}, {"massTol=0.5", false}};
    for (const auto& [setting, noted] : cases) {
        SCOPED_TRACE(setting);
        const ProgramResult r = RunHalvorin(RunArgs(dir / "out", {setting}), dir / "store.ini");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("with a tolerance of 0 or below every XIC window is empty") != std::string::npos, noted)
            << r.err;
    }
}

}  // namespace
}  // namespace cli_test
