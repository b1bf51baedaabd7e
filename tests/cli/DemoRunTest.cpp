// The program on its own demo run: the main job, its outputs, and the start-up dialogs.
#include <gtest/gtest.h>

#include <cmath>

#include "Program.h"
#include "RunChecks.h"

namespace cli_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The five compounds eluting in 4.0-5.0 min, as halvorin/demo/DemoGenerator.h places them.
constexpr double kDemoCompoundMz[] = {195.0877, 304.1543, 415.2115, 524.2648, 609.2807};

// The masses of the labelled traces must be exactly the compounds': background ions stay below 5%.
void ExpectLabelledCompounds(const json& overlay, double lowestMz) {
    // Takes the masses from the label texts and compares them with the compounds at or above the
    // lowest mass. With a lowest mass of 300, 195.0877 drops out and four remain.
    std::vector<double> labelled;
    for (const json& label : overlay["labels"]) labelled.push_back(std::stod(label["text"].get<std::string>()));
    std::vector<double> expected;
    for (double mz : kDemoCompoundMz)
        if (mz >= lowestMz) expected.push_back(mz);
    // Equal counts mean that an extra label fails as surely as an absent one. The check is fatal
    // because the loop below indexes both lists with the same counter.
    ASSERT_EQ(labelled.size(), expected.size()) << overlay["labels"].dump();
    // The compound table is ascending already; the labels may come in another order, so they are
    // sorted to pair them up.
    std::sort(labelled.begin(), labelled.end());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(labelled[i], expected[i], 0.3);
}

// Gives the program a user store and lets the demo run beside it, to show that the demo keeps to
// the store in its output folder.
TEST(DemoCommand, WritesTheLabelledOverlayWithTheAnalogTraceInItsOwnStore) {
    const TempDir dir;
    const ProgramResult r = RunHalvorin({"demo", "--out", (dir / "out").string()}, dir / "user-store.ini");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("The picture is " + (dir / "out" / "workspace.png").string()), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "user-store.ini")) << "the demo touched the user's store";

    const json result = ReadJson(dir / "out" / "result.json");
    OverlaySummary summary;
    // A fatal failure inside a helper returns from the helper alone. The wrapper ends the test
    // too, so that nothing below works with a summary that was not filled.
    ASSERT_NO_FATAL_FAILURE(CheckOverlay(result, {4.0, 5.0, 0.5, true}, summary));
    // Pane 0 is the chromatogram the run started from and pane 1 the overlay it made. A lowest
    // mass of 0 keeps all five compounds.
    ExpectLabelledCompounds(result["panes"][1], 0);
    CheckProgress(result);
    CheckPng(dir / "out" / "workspace.png", 1600, 1000);
    CheckSvg(dir / "out" / "workspace.svg");
    CheckCsv(dir / "out" / "traces.csv", result["panes"][1], result["peaks"]);
}

// The demo turns the overlay on through the component's settings object, as any client would: what was saved
// in the demo's store before stays in force.
TEST(DemoCommand, KeepsTheOtherSettingsSavedInItsStore) {
    const TempDir dir;
    // The store is prepared at the place where the demo looks for it, inside the output folder.
    // UseADC starts as False so that a True afterwards can come from the demo alone.
    ASSERT_NO_FATAL_FAILURE(SetPrefs(dir / "out" / "demo-store.ini", {{"massTol", "0.75"}, {"UseADC", "False"}}));
    const ProgramResult r = RunHalvorin({"demo", "--quiet", "--out", (dir / "out").string()}, dir / "user-store.ini");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json settings = ReadJson(dir / "out" / "result.json")["settings"];
    // 0.75 differs from the default of 0.5, so it can only stem from the store written above.
    EXPECT_EQ(settings["massTol"], 0.75) << settings.dump();
    EXPECT_EQ(settings["UseADC"], true) << settings.dump();
}

TEST(RunOnDemo, DefaultSettingsOverlayAndLabelTheCompounds) {
    const TempDir dir;
    const ProgramResult r = RunHalvorin(
        {"run", DemoFile().string(), "--select", "4.0:5.0", "--out", (dir / "out").string()}, dir / "store.ini");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Standard error stays empty even though this run has to register the component in a new store
    // first.
    EXPECT_EQ(r.err, "");

    const json result = ReadJson(dir / "out" / "result.json");
    EXPECT_EQ(result["file"], DemoFile().string());
    EXPECT_FALSE(result["endedQuietly"].get<bool>());
    EXPECT_TRUE(result["dialogs"].empty());
    EXPECT_TRUE(result["messageBoxes"].empty());
    OverlaySummary summary;
    ASSERT_NO_FATAL_FAILURE(CheckOverlay(result, {4.0, 5.0}, summary));
    // Strictly more traces than labels: without a trace that stays unlabelled, the test would not
    // show that the labelling makes a choice.
    EXPECT_GT(summary.centreMasses.size(), summary.labelled) << "the background ion's trace should stay unlabelled";
    ExpectLabelledCompounds(result["panes"][1], 0);
    CheckProgress(result);
    CheckPng(dir / "out" / "workspace.png", 1600, 1000);
    CheckSvg(dir / "out" / "workspace.svg");
    CheckCsv(dir / "out" / "traces.csv", result["panes"][1], result["peaks"]);
}

// The second range, 6 to 7 minutes, lies outside the time in which the five compounds elute, so
// using it or joining it to the first would show in the overlay's range or labels.
TEST(RunOnDemo, OnlyTheFirstOfSeveralSelectionsIsUsed) {
    const TempDir dir;
    const ProgramResult r = RunHalvorin({"run", DemoFile().string(), "--select", "4.0:5.0", "--select", "6:7", "--out",
                                         dir.Path().string(), "--format", "json"},
                                        dir / "store.ini");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json result = ReadJson(dir / "result.json");
    EXPECT_EQ(result["panes"][0]["traces"].size(), 1u);
    OverlaySummary summary;
    ASSERT_NO_FATAL_FAILURE(CheckOverlay(result, {4.0, 5.0}, summary));
    ExpectLabelledCompounds(result["panes"][1], 0);
}

// Compares the files found in the output folder and the text on standard output with what the
// options ask for. The csv format stands for two files, traces.csv and peaks.csv.
TEST(RunOnDemo, FormatAndQuietChooseWhatIsWrittenAndSaid) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> files;  // in the order they are written
        bool saysWritten;
    };
    const Case cases[] = {
        {{}, {"result.json", "traces.csv", "peaks.csv", "workspace.png", "workspace.svg"}, true},
        {{"--quiet"}, {"result.json", "traces.csv", "peaks.csv", "workspace.png", "workspace.svg"}, false},
        {{"--format", "json,svg"}, {"result.json", "workspace.svg"}, true},
        {{"--format", "csv", "--quiet"}, {"traces.csv", "peaks.csv"}, false},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        // The output folder is the one that holds the store, which is why the store and its lock
        // file are left out of the listing below.
        std::vector<std::string> args{"run", DemoFile().string(), "--select", "4:5", "--out", dir.Path().string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Registered beforehand, so that the first run's registration notice does not count as output.
        ASSERT_EQ(RunHalvorin({"register"}, dir / "store.ini").exitCode, 0);
        const ProgramResult r = RunHalvorin(args, dir / "store.ini");
        const std::string label = ::testing::PrintToString(c.options);
        ASSERT_EQ(r.exitCode, 0) << label << r.err;
        std::vector<std::string> present;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            if (entry.path().filename() != "store.ini" && entry.path().filename() != "store.ini.lock")
                present.push_back(entry.path().filename().string());
        std::sort(present.begin(), present.end());
        // Sorted as a copy, because the order in c.files is needed once more: the "wrote" lines
        // below must come in the order of writing, while a folder listing has no fixed order.
        std::vector<std::string> wanted = c.files;
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(present, wanted) << label;
        std::string said;
        for (const std::string& f : c.files) said += "wrote " + (dir / f).string() + "\n";
        // Compared as a whole, so with --quiet nothing at all may be printed.
        EXPECT_EQ(r.out, c.saysWritten ? said : "") << label;
    }
}

// --ctrl and --shift hold the modifier keys for the menu pick; the UI script plays the user.
TEST(RunOnDemo, StartUpDialogsDecideTheRunsSettings) {
    // The forms are listed in the order they open. "runs" tells whether the run goes on after the
    // dialogs, and lowestMz is the smallest mass the overlay may then hold.
    struct Case {
        const char* name;
        const char* modifier;
        const char* script;
        std::vector<std::string> forms;
        bool runs;
        double lowestMz;
    };
    // Cancel ends the run, whereas closing the window by its frame lets it go on with the stored
    // settings. With --shift the description opens first, and Command1 leads on to the
    // preferences.
    const Case cases[] = {
        {"ok with a new start mass", "--ctrl", "type startMass 300\nclick SaveBtn\n", {"ScriptPreferences"}, true, 300},
        {"cancel", "--ctrl", "click theCancel\n", {"ScriptPreferences"}, false, 0},
        {"frame closed", "--ctrl", "close\n", {"ScriptPreferences"}, true, 0},
        {"shift: description, then ok",
         "--shift",
         "click Command1\nclick SaveBtn\n",
         {"ScriptDescription", "ScriptPreferences"},
         true,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        WriteFile(dir / "ui.txt", c.script);
        const ProgramResult r = RunHalvorin({"run", DemoFile().string(), "--select", "4:5", c.modifier, "--ui",
                                             "script:" + (dir / "ui.txt").string(), "--out", (dir / "out").string()},
                                            dir / "store.ini");
        // A run the user cancelled ends with 0 as well; it is told apart by endedQuietly in the
        // result.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const json result = ReadJson(dir / "out" / "result.json");
        ASSERT_EQ(result["dialogs"].size(), c.forms.size()) << result["dialogs"].dump();
        // The preferences form comes last in each case, at index 0 after --ctrl and 1 after
        // --shift, which is why it is picked below by the number of forms.
        for (size_t i = 0; i < c.forms.size(); ++i) EXPECT_EQ(result["dialogs"][i]["form"], c.forms[i]);

        // The preferences form as it opened: the stored defaults, not what the script typed.
        const json& prefs = result["dialogs"][c.forms.size() - 1];
        EXPECT_EQ(prefs["caption"], "Pelmorix");
        const json& controls = prefs["controls"];
        // Holds in the first case too, where the script types 300 into this field: the controls
        // were recorded before the typing.
        EXPECT_EQ(controls["startMass"]["text"], "100");
        EXPECT_EQ(controls["stopMass"]["text"], "1000");
        EXPECT_EQ(controls["massTol"]["text"], "0.5");
        EXPECT_EQ(controls["minThres"]["text"], "10");
        EXPECT_EQ(controls["ADCCmb"]["text"], "1");
        EXPECT_EQ(controls["ADCChck"]["checked"], false);

        if (!c.runs) {
            EXPECT_TRUE(result["endedQuietly"].get<bool>());
            EXPECT_TRUE(result["error"].is_null());
            // One pane means that no overlay was opened before the cancel.
            EXPECT_EQ(result["panes"].size(), 1u);
            EXPECT_TRUE(result["progress"].empty()) << "a cancelled run showed its progress window";
            EXPECT_FALSE(fs::exists(dir / "out" / "traces.csv"));
            EXPECT_NE(r.out.find("The run ended without a result"), std::string::npos) << r.out;
            continue;
        }
        OverlaySummary summary;
        ASSERT_NO_FATAL_FAILURE(CheckOverlay(result, {4.0, 5.0}, summary));
        EXPECT_GE(summary.centreMasses.front(), c.lowestMz);
        ExpectLabelledCompounds(result["panes"][1], c.lowestMz);
        // Just the first case changes a setting, so the others have nothing to find again in the
        // store.
        if (c.lowestMz == 0) continue;
        // What OK saved is what the next plain run works with.
        const ProgramResult again = RunHalvorin(
            {"run", DemoFile().string(), "--select", "4:5", "--out", (dir / "again").string(), "--format", "json"},
            dir / "store.ini");
        // This run has neither a modifier nor a UI script, so no dialog can supply the 300; it has
        // to come from the store the first run wrote.
        ASSERT_EQ(again.exitCode, 0) << again.err;
        const json next = ReadJson(dir / "again" / "result.json");
        ASSERT_NO_FATAL_FAILURE(CheckOverlay(next, {4.0, 5.0}, summary));
        EXPECT_GE(summary.centreMasses.front(), c.lowestMz);
    }
}

}  // namespace
}  // namespace cli_test
