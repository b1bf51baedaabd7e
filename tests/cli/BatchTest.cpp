// `halvorin batch` and the Snakemake workflow on the shared real files: rows as their own runs, a failing row
// recorded and the rest going on, resuming without redoing finished rows, the gathered files and the report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "Program.h"
#include "RunChecks.h"

namespace cli_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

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
        ASSERT_EQ(RunHalvorin({"register"}, dir_ / "store.ini").exitCode, 0);
        manifest_ = WriteManifest(dir_.Path());
    }
    ProgramResult RunBatch(std::vector<std::string> more) {
        std::vector<std::string> args{"batch", manifest_.string(), "--out", (dir_ / "out").string(), "--jobs", "2"};
        args.insert(args.end(), more.begin(), more.end());
        return RunHalvorin(args, dir_ / "store.ini");
    }
    TempDir dir_;
    fs::path manifest_;
};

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
    EXPECT_EQ(ReadJson(out / polLabel / "result.json")["settings"]["massTol"], 0.4);

    // peaks.csv: every done row's peaks behind its label.
    const std::vector<std::vector<std::string>> peaks = ReadCsv(out / "peaks.csv");
    ASSERT_EQ(peaks.size(), 1u + 3 + 8);
    EXPECT_EQ(peaks[0].at(0), "label");
    for (const std::string& label : {std::string("dom"), polLabel}) {
        const std::vector<std::vector<std::string>> own = ReadCsv(out / label / "peaks.csv");
        EXPECT_EQ(peaks[0], [&] {
            std::vector<std::string> header{"label"};
            header.insert(header.end(), own[0].begin(), own[0].end());
            return header;
        }());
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
        EXPECT_EQ(lint.err, "") << "the HTML parser's complaints";
    }

    // Again: the two finished rows are not run again; the failed one is.
    const long long domRecord = ModifiedNs(out / "dom" / "row.json");
    const long long domResult = ModifiedNs(out / "dom" / "result.json");
    const long long goneRecord = ModifiedNs(out / "gone" / "row.json");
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
    EXPECT_EQ(RunHalvorin({"batch", "--gather", out.string()}, dir_ / "store.ini").exitCode, 1);
    EXPECT_EQ(ReadFile(out / "summary.tsv"), summaryText);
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
    ASSERT_EQ(RunBatch({"--set", "MinMass=120"}).exitCode, 1);
    const fs::path work = dir_ / "snakemake";
    fs::create_directories(work);
    const ProgramResult r = RunProgram(
        snakemake,
        {"-s", std::string(PELMORIX_SOURCE_DIR) + "/workflows/Snakefile", "--cores", "2", "--directory", work.string(),
         "--quiet", "--config", "manifest=" + manifest_.string(), "out=" + (dir_ / "flow").string(),
         "halvorin=" + std::string(PELMORIX_BIN_DIR) + "/halvorin", "set=MinMass=120"},
        dir_ / "store.ini");
    // A row failed: the workflow says so in its exit, as the batch does.
    ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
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
    const ProgramResult r =
        RunProgram(std::string(PELMORIX_BIN_DIR) + "/halvorin", args, dir / "store.ini", [&](pid_t pid) {
            // As soon as the first row has ended.
            for (int i = 0; i < 3000 && !fs::exists(out / "demo-2" / "row.json"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::kill(pid, SIGINT);
        });
    EXPECT_EQ(r.exitCode, 130) << r.out << r.err;
    std::map<std::string, std::vector<std::string>> summary = SummaryByLabel(out);
    ASSERT_EQ(summary.size(), 12u);
    size_t done = 0, notRun = 0;
    for (const auto& [label, cells] : summary) {
        done += cells.at(4) == "done";
        notRun += cells.at(4) == "not run";
    }
    EXPECT_GE(done, 1u);
    EXPECT_GE(notRun, 8u) << "rows are not started after the interrupt";
    for (const auto& entry : fs::recursive_directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();

    // Run again, it goes on with what is left.
    const ProgramResult again = RunHalvorin(args, dir / "store.ini");
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    for (const auto& [label, cells] : SummaryByLabel(out)) EXPECT_EQ(cells.at(4), "done") << label;
}

}  // namespace
}  // namespace cli_test
