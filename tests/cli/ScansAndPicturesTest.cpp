// Which scans `run` shows by default and on request, what it says before a run that cannot find anything, and
// where the picture puts the labels of a real run.
#include <gtest/gtest.h>

#include "Program.h"
#include "RunChecks.h"
#include "halvorin/render/Renderer.h"

namespace cli_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// `options` is what is added to a plain run; `experiment` and `kind` are what the record must then
// show.
struct Choice {
    const char* name;
    const char* file;
    const char* selection;
    std::vector<std::string> options;
    int experiment;
    const char* kind;
    bool note;  // standard error says something about the choice
};

// Runs each choice with a store and folder of its own, then runs the DDA file once more without
// options to check that the masses, and not just the experiment number, are those of the MS1
// scans.
TEST(ScanChoice, DefaultsToTheFirstMs1ExperimentAndChoosesByKind) {
    const fs::path data = SharedData();
    if (data.empty()) GTEST_SKIP() << "the shared data folder " << PELMORIX_SHARED_DATA << " is absent";
    const Choice cases[] = {
        // A DDA file whose first scan is MS2: experiment 1 is MS2.
        {"DDA default", "DOM_b.mzXML", "8.462:8.64", {}, 2, "MS1 +", false},
        {"DDA fragment scans", "DOM_b.mzXML", "8.462:8.64", {"--ms-level", "2"}, 1, "MS2 +", true},
        {"DDA by number", "DOM_b.mzXML", "8.462:8.64", {"--experiment", "1"}, 1, "MS2 +", true},
        {"polarity switching default", "pol_switch_a.mzML", "3.849:4.212", {}, 1, "MS1 +", false},
        {"polarity switching negative", "pol_switch_a.mzML", "3.849:4.212", {"--polarity", "-"}, 2, "MS1 -", false},
    };
    for (const Choice& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        // Done ahead of the run, whose standard error is searched below.
        ASSERT_EQ(RunHalvorin({"register"}, dir / "store.ini").exitCode, 0);
        std::vector<std::string> args{"run",   (data / c.file).string(), "--select", c.selection,
                                      "--out", (dir / "out").string(),   "--quiet",  "--format",
                                      "json"};
        // Added after the common arguments, so an empty list leaves the plain command that tests
        // the default.
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult r = RunHalvorin(args, dir / "store.ini");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const json result = ReadJson(dir / "out" / "result.json");
        EXPECT_EQ(result["experiment"], c.experiment);
        EXPECT_EQ(result["experimentName"], c.kind);
        // Notes are for the user's eyes only; an unreadable index note of the reader is not one of ours.
        EXPECT_EQ(r.err.find("experiment " + std::to_string(c.experiment)) != std::string::npos, c.note) << r.err;
    }

    // Without options the DDA file gives the MS1 reference masses, not those of the fragment scans.
    const TempDir dir;
    const ProgramResult r = RunHalvorin({"run", (data / "DOM_b.mzXML").string(), "--select", "8.462:8.64", "--out",
                                         (dir / "out").string(), "--quiet", "--format", "json"},
                                        dir / "store.ini");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    OverlaySummary summary;
    // The values are the selection's ends, the mass tolerance and no analog trace; the ends must
    // equal those in the command.
    ASSERT_NO_FATAL_FAILURE(CheckOverlay(ReadJson(dir / "out" / "result.json"), {8.462, 8.64, 0.5, false}, summary));
    const std::vector<double> masses{305.1747, 322.2013, 343.2955};
    ASSERT_EQ(summary.centreMasses.size(), masses.size());
    for (size_t i = 0; i < masses.size(); ++i) EXPECT_NEAR(summary.centreMasses[i], masses[i], 0.0051);
}

// Four refusals: an MS level and a polarity that the demo file lacks, a number below the first
// experiment, which is 1, and a number given together with a kind.
TEST(ScanChoice, RefusesAKindTheSampleDoesNotHave) {
    const TempDir dir;
    // The first entry spells out its type because the loop's list type is deduced from it; the
    // bare braces after it have none of their own.
    for (std::vector<std::string> options : {std::vector<std::string>{"--ms-level", "3"},
                                             {"--polarity", "-"},
                                             {"--experiment", "0"},
                                             {"--experiment", "1", "--ms-level", "1"}}) {
        std::vector<std::string> args{"run", DemoFile().string(), "--select", "4:5", "--out", (dir / "out").string()};
        args.insert(args.end(), options.begin(), options.end());
        const ProgramResult r = RunHalvorin(args, dir / "store.ini");
        EXPECT_EQ(r.exitCode, 1) << options[0] << "\n" << r.err;
        // The folder is shared by the four runs, so a record written by one would also fail those
        // after it.
        EXPECT_FALSE(fs::exists(dir / "out" / "result.json")) << options[0];
    }
}

// Needs no shared data, only the demo file. A run outside the scans must warn and then fail; one
// inside must do neither.
TEST(ScanChoice, WarnsBeforeTheRunOfASelectionOutsideTheScans) {
    const TempDir dir;
    // The demo run spans 0 to 10 minutes.
    const ProgramResult r = RunHalvorin(
        {"run", DemoFile().string(), "--select", "12:13", "--out", dir.Path().string(), "--quiet"}, dir / "store.ini");
    // A run that was started and failed gives 2, while the options refused in the test above give
    // 1.
    EXPECT_EQ(r.exitCode, 2);
    // Splits standard error at the failure, so the searches below prove that the warning came
    // before it and not merely somewhere in the output.
    const size_t error = r.err.find("error 33");
    ASSERT_NE(error, std::string::npos) << r.err;
    const std::string before = r.err.substr(0, error);
    // The selection is entered with a colon but reported with an en dash, as 12–13.
    EXPECT_NE(before.find("12\u201313"), std::string::npos) << "the selection as given: " << r.err;
    EXPECT_NE(before.find("9.99"), std::string::npos) << "the run's range: " << r.err;

    const ProgramResult inside = RunHalvorin(
        {"run", DemoFile().string(), "--select", "4:5", "--out", dir.Path().string(), "--quiet"}, dir / "store.ini");
    EXPECT_EQ(inside.exitCode, 0);
    EXPECT_EQ(inside.err, "");
}

// The JSON counts channels from 0 and the text from 1, so index 0 there and "Channel 1" here are
// the same channel.
TEST(ScanChoice, InfoMarksTheDefaultAndCountsChannelsAsTheDialogDoes) {
    const fs::path data = SharedData();
    if (data.empty()) GTEST_SKIP() << "the shared data folder " << PELMORIX_SHARED_DATA << " is absent";
    const TempDir dir;
    const fs::path uv = data / "TOFsulfasMS4GHzDualMode+DADSpectra+UVSignal272-NoProfile.mzML";
    // This variable hides the `json` alias for the rest of the test, which is why the type is
    // written out in full below.
    const ProgramResult json = RunHalvorin({"info", uv.string(), "--json"}, dir / "store.ini");
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json channel = nlohmann::json::parse(json.out)["samples"][0]["channels"][0];
    EXPECT_EQ(channel["index"], 0);
    EXPECT_EQ(channel["unit"], "absorbance unit");
    const ProgramResult text = RunHalvorin({"info", uv.string()}, dir / "store.ini");
    EXPECT_NE(text.out.find("Channel 1: DAD1"), std::string::npos) << text.out;

    const ProgramResult dda = RunHalvorin({"info", (data / "DOM_b.mzXML").string()}, dir / "store.ini");
    const size_t second = dda.out.find("Experiment 2: MS1");
    ASSERT_NE(second, std::string::npos) << dda.out;
    // Finds the first mark in the text. Had experiment 1 been marked, the mark would stand before
    // the line of experiment 2 and the comparison below would fail.
    const size_t mark = dda.out.find("(run's default)");
    ASSERT_NE(mark, std::string::npos) << dda.out;
    EXPECT_GT(mark, second) << "the MS1 experiment is the default: " << dda.out;
}

// The picture of a run, rebuilt from its result.json as the program builds it.
halvorin::render::WorkspaceSnapshot SnapshotOf(const json& result) {
    // Only the file's name, without its folders, goes into the picture. Panes, traces and labels
    // keep the record's order, so a layout can be compared with the record by index.
    halvorin::render::WorkspaceSnapshot w;
    w.fileName = fs::path(result["file"].get<std::string>()).filename().string();
    for (const json& pane : result["panes"]) {
        halvorin::render::PaneSnapshot p;
        p.active = pane["active"];
        // A pane whose axis was never set has no array here, and its range is left unset.
        if (pane["axis"].is_array()) p.xAxisMinutes = halvorin::render::AxisRange{pane["axis"][0], pane["axis"][1]};
        for (const json& trace : pane["traces"]) {
            halvorin::render::TraceSnapshot t;
            t.title = trace["title"];
            for (const json& point : trace["points"]) t.points.push_back({point[0], point[1]});
            p.traces.push_back(std::move(t));
        }
        for (const json& label : pane["labels"])
            p.labels.push_back({label["trace"], label["text"], label["x"], label["y"], label["style"]});
        w.panes.push_back(std::move(p));
    }
    return w;
}

// Computes the layout in the test's own process from the record, which gives each label's box as
// numbers without reading the image. The SVG the program wrote is then searched for the same
// texts.
TEST(Picture, KeepsTheLabelsOfARealRunWholeInsideThePlot) {
    const fs::path data = SharedData();
    if (data.empty()) GTEST_SKIP() << "the shared data folder " << PELMORIX_SHARED_DATA << " is absent";
    // Its label "1103.1" was cut to "110" at the right edge of the plot.
    const TempDir dir;
    // The same mass window as the reference case for this file, so that the same traces and labels
    // come out.
    ASSERT_NO_FATAL_FAILURE(SetPrefs(dir / "store.ini", {{"MinMass", "400"}, {"MaxMass", "2000"}}));
    const ProgramResult r =
        RunHalvorin({"run", (data / "20150710_3um_AGP_001_29_30.preprocessed.mzML.gz").string(), "--select",
                     "29.423:29.977", "--out", (dir / "out").string(), "--quiet", "--format", "json,svg"},
                    dir / "store.ini");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json result = ReadJson(dir / "out" / "result.json");
    const std::vector<halvorin::render::PaneLayout> layouts = halvorin::render::LayoutWorkspace(SnapshotOf(result));
    ASSERT_EQ(layouts.size(), 2u);
    const auto& pane = layouts[1];
    // Without this a label that the layout dropped would go unnoticed, since the loop sees only
    // those that were placed.
    ASSERT_EQ(pane.labels.size(), result["panes"][1]["labels"].size());
    // The whole box must lie inside the plot, so the far edges are tested with width and height
    // added; a check of x and y alone would miss a label that runs over the right edge.
    for (const auto& label : pane.labels) {
        SCOPED_TRACE(label.text);
        EXPECT_GE(label.x, pane.plotX);
        EXPECT_LE(label.x + label.width, pane.plotX + pane.plotWidth);
        EXPECT_GE(label.y, pane.plotY);
        EXPECT_LE(label.y + label.height, pane.plotY + pane.plotHeight);
    }
    // And the SVG carries each label as text.
    const std::string svg = ReadFile(dir / "out" / "workspace.svg");
    // The text is searched with the bracket before it and the closing tag after it, so a shortened
    // "110" would not pass for "1103.1".
    for (const json& label : result["panes"][1]["labels"])
        EXPECT_NE(svg.find(">" + label["text"].get<std::string>() + "</text>"), std::string::npos) << label["text"];
}

}  // namespace
}  // namespace cli_test
