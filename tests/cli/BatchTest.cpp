// `halvorin batch` and the Snakemake workflow on the shared real files: rows as their own runs, a failing row
// recorded and the rest going on, resuming without redoing finished rows, the gathered files and the report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "Program.h"
#include "RunChecks.h"
#include "halvorin/run/OutputFolderSystem.h"

namespace cli_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Modification time in nanoseconds, or -1 if the file cannot be examined. The tests compare two of
// these to tell whether a row was run again; whole seconds would miss a rewrite within the same
// second.
long long ModifiedNs(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

// Two shared files and one that does not exist; one row with a setting of its own.
fs::path WriteManifest(const fs::path& dir) {
    const fs::path data = SharedData();
    const fs::path manifest = dir / "runs.tsv";
    WriteFile(manifest, "file\tstart\tend\texperiment\tlabel\tmassTol\n" + (data / "DOM_b.mzXML").string() +
                            "\t8.462\t8.64\t2\tdom\t\n" + (data / "pol_switch_a.mzML").string() +
                            "\t3.497\t3.859\t1\t\t0.4\n" + (dir / "missing.mzML").string() + "\t1\t2\t1\tgone\t\n");
    return manifest;
}

// Maps each label to its cells in header order, so at(4) is the status, at(5) the error and at(6)
// the number of peaks. Rows with the same label would overwrite each other, which is why the tests
// also check the size of the map.
std::map<std::string, std::vector<std::string>> SummaryByLabel(const fs::path& dir) {
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream lines(ReadFile(dir / "summary.tsv"));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "label\tfile\tstart_min\tend_min\tstatus\terror\tpeaks\tseconds");
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
        rows[cells.at(0)] = cells;
    }
    return rows;
}

class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        if (SharedData().empty()) GTEST_SKIP() << "the shared data folder " << PELMORIX_SHARED_DATA << " is absent";
        // The batch resolves settings through the component, so it has to be registered in this
        // test's own store first. A failure here keeps the test body from running.
        ASSERT_EQ(RunHalvorin({"register"}, dir_ / "store.ini").exitCode, 0);
        manifest_ = WriteManifest(dir_.Path());
    }
    // Every call in a test uses the same manifest and output folder, so a second call resumes what
    // the first one left.
    ProgramResult RunBatch(std::vector<std::string> more) {
        std::vector<std::string> args{"batch", manifest_.string(), "--out", (dir_ / "out").string(), "--jobs", "2"};
        args.insert(args.end(), more.begin(), more.end());
        return RunHalvorin(args, dir_ / "store.ini");
    }
    TempDir dir_;
    fs::path manifest_;
};

// Four runs share one output folder: a first batch, the same again, one with another MinMass, and
// a gather alone. Each relies on the files left by the one before, so their order matters.
TEST_F(Batch, RunsEveryRowRecordsTheFailureAndResumes) {
    const fs::path out = dir_ / "out";
    const ProgramResult first = RunBatch({"--set", "MinMass=100"});
    EXPECT_EQ(first.exitCode, 1) << "a row failed: " << first.out << first.err;
    const std::string polLabel = "pol_switch_a-3";  // the file's stem and the manifest's line

    std::map<std::string, std::vector<std::string>> summary = SummaryByLabel(out);
    ASSERT_EQ(summary.size(), 3u);
    EXPECT_EQ(summary["dom"].at(4), "done");
    EXPECT_EQ(summary[polLabel].at(4), "done");
    EXPECT_EQ(summary["gone"].at(4), "failed");
    EXPECT_NE(summary["gone"].at(5).find("missing.mzML"), std::string::npos) << summary["gone"].at(5);
    EXPECT_EQ(summary["dom"].at(6), "3");
    EXPECT_EQ(summary[polLabel].at(6), "8");
    const json failed = ReadJson(out / "gone" / "result.json");
    EXPECT_NE(failed["error"]["description"].get<std::string>().find("missing.mzML"), std::string::npos);

    // Each row ran with its own settings: the batch's, then its own column.
    EXPECT_EQ(ReadJson(out / "dom" / "result.json")["settings"]["massTol"], 0.5);
    // This row's own column wins with 0.4, while dom's empty cell leaves it the 0.5 that the
    // component resolved.
    EXPECT_EQ(ReadJson(out / polLabel / "result.json")["settings"]["massTol"], 0.4);

    // peaks.csv: every done row's peaks behind its label.
    const std::vector<std::vector<std::string>> peaks = ReadCsv(out / "peaks.csv");
    // One header, three peaks of dom and eight of the other row, the same counts as in the
    // summary; the failed row adds none.
    ASSERT_EQ(peaks.size(), 1u + 3 + 8);
    EXPECT_EQ(peaks[0].at(0), "label");
    for (const std::string& label : {std::string("dom"), polLabel}) {
        const std::vector<std::vector<std::string>> own = ReadCsv(out / label / "peaks.csv");
        EXPECT_EQ(peaks[0], [&] {
            std::vector<std::string> header{"label"};
            header.insert(header.end(), own[0].begin(), own[0].end());
            return header;
        }());
        // Raised before each use, so own.at(0), the row's header, is skipped and the first peak is
        // compared with own.at(1). For dom it ends at 3, and the header makes that the 4 lines of
        // its table.
        size_t matched = 0;
        for (const auto& row : peaks)
            if (row[0] == label) {
                EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.end()), own.at(++matched));
            }
        EXPECT_EQ(matched + 1, own.size()) << label;
    }

    // report.html parses as HTML and names every row.
    const std::string html = ReadFile(out / "report.html");
    for (const char* label : {"dom", "pol_switch_a-3", "gone"}) EXPECT_NE(html.find(label), std::string::npos);
    const std::string xmllint = FindOnPath("xmllint");
    if (xmllint.empty()) {
        ADD_FAILURE() << "xmllint is not installed (Debian package libxml2-utils, in packages.txt)";
    } else {
        const ProgramResult lint = RunProgram(xmllint, {"--html", "--noout", (out / "report.html").string()}, {});
        EXPECT_EQ(lint.exitCode, 0) << lint.err;
        // The HTML parser can recover from bad markup, so the exit code alone would not show it;
        // its error output has to be empty as well.
        EXPECT_EQ(lint.err, "") << "the HTML parser's complaints";
    }

    // Again: the two finished rows are not run again; the failed one is.
    const long long domRecord = ModifiedNs(out / "dom" / "row.json");
    const long long domResult = ModifiedNs(out / "dom" / "result.json");
    const long long goneRecord = ModifiedNs(out / "gone" / "row.json");
    // The settings must be the same as in the first run, or no row would count as unchanged. The
    // exit code is still 1 because the missing file fails once more.
    const ProgramResult second = RunBatch({"--set", "MinMass=100"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.out.find("2 rows complete and unchanged"), std::string::npos) << second.out;
    EXPECT_EQ(ModifiedNs(out / "dom" / "row.json"), domRecord);
    EXPECT_EQ(ModifiedNs(out / "dom" / "result.json"), domResult);
    EXPECT_NE(ModifiedNs(out / "gone" / "row.json"), goneRecord);
    EXPECT_EQ(ReadCsv(out / "peaks.csv"), peaks);

    // Other settings are other inputs: the rows run again.
    const ProgramResult third = RunBatch({"--set", "MinMass=300"});
    EXPECT_EQ(third.out.find("complete and unchanged"), std::string::npos) << third.out;
    EXPECT_NE(ModifiedNs(out / "dom" / "result.json"), domResult);

    // --gather alone writes the same files from the folders.
    const std::string summaryText = ReadFile(out / "summary.tsv");
    fs::remove(out / "summary.tsv");
    // The exit code is again 1, since the gathered rows include the failed one. The text compared
    // next includes the seconds, so these must come from the row folders and not be measured anew.
    EXPECT_EQ(RunHalvorin({"batch", "--gather", out.string()}, dir_ / "store.ini").exitCode, 1);
    EXPECT_EQ(ReadFile(out / "summary.tsv"), summaryText);
    // Temporary files have ".tmp-" in their names; after all four runs none may be left at any
    // depth.
    for (const auto& entry : fs::recursive_directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(Batch, ABadManifestNamesTheLineAndColumnAndRunsNothing) {
    const std::string file = (SharedData() / "DOM_b.mzXML").string();
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"file\tstart\tend\n" + file + "\t8.4\tlate\n", "line 2, column end: 'late' is not a number of minutes"},
        {"file\tstart\tend\n" + file + "\t8.4\t8.6\n" + file + "\t9\t8\n", "line 3, column end"},
        {"file,start,end,label\n" + file + ",8.4,8.6,../escape\n", "line 2, column label"},
        {"file,start,end,label\n" + file + ",8.4,8.6,a/b\n", "line 2, column label"},
        {"file,start,end,label\n" + file + ",8.4,8.6,x\n" + file + ",8.4,8.6,x\n", "line 3, column label"},
        {"file\tstart\tend\tcolour\n", "line 1, column 4: unknown column 'colour'"},
        {"file\tstart\n", "the header has no column 'end'"},
        {"file\tstart\tend\tBPCThreshold\n" + file + "\t8.4\t8.6\t0.5\n",
         "line 2, column BPCThreshold: error 34: The intensity threshold must be set to 1 count or more."},
        {"file\tstart\tend\texperiment\n" + file + "\t8.4\t8.6\tsecond\n", "line 2, column experiment"},
        {"file\tstart\tend\n" + file + "\t8.4\n", "line 2: 2 cells, the header has 3"},
    };
    for (const Case& c : cases) {
        // Replaces the manifest that SetUp wrote, under the path RunBatch passes on. As each case
        // is refused before the output folder exists, the next one starts without leftovers.
        WriteFile(manifest_, c.text);
        const ProgramResult r = RunBatch({});
        EXPECT_EQ(r.exitCode, 1) << c.text;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.text << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out")) << "nothing runs before the manifest is sound: " << c.text;
    }
}

TEST_F(Batch, TheSnakemakeWorkflowGivesTheSamePeaks) {
    const std::string snakemake = FindOnPath("snakemake");
    if (snakemake.empty()) GTEST_SKIP() << "snakemake is not installed (Debian package snakemake)";
    // The manifest includes the missing file, so a batch that works as expected ends with 1 here.
    ASSERT_EQ(RunBatch({"--set", "MinMass=120"}).exitCode, 1);
    // Snakemake keeps its own state in its working directory, so it gets one apart from the
    // results in "flow".
    const fs::path work = dir_ / "snakemake";
    fs::create_directories(work);
    const ProgramResult r = RunProgram(
        snakemake,
        {"-s", std::string(PELMORIX_SOURCE_DIR) + "/workflows/Snakefile", "--cores", "2", "--directory", work.string(),
         "--quiet", "--config", "manifest=" + manifest_.string(), "out=" + (dir_ / "flow").string(),
         "halvorin=" + std::string(PELMORIX_BIN_DIR) + "/halvorin", "set=MinMass=120"},
        dir_ / "store.ini");
    // Unlike the batch command, the workflow succeeds although one row failed; that failure shows
    // in the summary compared below.
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The whole text is compared, so the order of the rows has to agree too, even though both
    // sides may run two rows at once.
    EXPECT_EQ(ReadFile(dir_ / "flow" / "peaks.csv"), ReadFile(dir_ / "out" / "peaks.csv"));
    std::map<std::string, std::vector<std::string>> flow = SummaryByLabel(dir_ / "flow");
    std::map<std::string, std::vector<std::string>> batch = SummaryByLabel(dir_ / "out");
    ASSERT_EQ(flow.size(), batch.size());
    for (auto& [label, cells] : batch) {
        // All but the seconds agree.
        EXPECT_EQ(std::vector<std::string>(flow[label].begin(), flow[label].begin() + 7),
                  std::vector<std::string>(cells.begin(), cells.begin() + 7))
            << label;
    }
    EXPECT_TRUE(fs::exists(dir_ / "flow" / "report.html"));
}

TEST(BatchInterrupt, CtrlCStopsStartingRowsAndLeavesNoHalfFile) {
    const TempDir dir;
    ASSERT_EQ(RunHalvorin({"register"}, dir / "store.ini").exitCode, 0);
    std::string text = "file\tstart\tend\n";
    for (int i = 0; i < 12; ++i) text += DemoFile().string() + "\t4\t5\n";
    WriteFile(dir / "runs.tsv", text);
    const fs::path out = dir / "out";
    const std::vector<std::string> args{"batch", (dir / "runs.tsv").string(), "--out", out.string(), "--jobs", "1"};
    // The callback is given the process id while the batch is running. It polls for the first
    // row's record for about 15 seconds (3000 times 5 ms) and then sends the interrupt in any
    // case; with one job the later rows are still queued.
    const ProgramResult r =
        RunProgram(std::string(PELMORIX_BIN_DIR) + "/halvorin", args, dir / "store.ini", [&](pid_t pid) {
            // As soon as the first row has ended.
            for (int i = 0; i < 3000 && !fs::exists(out / "demo-2" / "row.json"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::kill(pid, SIGINT);
        });
    // 130 is 128 plus 2, the number of SIGINT.
    EXPECT_EQ(r.exitCode, 130) << r.out << r.err;
    std::map<std::string, std::vector<std::string>> summary = SummaryByLabel(out);
    // Rows that were never started are listed as well, with the status "not run".
    ASSERT_EQ(summary.size(), 12u);
    size_t done = 0, notRun = 0;
    for (const auto& [label, cells] : summary) {
        done += cells.at(4) == "done";
        notRun += cells.at(4) == "not run";
    }
    EXPECT_GE(done, 1u);
    // At least 8 of 12 not run leaves room for up to four that were started before the interrupt
    // took hold, so the test does not depend on exact timing.
    EXPECT_GE(notRun, 8u) << "rows are not started after the interrupt";
    for (const auto& entry : fs::recursive_directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();

    // Run again, it goes on with what is left.
    const ProgramResult again = RunHalvorin(args, dir / "store.ini");
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    for (const auto& [label, cells] : SummaryByLabel(out)) EXPECT_EQ(cells.at(4), "done") << label;
}

// Batches of the demo file: they need no shared data.
class BatchGuard : public ::testing::Test {
protected:
    // The demo file is copied next to the manifests, which name it by the relative path
    // "run.mzML". Tests can then rewrite it without touching the original.
    void SetUp() override {
        ASSERT_EQ(RunHalvorin({"register"}, Store()).exitCode, 0);
        fs::copy_file(DemoFile(), dir_ / "run.mzML");
    }
    fs::path Store() const { return dir_ / "store.ini"; }
    fs::path Out() const { return dir_ / "out"; }
    std::vector<std::string> Args(const fs::path& manifest, const fs::path& out) const {
        return {"batch", manifest.string(), "--out", out.string(), "--jobs", "2"};
    }
    ProgramResult Batch(const fs::path& manifest) { return RunHalvorin(Args(manifest, Out()), Store()); }
    // The counter gives each manifest its own file name, so one test can hold two of them at once.
    fs::path Manifest(const std::string& rows, const std::string& header = "file\tstart\tend\tlabel\n") {
        const fs::path path = dir_ / ("runs-" + std::to_string(manifests_++) + ".tsv");
        WriteFile(path, header + rows);
        return path;
    }
    TempDir dir_;
    int manifests_ = 0;
};

// A second run of the batch redoes exactly the rows whose inputs or outputs are no longer what the last run
// had: a setting changed in the store, the file rewritten in place, a row's peaks.csv gone or emptied.
TEST_F(BatchGuard, ResumeRedoesTheRowsWhoseInputsOrOutputsChanged) {
    const fs::path manifest = Manifest("run.mzML\t4\t5\ta\nrun.mzML\t6\t7\tb\n");
    ASSERT_EQ(Batch(manifest).exitCode, 0);
    // The row's run is given every setting as the plan resolved it.
    const json plan = ReadJson(Out() / "batch-plan.json");
    for (const char* name :
         {"massTol=0.5", "MinMass=100", "MaxMass=1000", "BPCThreshold=10", "UseADC=False", "ADCChannel=1"}) {
        const auto args = plan["rows"][0]["args"].get<std::vector<std::string>>();
        EXPECT_NE(std::find(args.begin(), args.end(), name), args.end()) << name;
    }
    // The cases share one output folder and run in order. The batch at the end of each brings both
    // rows up to date again, which is the state the next case starts from.
    struct Case {
        const char* what;
        std::function<void()> change;
        bool redoesA, redoesB;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, false, false},
        {"a setting changed in the store",
         [&] {
             // Neither the manifest nor the command line changes. Both rows still run again,
             // because the plan holds every setting as resolved from the store.
             SetPrefs(Store(), {{"MinMass", "150"}});
         },
         true, true},
        {"the file rewritten in place with the same size",
         [&] {
             // Bytes and size stay the same and only the modification time moves on. The pause
             // makes sure the new time differs even where file times are coarse.
             const std::string bytes = ReadFile(dir_ / "run.mzML");
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             std::ofstream(dir_ / "run.mzML", std::ios::binary | std::ios::trunc) << bytes;
         },
         true, true},
        {"a's peaks.csv removed", [&] { fs::remove(Out() / "a" / "peaks.csv"); }, true, false},
        {"a's peaks.csv emptied", [&] { fs::resize_file(Out() / "a" / "peaks.csv", 0); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long long a = ModifiedNs(Out() / "a" / "row.json"), b = ModifiedNs(Out() / "b" / "row.json");
        c.change();
        // True for the two cases that damage a's peaks.csv. Gathering runs no row, so it has to
        // report the damage before the next batch repairs it.
        if (c.redoesA && !c.redoesB) {
            // Until then the gathered table does not pass the row off as done.
            EXPECT_EQ(RunHalvorin({"batch", "--gather", Out().string()}, Store()).exitCode, 1);
            const auto summary = SummaryByLabel(Out());
            EXPECT_EQ(summary.at("a").at(4), "failed");
            EXPECT_NE(summary.at("a").at(5).find("peaks.csv"), std::string::npos) << summary.at("a").at(5);
            EXPECT_EQ(summary.at("b").at(4), "done");
        }
        const ProgramResult again = Batch(manifest);
        EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
        // A new time on row.json means the row was run again, and this must match the case's
        // expectation exactly, in both directions.
        EXPECT_EQ(ModifiedNs(Out() / "a" / "row.json") != a, c.redoesA);
        EXPECT_EQ(ModifiedNs(Out() / "b" / "row.json") != b, c.redoesB);
        // Each row's table has a header but the gathered one has a single header, hence one less
        // than the sum.
        EXPECT_EQ(ReadCsv(Out() / "a" / "peaks.csv").size() + ReadCsv(Out() / "b" / "peaks.csv").size() - 1,
                  ReadCsv(Out() / "peaks.csv").size());
    }
    // The store change of the second case is still in force after the later reruns; the value was
    // 100 at first.
    EXPECT_EQ(ReadJson(Out() / "a" / "result.json")["settings"]["MinMass"], 150);
}

// A second batch into a folder a batch is writing is refused, naming the one that holds it; the first one's
// table holds its own rows only.
TEST_F(BatchGuard, ASecondBatchIntoAFolderInUseIsRefused) {
    std::string rows;
    for (int i = 0; i < 6; ++i) rows += "run.mzML\t4\t" + std::to_string(5 + i) + "\tfirst" + std::to_string(i) + "\n";
    const fs::path first = Manifest(rows), second = Manifest("run.mzML\t4\t5\tsecond\n");
    ProgramResult refused;
    pid_t firstPid = 0;
    // The second batch is started from inside the callback, while the first is still running. The
    // plan file is the sign that the first has got hold of the folder, and its six rows give it
    // enough work to keep it.
    const ProgramResult done =
        RunProgram(std::string(PELMORIX_BIN_DIR) + "/halvorin", Args(first, Out()), Store(), [&](pid_t pid) {
            firstPid = pid;
            for (int i = 0; i < 3000 && !fs::exists(Out() / "batch-plan.json"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            refused = Batch(second);
        });
    // The refusal must not disturb the batch that holds the folder: it finishes all its rows and
    // exits with 0.
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("is in use by halvorin batch, process " + std::to_string(firstPid) + " of user "),
              std::string::npos)
        << refused.err;
    const auto summary = SummaryByLabel(Out());
    EXPECT_EQ(summary.size(), 6u);
    EXPECT_FALSE(summary.count("second"));
    EXPECT_FALSE(fs::exists(Out() / "second"));
    for (const auto& row : ReadCsv(Out() / "peaks.csv")) EXPECT_NE(row.at(0), "second");
}

// Whatever one row's folder holds, gather reads only what it needs of regular files and makes a bad row that
// row's failure; the others are gathered.
TEST_F(BatchGuard, GatherMakesABadRowThatRowsFailure) {
    const fs::path manifest = Manifest("run.mzML\t4\t5\ta\nrun.mzML\t6\t7\tb\n");
    ASSERT_EQ(Batch(manifest).exitCode, 0);
    const fs::path b = Out() / "b";
    // Kept unchanged, so that the last case can build its altered plan from a sound one.
    const std::string plan = ReadFile(Out() / "batch-plan.json");
    const size_t aPeaks = ReadCsv(Out() / "a" / "peaks.csv").size() - 1;
    // 5 << 20 is 5 MiB of blanks, which pushes the "error" member past the first 4 MB named in the
    // expected message.
    const std::string padding(5 << 20, ' ');
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string says;
    };
    const Case cases[] = {
        {"a FIFO for result.json",
         [&] {
             // Opening a FIFO for reading blocks while nobody writes to it, so gather has to look
             // at the file type first or this case would hang.
             fs::remove(b / "result.json");
             ASSERT_EQ(::mkfifo((b / "result.json").c_str(), 0600), 0);
         },
         "result.json is not a regular file"},
        {"a list for a record", [&] { WriteFile(b / "result.json", "[1, 2]"); },
         "not a run's record: it is not an object"},
        {"an error of another shape",
         [&] { WriteFile(b / "result.json", R"({"endedQuietly": false, "error": "boom"})"); },
         "its 'error' is neither null nor an object"},
        {"a record that says nothing early",
         [&] { WriteFile(b / "result.json", "{\"dialogs\": \"" + padding + "\", \"error\": null}"); },
         "does not say how the run ended within its first 4 MB"},
        {"a damaged row record", [&] { WriteFile(b / "row.json", "{"); }, "row.json is not a row's record"},
        {"a peaks table changed after the run",
         [&] { std::ofstream(b / "peaks.csv", std::ios::app) << "\"never closed\n"; },
         "its outputs changed after its run (peaks.csv changed)"},
        {"a label out of the folder in the plan",
         [&] {
             // The text searched for is exactly 12 characters long, so only b's label is replaced
             // and the plan remains valid JSON.
             std::string text = plan;
             text.replace(text.find("\"label\": \"b\""), 12, "\"label\": \"../x\"");
             WriteFile(Out() / "batch-plan.json", text);
         },
         "the plan's label '../x' cannot name a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        const ProgramResult r = RunHalvorin({"batch", "--gather", Out().string()}, Store());
        EXPECT_EQ(r.exitCode, 1) << r.err;
        // A bad row is reported in the summary and through the exit code, so nothing is written to
        // the error output.
        EXPECT_EQ(r.err, "");
        const auto summary = SummaryByLabel(Out());
        EXPECT_EQ(summary.at("a").at(4), "done");
        // The last case changes the label in the plan itself, so its row is listed under "../x"
        // and not under "b".
        const auto bad = summary.count("b") ? summary.at("b") : summary.at("../x");
        EXPECT_EQ(bad.at(4), "failed");
        EXPECT_NE(bad.at(5).find(c.says), std::string::npos) << bad.at(5);
        // One header plus a's peaks: the bad row contributes none, even where its peaks.csv is
        // intact.
        EXPECT_EQ(ReadCsv(Out() / "peaks.csv").size(), 1 + aPeaks);
        // The next run of the batch redoes the damaged row.
        fs::remove(b / "result.json");
        // This also writes the plan afresh, so the altered label is gone again, and each case
        // begins with two sound rows.
        ASSERT_EQ(Batch(manifest).exitCode, 0);
    }
    // "../x" seen from the output folder would be this path; nothing may have been created there.
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

// Labels and file names that a spreadsheet would evaluate, or that hold a line break, stay text in their own
// cells; a file name that is not UTF-8 fails its row by its line, and the others run.
TEST_F(BatchGuard, NamesStayInTheirCellsAndABadNameFailsOnlyItsRow) {
    const std::string formula = "=cmd|' calc'!A0.mzML", broken = "two\nlines.mzML";
    for (const std::string& name : {formula, broken}) fs::copy_file(dir_ / "run.mzML", dir_ / name);
    const fs::path manifest = Manifest("\"" + formula + "\",4,5,+1+1\nrun.mzML,4,5,-2+3\nrun.mzML,4,5,@A1\n\"" +
                                           broken + "\",4,5,\n\"\xff.mzML\",4,5,\n",
                                       "file,start,end,label\n");
    const ProgramResult r = Batch(manifest);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const auto summary = SummaryByLabel(Out());
    ASSERT_EQ(summary.size(), 5u);
    // A label starting with +, - or @ gets an apostrophe in front, so "+1+1" becomes "'+1+1" and a
    // spreadsheet shows it as text.
    for (const char* label : {"'+1+1", "'-2+3", "'@A1", "two_lines-5"})
        EXPECT_EQ(summary.at(label).at(4), "done") << label;
    const auto& refused = summary.at("_-7");
    EXPECT_EQ(refused.at(4), "failed");
    EXPECT_NE(refused.at(5).find("line 7, column file: the file name is not valid UTF-8"), std::string::npos)
        << refused.at(5);

    const auto peaks = ReadCsv(Out() / "peaks.csv");
    size_t formulaRows = 0, brokenRows = 0;
    for (size_t i = 1; i < peaks.size(); ++i) {
        // A line break or comma that escaped its quotes would split a row and change its number of
        // cells.
        ASSERT_EQ(peaks[i].size(), peaks[0].size()) << "row " << i;
        const std::string& label = peaks[i][0];
        EXPECT_TRUE(label == "'+1+1" || label == "'-2+3" || label == "'@A1" || label == "two_lines-5") << label;
        if (label == "'+1+1") {
            ++formulaRows;
            EXPECT_EQ(peaks[i][1], (dir_ / formula).string()) << "an absolute path starts no formula";
        }
        if (label == "two_lines-5") {
            ++brokenRows;
            EXPECT_EQ(peaks[i][1], (dir_ / broken).string());
        }
    }
    // Without these two checks the comparisons in the loop would pass unnoticed if neither row had
    // any peaks.
    EXPECT_GT(formulaRows, 0u);
    EXPECT_GT(brokenRows, 0u);
}

// Rows end with their batch: a row waiting for its folder hears the batch's Ctrl-C, and outlives no SIGKILL of
// the batch.
TEST_F(BatchGuard, RowsEndWithTheirBatch) {
    const fs::path manifest = Manifest("run.mzML\t4\t5\ta\n");
    // Gives an empty string when the file cannot be opened. Both uses need that: stderr.txt may
    // not exist yet, and a process can vanish while /proc is being listed.
    auto readIfThere = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Counts processes whose command line names the row's folder and contains "run". The batch
    // itself is given only the parent folder, so it is not counted. Arguments in cmdline are
    // separated by NUL bytes, which the string search passes over.
    auto rowsAlive = [&] {
        size_t alive = 0;
        const std::string needle = (Out() / "a").string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string cmdline = readIfThere(entry.path() / "cmdline");
            alive += cmdline.find(needle) != std::string::npos && cmdline.find("run") != std::string::npos;
        }
        return alive;
    };
    // A program can react to SIGINT and pass it on, but SIGKILL gives it no chance to, so the
    // second round shows that the row ends without any help from the batch.
    for (int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        fs::create_directories(Out() / "a");
        std::optional<halvorin::run::system::FolderLock> held;
        // While the test holds this lock, the row can only wait for its folder, so it is sure to
        // be alive when the signal is sent. The folder has to exist before it can be locked.
        held.emplace((Out() / "a").string(), halvorin::run::system::LockWait{}, "the test");
        const auto started = std::chrono::steady_clock::now();
        const ProgramResult r =
            RunProgram(std::string(PELMORIX_BIN_DIR) + "/halvorin", Args(manifest, Out()), Store(), [&](pid_t pid) {
                for (int i = 0; i < 6000; ++i) {
                    // The row's own message shows that it has started and is waiting. The loop
                    // gives it about 60 seconds (6000 times 10 ms) before signalling anyway.
                    if (readIfThere(Out() / "a" / "stderr.txt").find("waiting for the output folder") !=
                        std::string::npos)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                ::kill(pid, signal);
            });
        // 130 for SIGINT and 137 for SIGKILL. A killed process has no exit code of its own, so the
        // second number comes from how RunProgram reports it.
        EXPECT_EQ(r.exitCode, 128 + signal) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        // The row may end a little after its batch, so it gets up to about 10 seconds.
        for (int i = 0; i < 1000 && rowsAlive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(rowsAlive(), 0u) << "a row outlived its batch";
        // Released only after the check: a surviving row could otherwise take the lock, finish and
        // no longer be seen.
        held.reset();
        // The next round needs a fresh folder, since a leftover stderr.txt with the waiting
        // message would trigger the signal before the new row waits.
        fs::remove_all(Out());
    }
}

}  // namespace
}  // namespace cli_test
