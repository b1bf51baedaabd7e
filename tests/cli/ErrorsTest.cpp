// What the program reports when the component refuses a run or the command line is wrong, and the
// `info` and `automate` commands.
#include <gtest/gtest.h>

#include <fstream>

#include "Program.h"
#include "RunChecks.h"

namespace cli_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Makes the component refuse a run for different reasons and compares the error on standard error
// with the one in result.json. The workspace must be recorded as it stood after the failure.
TEST(ComponentErrors, ArePrintedWithTheirNumberAndRecordedWithTheWorkspaceAsLeft) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::pair<std::string, std::string>> prefs;
        int number;
        std::string description;
        bool progressShown;
    };
    // Two of the cases share number 33, so the description is what tells them apart. A threshold
    // of 1e12 counts lies above every peak of the demo file, which makes the search for base peaks
    // come up empty.
    const Case cases[] = {
        {"no selection", {}, {}, 88, "Please make a selection in the chromatogram and start the script again.", true},
        {"a pane of every experiment (MS1 and MS2)",
         {"--select", "4:5", "--experiment", "all"},
         {},
         33,
         "The script can be called from a single-period single-experiment MS chromatogram.",
         true},
        {"no base peak above the threshold",
         {"--select", "4:5"},
         {{"BPCThreshold", "1e12"}},
         33,
         "No base peaks were found. Please adjust the intensity threshold and start agin.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        // Cases without settings of their own start from a store that does not exist yet and
        // therefore run with the defaults.
        if (!c.prefs.empty()) {
            ASSERT_NO_FATAL_FAILURE(SetPrefs(dir / "store.ini", c.prefs));
        }
        std::vector<std::string> args{"run", DemoFile().string(), "--out", dir.Path().string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult r = RunHalvorin(args, dir / "store.ini");
        // 2 stands for an error the component raised; 1 is kept for what the program itself
        // refuses.
        EXPECT_EQ(r.exitCode, 2);
        // The whole of standard error is compared, so an added line of explanation would fail
        // here.
        EXPECT_EQ(r.err, "error " + std::to_string(c.number) + ": " + c.description + "\n");

        const json result = ReadJson(dir / "result.json");
        // Fatal, since the lines below read fields of this object.
        ASSERT_TRUE(result["error"].is_object());
        EXPECT_EQ(result["error"]["number"], c.number);
        EXPECT_EQ(result["error"]["description"], c.description);
        EXPECT_FALSE(result["endedQuietly"].get<bool>());
        // An overlay pane opened before the failure has been closed again.
        ASSERT_EQ(result["panes"].size(), 1u);
        EXPECT_TRUE(result["panes"][0]["labels"].empty());
        ASSERT_FALSE(result["progress"].empty());
        // The failure comes while the progress window is up, so the last event recorded must be
        // its closing.
        EXPECT_EQ(result["progress"].back()["kind"], "close") << "the progress window was left open";
        // The tables belong to a successful run, but the picture is written after a failure too,
        // as the next check shows.
        EXPECT_FALSE(fs::exists(dir / "traces.csv"));
        CheckPng(dir / "workspace.png", 1600, 1000);
    }
}

// Writes `text` as the stored value of the setting `key` in a store whose settings the component saved.
void StoreSettingText(const fs::path& path, const std::string& key, const std::string& text) {
    // Works on the store as plain text: it looks for the quoted key up to the opening quote of its
    // value and replaces what stands before the next quote. With "Start Mass"="100" in the file,
    // the 14 characters up to the value stay and 100 becomes abc. The new text must hold no quote
    // of its own.
    std::string store = ReadFile(path);
    const std::string line = "\"" + key + "\"=\"";
    const size_t at = store.find(line);
    // The key has to be in the store already. If it is not, this returns from the helper, and
    // callers wrap the call so that their test ends as well.
    ASSERT_NE(at, std::string::npos) << store;
    store.replace(at + line.size(), store.find('"', at + line.size()) - at - line.size(), text);
    WriteFile(path, store);
}

// A stored setting that does not convert reaches the host as the platform's error with its standard text;
// which setting holds what goes to standard error after it.
TEST(ComponentErrors, AStoredSettingThatDoesNotConvertKeepsThePlatformsText) {
    // "abc" is no number at all and gives a type mismatch. 3000000000 is a number, but more than
    // the 2147483647 a signed 32-bit integer can hold, and gives an overflow.
    const std::pair<const char*, const char*> cases[] = {{"Start Mass", "abc"}, {"ADC Channel", "3000000000"}};
    for (const auto& [key, text] : cases) {
        SCOPED_TRACE(key);
        const TempDir dir;
        // Called without changes, just to have the component write its settings, so that the
        // helper finds the key to replace.
        ASSERT_NO_FATAL_FAILURE(SetPrefs(dir / "store.ini", {}));
        ASSERT_NO_FATAL_FAILURE(StoreSettingText(dir / "store.ini", key, text));

        const ProgramResult r = RunHalvorin(
            {"run", DemoFile().string(), "--select", "4:5", "--out", dir.Path().string()}, dir / "store.ini");
        EXPECT_EQ(r.exitCode, 2);
        // 13 and 6 are the numbers that belong to the two standard texts chosen on the next line.
        const int number = std::string(key) == "ADC Channel" ? 6 : 13;
        const std::string standard = number == 6 ? "Overflow" : "Type mismatch";
        const std::string first = "error " + std::to_string(number) + ": " + standard + "\n";
        EXPECT_TRUE(r.err.starts_with(first)) << r.err;
        // substr throws when its start lies past the end, so the start is limited to the length;
        // output that is too short then fails the checks with its text shown.
        const std::string explanation = r.err.substr(std::min(first.size(), r.err.size()));
        // The explanation has to name the setting, its stored text in quotes and the store's path,
        // so that the user can find the value to correct.
        for (const std::string& part :
             {std::string(key), "\"" + std::string(text) + "\"", (dir / "store.ini").string()})
            EXPECT_NE(explanation.find(part), std::string::npos) << r.err;
        // The result holds the standard text alone; the explanation goes to standard error and not
        // into the description.
        EXPECT_EQ(ReadJson(dir / "result.json")["error"]["description"], standard);
        EXPECT_TRUE(ReadJson(dir / "result.json")["settings"].is_null()) << "the settings in force are unknown";
    }
}

// Regression: the earlier run's traces.csv stayed beside a result.json that reported the error.
TEST(ComponentErrors, LeaveNoTableOfAnEarlierRunInTheSameFolder) {
    // Both runs write into this one folder. The second lacks --select, which is what makes it end
    // with error 88.
    const TempDir dir;
    const std::vector<std::string> out{"--out", dir.Path().string(), "--quiet"};
    std::vector<std::string> good{"run", DemoFile().string(), "--select", "4:5"};
    good.insert(good.end(), out.begin(), out.end());
    ASSERT_EQ(RunHalvorin(good, dir / "store.ini").exitCode, 0);
    // Without this, the last check would also pass if the good run had written no table.
    ASSERT_TRUE(fs::exists(dir / "traces.csv"));
    std::vector<std::string> bad{"run", DemoFile().string()};
    bad.insert(bad.end(), out.begin(), out.end());
    EXPECT_EQ(RunHalvorin(bad, dir / "store.ini").exitCode, 2);
    EXPECT_EQ(ReadJson(dir / "result.json")["error"]["number"], 88);
    EXPECT_FALSE(fs::exists(dir / "traces.csv"));
}

// Checks input the program refuses itself: unreadable files and options that make no sense. Each
// case ends with 1, says what is wrong and leaves no result.json.
TEST(UsageErrors, ExitWithOneAndSayWhatIsWrong) {
    const TempDir data;
    WriteFile(data / "notes.mzML", "these are no spectra\n");
    const std::string demo = ReadFile(DemoFile());
    // Half of a valid file begins like a proper one, so the fault shows during reading and not in
    // a look at the beginning.
    WriteFile(data / "cut.mzML", demo.substr(0, demo.size() / 2));
    // The intensities of scan=3, the second MS1 scan, do not decode: the TIC cannot be summed, even though the
    // selection holds only scan=1 and the XIC pass fails first.
    std::string features = ReadFile(std::string(PELMORIX_SOURCE_DIR) + "/tests/halvorin/data/fixtures/features.mzML");
    const size_t intensities = features.find("AADgQAAAAEE=");
    // Fatal, because the next line would otherwise index far outside the string.
    ASSERT_NE(intensities, std::string::npos);
    // "!" is not in the base64 alphabet. One character replaces another, so the length of the text
    // and the offsets in the file stay as they were.
    features[intensities + 5] = '!';
    WriteFile(data / "bad_intensities.mzML", features);
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // "0x4" and "inf" are forms the C library's number conversion accepts, and "5min" or "2x"
    // start with a valid number, so these cases need a check that is stricter than the conversion.
    // An empty --select= is a faulty range and not the same as giving no selection, which would
    // reach the component and end with error 88.
    const Case cases[] = {
        {{"run", (data / "absent.mzML").string(), "--select", "4:5"}, "absent.mzML: cannot open"},
        {{"run", (data / "notes.mzML").string(), "--select", "4:5"}, "not an mzML or mzXML file"},
        {{"run", (data / "cut.mzML").string(), "--select", "4:5"}, "cut off"},
        {{"run", (data / "bad_intensities.mzML").string(), "--select", "1.4:1.55"},
         "Cannot load the TIC of sample 1: " + (data / "bad_intensities.mzML").string() + ": spectrum 'scan=3'"},
        {{"run", DemoFile().string(), "--select", "4"}, "--select '4' is not START:END"},
        {{"run", DemoFile().string(), "--select", "four:5"}, "'four' is not a number of minutes"},
        {{"run", DemoFile().string(), "--select", "4:5min"}, "'5min' is not a number of minutes"},
        {{"run", DemoFile().string(), "--select", "5:4"}, "the start is after the end"},
        {{"run", DemoFile().string(), "--select", "0x4:5"}, "'0x4' is not a number of minutes"},
        {{"run", DemoFile().string(), "--select", "4:inf"}, "'inf' is not a number of minutes"},
        {{"run", DemoFile().string(), "--select", "4:5", "--experiment", "9"}, "Experiment 9 does not exist"},
        {{"run", DemoFile().string(), "--select", "4:5", "--experiment", "-1"},
         "--experiment -1: experiments are numbered from 1"},
        {{"run", DemoFile().string(), "--select=", "--quiet"}, "--select '' is not START:END"},
        {{"run", DemoFile().string(), "--select", "4:5", "--experiment", "one"}, "--experiment"},
        {{"run", DemoFile().string(), "--select", "4:5", "--experiment", "2x"}, "--experiment"},
        {{"run", DemoFile().string(), "--select", "4:5", "--sample", "2"}, "Sample 2 does not exist"},
        {{"run", DemoFile().string(), "--select", "4:5", "--format", "gif"}, "unknown format 'gif'"},
        {{"run", DemoFile().string(), "--select", "4:5", "--ui", "window"}, "--ui takes"},
        {{"run", DemoFile().string(), "--select", "4:5", "--ui", "script:" + (data / "none.txt").string()},
         "cannot read the UI script"},
        {{"info", (data / "notes.mzML").string()}, "not an mzML or mzXML file"},
    };
    for (const Case& c : cases) {
        const std::string label = ::testing::PrintToString(c.args);
        const TempDir dir;
        std::vector<std::string> args = c.args;
        // The info command writes no files and is left without --out; the check on result.json
        // then holds for it trivially.
        if (args[0] == "run") args.insert(args.end(), {"--out", (dir / "out").string()});
        const ProgramResult r = RunHalvorin(args, dir / "store.ini");
        EXPECT_EQ(r.exitCode, 1) << label << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << label << "\nsaid: " << r.err;
        // A refused command must not leave a result that a script could take for that of a run.
        EXPECT_FALSE(fs::exists(dir / "out" / "result.json")) << label;
    }
}

// The codes of the README's table and of each command's --help: the host's own refusals in the program's
// voice with 1, the component's errors by number with 2, whichever command meets them.
TEST(ExitCodes, CommandsEndWithTheDocumentedCodeOnBadInput) {
    const TempDir dir;
    // An ordinary file stands where a later case wants its output folder. The folder cannot be
    // made there, and the file has to survive the attempt.
    WriteFile(dir / "taken", "a user's file");
    // The demo sets its overlay through the component's settings object, which cannot be created over this store.
    ASSERT_NO_FATAL_FAILURE(SetPrefs(dir / "demo" / "demo-store.ini", {}));
    // Start Mass no longer converts to a number. A plain run reports that as error 13; here the
    // settings object fails while it is being created, so the demo meets error 429 with the text
    // of the cause behind it.
    ASSERT_NO_FATAL_FAILURE(StoreSettingText(dir / "demo" / "demo-store.ini", "Start Mass", "abc"));
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string firstLine;
    };
    // The expected texts are beginnings of standard error. For the output folder that is taken,
    // just the program's name in front is pinned and not the wording of the reason.
    const Case cases[] = {
        {{"info", (dir / "absent.mzML").string()}, 1, "halvorin: " + (dir / "absent.mzML").string() + ": cannot open"},
        {{"register", (dir / "absent.so").string()},
         1,
         "halvorin: library file '" + (dir / "absent.so").string() + "' not found"},
        {{"desc", "--ui", "window"}, 1, "halvorin: --ui takes 'terminal' or 'script:FILE', not 'window'"},
        {{"demo", "--quiet", "--out", (dir / "taken").string()}, 1, "halvorin: "},
        {{"demo", "--quiet", "--out", (dir / "demo").string()},
         2,
         "error 429: Component can't create object: Type mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProgramResult r = RunHalvorin(c.args, dir / "store.ini");
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_TRUE(r.err.starts_with(c.firstLine)) << r.err;
    }
    // Read after all cases, to show that the refused demo did not overwrite the user's file.
    EXPECT_EQ(ReadFile(dir / "taken"), "a user's file");
    EXPECT_FALSE(fs::exists(dir / "demo" / "result.json")) << "nothing ran";
}

// The keys of `info --json` that scripts rely on, with the counts of the file.
void CheckInfo(const json& info, size_t scans, const std::vector<std::pair<int, size_t>>& experimentScans,
               size_t channels) {
    // The files used here hold one sample each. The fatal checks in this function guard the
    // indexing that follows them.
    ASSERT_EQ(info["samples"].size(), 1u);
    const json& sample = info["samples"][0];
    EXPECT_EQ(sample["number"], 1);
    EXPECT_TRUE(sample["name"].is_string());
    EXPECT_EQ(sample["scans"], scans);
    // Each pair gives an experiment's MS level and its number of scans; the pair at index 0
    // belongs to experiment 1.
    ASSERT_EQ(sample["experiments"].size(), experimentScans.size());
    for (size_t e = 0; e < experimentScans.size(); ++e) {
        const json& experiment = sample["experiments"][e];
        EXPECT_EQ(experiment["number"], e + 1);
        EXPECT_EQ(experiment["msLevel"], experimentScans[e].first) << "experiment " << e + 1;
        EXPECT_EQ(experiment["scans"], experimentScans[e].second) << "experiment " << e + 1;
        EXPECT_TRUE(experiment.contains("polarity"));
        ASSERT_TRUE(experiment["rt"].is_array() && experiment["rt"].size() == 2);
        // Start and end may be equal, as they are for an experiment with a single scan, whereas
        // the mass range below must have a width.
        EXPECT_LE(experiment["rt"][0].get<double>(), experiment["rt"][1].get<double>());
        ASSERT_TRUE(experiment["mz"].is_array() && experiment["mz"].size() == 2);
        EXPECT_LT(experiment["mz"][0].get<double>(), experiment["mz"][1].get<double>());
    }
    ASSERT_EQ(sample["channels"].size(), channels);
    for (size_t c = 0; c < channels; ++c) {
        // Channels are counted from 0, unlike samples and experiments, which start at 1.
        EXPECT_EQ(sample["channels"][c]["index"], c);
        EXPECT_TRUE(sample["channels"][c]["name"].is_string());
        EXPECT_GT(sample["channels"][c]["points"].get<size_t>(), 0u);
    }
}

TEST(InfoCommand, DescribesTheDemoFile) {
    const TempDir dir;
    const ProgramResult r = RunHalvorin({"info", DemoFile().string(), "--json"}, dir / "store.ini");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json info = json::parse(r.out);
    const json& sample = info["samples"][0];
    // The demo's layout: one MS1 scan per cycle and at most one MS2 scan after it, a UV channel.
    const size_t ms1 = sample["experiments"][0]["scans"], ms2 = sample["experiments"][1]["scans"];
    // 10 minutes are 600 seconds, and at 0.5 seconds a cycle that makes 1200 scans.
    EXPECT_EQ(ms1, 1200u);  // 10 minutes of 0.5-second cycles
    EXPECT_LE(ms2, ms1);
    // The MS2 count is taken from the output itself, so what is tested for it is that the two
    // experiments add up to the sample's total.
    CheckInfo(info, ms1 + ms2, {{1, ms1}, {2, ms2}}, 1);
    EXPECT_EQ(sample["channels"][0]["name"], "UV 254 nm");
    EXPECT_EQ(sample["experiments"][0]["polarity"], "+");
}

// A file that cannot be read: the JSON names the place as fields, beside the message on standard error.
TEST(InfoCommand, DescribesAnUnreadableFileAsFields) {
    const TempDir dir;
    // Cut inside a spectrum's base64, past the middle.
    const std::string demo = ReadFile(DemoFile());
    // Searches for the first data element after the middle and keeps 12 characters from there: the
    // 8 of the tag and 4 of the base64 text.
    const std::string half = demo.substr(0, demo.find("<binary>", demo.size() / 2) + 12);
    WriteFile(dir / "cut.mzML", half);
    WriteFile(dir / "notes.mzML", "these are no spectra\n");

    const ProgramResult cut = RunHalvorin({"info", (dir / "cut.mzML").string(), "--json"}, dir / "store.ini");
    // The command fails, yet standard output must still parse as JSON, so a script can read the
    // error's fields without taking the message apart.
    EXPECT_EQ(cut.exitCode, 1);
    const json error = json::parse(cut.out).at("error");
    EXPECT_EQ(error["file"], (dir / "cut.mzML").string());
    EXPECT_EQ(error["reason"], "cut off (file truncated?)");
    EXPECT_NE(cut.err.find(error["message"].get<std::string>()), std::string::npos) << cut.err;
    // The offset is that of the last spectrum the cut file begins, the one named.
    const size_t last = half.rfind("<spectrum ");
    // The search text ends in a space so that it cannot match the spectrumList element. The offset
    // counts bytes from the start of the file to the spectrum's opening tag.
    EXPECT_EQ(error["offset"], last);
    // Searching from that tag on ties the id to the same spectrum; an earlier one with this id
    // would not be found.
    EXPECT_NE(half.find("id=\"" + error["spectrum"].get<std::string>() + "\"", last), std::string::npos);

    const ProgramResult text = RunHalvorin({"info", (dir / "notes.mzML").string(), "--json"}, dir / "store.ini");
    EXPECT_EQ(text.exitCode, 1);
    // The whole object is compared, so for a file without any spectrum the offset and spectrum
    // fields must be absent and not empty.
    EXPECT_EQ(json::parse(text.out)["error"],
              (json{{"file", (dir / "notes.mzML").string()},
                    {"reason", "not an mzML or mzXML file (not XML text)"},
                    {"message", (dir / "notes.mzML").string() + ": not an mzML or mzXML file (not XML text)"}}));
}

TEST(InfoCommand, CountsTheScansOfARealFileLikeAnIndependentReader) {
    const fs::path data = SharedData();
    if (data.empty()) GTEST_SKIP() << "the shared data folder " << PELMORIX_SHARED_DATA << " is absent";
    const TempDir dir;
    // TOFsulfas…: 212 MS1 scans; its 520 UV spectra have no MS level and are no scans; one DAD channel.
    const ProgramResult tof = RunHalvorin(
        {"info", (data / "TOFsulfasMS4GHzDualMode+DADSpectra+UVSignal272-NoProfile.mzML").string(), "--json"},
        dir / "store.ini");
    ASSERT_EQ(tof.exitCode, 0) << tof.err;
    const json tofInfo = json::parse(tof.out);
    // One experiment holds all 212 scans; had the UV spectra been counted, the total would be 732.
    CheckInfo(tofInfo, 212, {{1, 212}}, 1);
    EXPECT_EQ(tofInfo["samples"][0]["channels"][0]["name"], "DAD1 A: Sig=272,16 Ref=360,100");
    EXPECT_EQ(tofInfo["samples"][0]["channels"][0]["points"], 526);

    // DOM_b.mzXML: an MS2 scan comes first, so experiment 1 is MS2 (434 scans) and experiment 2 MS1 (87).
    const ProgramResult dom = RunHalvorin({"info", (data / "DOM_b.mzXML").string(), "--json"}, dir / "store.ini");
    ASSERT_EQ(dom.exitCode, 0) << dom.err;
    // 434 and 87 make the 521 scans of the sample. Experiments are numbered in the order they
    // first appear and not by MS level, and this file has no channels.
    CheckInfo(json::parse(dom.out), 521, {{2, 434}, {1, 87}}, 0);
}

// Drives the settings object through a script of four commands, each of which answers with one
// line. The second is refused.
TEST(AutomateCommand, AnswersARefusedThresholdWithItsNumberAndText) {
    const TempDir dir;
    // Registered beforehand, so that the script can create the object by name and no registration
    // notice mixes with the answers.
    ASSERT_EQ(RunHalvorin({"register"}, dir / "store.ini").exitCode, 0);
    WriteFile(dir / "script.txt",
              "new p Pelmorix.MScriptPrefs\nput p BPCThreshold 0.5\nget p BPCThreshold\nrelease p\n");
    const ProgramResult r = RunHalvorin({"automate", (dir / "script.txt").string()}, dir / "store.ini");
    // A command the component refuses is an answer and not a failure of the script, so the program
    // goes on to the next command and ends with 0.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The third answer shows that the refused 0.5 changed nothing: the threshold still reads 10,
    // the default.
    EXPECT_EQ(r.out, "ok\nerror 34: The intensity threshold must be set to 1 count or more.\n10\nok\n");
}

}  // namespace
}  // namespace cli_test
