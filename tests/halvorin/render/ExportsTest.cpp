/*
 * Checks the text exports of a workspace: its panes as JSON, and a pane's traces as a long or a
 * wide CSV table. Small snapshots are compared with literal text. A large generated overlay is
 * compared with plain single-thread table writers kept here, so the text formatted on workers has
 * a reference of its own. The folder tests write real files and then look at what the folder holds
 * after success and after failure.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "halvorin/render/Exports.h"
#include "halvorin/util/AtomicFile.h"
#include "halvorin/util/CsvOutput.h"

namespace halvorin::render {
namespace {

namespace fs = std::filesystem;

// The tests reach into this by position: panes[1] is the active overlay, its traces[0] has two
// points and its traces[1] one. Changing the order or the values changes the literal texts below.
WorkspaceSnapshot SmallWorkspace() {
    WorkspaceSnapshot w;
    w.fileName = "demo.mzML";
    PaneSnapshot source;
    source.selections.push_back({4.0, 5.0});
    source.traces.push_back({"TIC from Sample 1 (Demo) of demo.mzML", 0, {{4, 10}, {5, 20}}, false});
    PaneSnapshot overlay;
    overlay.active = true;
    overlay.xAxisMinutes = AxisRange{4.0, 5.0};
    // In doubles 0.1 + 0.2 is 0.30000000000000004, so a writer that rounds to fewer digits fails.
    // The quotes and the comma in the title need escaping in CSV, the quotes in JSON too.
    overlay.traces.push_back({"195.0-196.0 \"a\", b", 1, {{4.1, 0.1 + 0.2}, {4.2, 2.5e6}}, false});
    overlay.traces.push_back({"", 0, {{4.1, -1e-300}}, true});
    overlay.labels.push_back({1, "195.5", 4.2, 2.625e6, 1});
    w.panes = {source, overlay};
    return w;
}

// Binary mode keeps the line ends as they are on disk. A file that cannot be opened reads as an
// empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process id in the folder's name keeps test processes that run side by side apart. Tests
// within one process reuse the name, which works because TearDown removes the folder after each.
class ExportFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(::testing::TempDir()) / ("render-export-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        // A directory iterator gives entries in no set order, so they are sorted before tests
        // compare them with a list.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path folder_;
};

std::string PanesText(const WorkspaceSnapshot& workspace) {
    std::ostringstream out;
    JsonWriter json(out);
    WritePanesJson(json, workspace);
    json.Finish();
    // Parsing throws on malformed JSON, and the compact dump drops the writer's line breaks and
    // sorts the keys. The expected texts therefore have their keys in alphabetical order, whatever
    // order the writer used.
    return nlohmann::json::parse(out.str()).dump();
}

TEST(Exports, PanesJsonKeepsTheDocumentedLayout) {
    EXPECT_EQ(
        PanesText(SmallWorkspace()),
        R"([{"active":false,"axis":null,"labels":[],"traces":[{"mode":0,"points":[[4.0,10.0],[5.0,20.0]],)"
        R"("title":"TIC from Sample 1 (Demo) of demo.mzML"}]},)"
        R"({"active":true,"axis":[4.0,5.0],"labels":[{"style":1,"text":"195.5","trace":1,"x":4.2,"y":2625000.0}],)"
        R"("traces":[{"mode":1,"points":[[4.1,0.30000000000000004],[4.2,2500000.0]],"title":"195.0-196.0 \"a\", b"},)"
        R"({"mode":0,"points":[[4.1,-1e-300]],"title":""}]}])");
}

TEST(Exports, PanesJsonOfNothing) {
    EXPECT_EQ(PanesText(WorkspaceSnapshot{}), "[]");
    WorkspaceSnapshot w;
    w.panes.emplace_back();
    // JSON has no NaN, so the y becomes null while the point keeps its x and its place.
    w.panes[0].traces.push_back({"t", 0, {{1, NAN}}, false});
    EXPECT_EQ(PanesText(w),
              R"([{"active":false,"axis":null,"labels":[],"traces":[{"mode":0,"points":[[1.0,null]],"title":"t"}]}])");
}

TEST(Exports, TracesCsvLongGivesTheTitleOnceAndTheRangeAtFullPrecision) {
    WorkspaceSnapshot w = SmallWorkspace();
    // 195.75000000000003 is the next double after 195.75, so the end of the range must be written
    // with all its digits. The second trace has no range and leaves both cells empty. Its empty
    // title is still written as "", unlike the bare empty cell on a trace's later rows.
    w.panes[1].traces[0].massRange = MassRange{195.25, 195.75000000000003};
    EXPECT_EQ(TracesCsv(w.panes[1]),
              "trace,title,x,y,mz_start,mz_end\n"
              "1,\"195.0-196.0 \"\"a\"\", b\",4.1,0.30000000000000004,195.25,195.75000000000003\n"
              "1,,4.2,2500000,195.25,195.75000000000003\n"
              "2,\"\",4.1,-1e-300,,\n");
    EXPECT_EQ(TracesCsv(PaneSnapshot{}), "trace,title,x,y,mz_start,mz_end\n");
}

TEST(Exports, TracesCsvWideHasOneColumnPerTraceOnTheUnionOfTimes) {
    WorkspaceSnapshot w = SmallWorkspace();
    w.panes[1].traces[0].massRange = MassRange{195.25, 195.75};
    w.panes[1].traces[1].title = "ADC \"UV\", 254 nm";
    // The first column is headed by the middle of its range, (195.25 + 195.75) / 2 = 195.5, the
    // second by its title. Time 4.2 occurs in both traces and gives one row, where the NaN leaves
    // the same empty cell as a missing point.
    w.panes[1].traces[1].points = {{4.05, 1}, {4.2, NAN}};
    EXPECT_EQ(TracesCsv(w.panes[1], CsvLayout::Wide),
              "rt_min,195.5,\"ADC \"\"UV\"\", 254 nm\"\n"
              "4.05,,1\n"
              "4.1,0.30000000000000004,\n"
              "4.2,2500000,\n");
    EXPECT_EQ(TracesCsv(PaneSnapshot{}, CsvLayout::Wide), "rt_min\n");
}

// A whole run's overlay: many traces, one longer than a worker's share of rows, an empty one, one that is no
// XIC, titles that need quoting, values that are not finite.
PaneSnapshot LargeOverlay() {
    PaneSnapshot pane;
    std::mt19937_64 random(31);
    std::uniform_real_distribution<double> counts(0, 1e7);
    for (int t = 0; t < 120; ++t) {
        TraceSnapshot trace;
        trace.title = "XIC " + std::to_string(100 + t) + ".25 to \"" + std::to_string(t) + "\", amu";
        if (t % 17 != 3) trace.massRange = MassRange{100 + t + 0.1 * t, 100.5 + t + 1.0 / 3};
        const int points = t == 7 ? 100000 : t == 11 ? 0 : 1500 + 37 * t;
        // Every fifth trace from t = 1 on is shifted by half a step, so its times fall between
        // those of the others and give the wide table rows of their own. The NaN test comes first:
        // i = 5 is NaN although it is also a multiple of 5.
        for (int i = 0; i < points; ++i)
            trace.points.push_back({(t % 5 == 1 ? i + 0.5 : i) / 120.0,  // some at times of their own
                                    i % 997 == 5 ? NAN
                                    : i % 5 == 0 ? std::floor(counts(random))
                                                 : counts(random)});
        pane.traces.push_back(std::move(trace));
    }
    return pane;
}

// The long table as the plain definition writes it, one cell after another on one thread.
std::string LongTableCellByCell(const PaneSnapshot& pane) {
    std::ostringstream text;
    util::CsvOutput out(text);
    out.Append("trace,title,x,y,mz_start,mz_end\n");
    // A trace without points gives no row, so its number is skipped: LargeOverlay's t = 11 would
    // be trace 12. In the wide table it still has a column.
    for (size_t t = 0; t < pane.traces.size(); ++t)
        for (size_t i = 0; i < pane.traces[t].points.size(); ++i) {
            const TraceSnapshot& trace = pane.traces[t];
            out.Integer(static_cast<long long>(t + 1));
            out.Append(',');
            if (i == 0) out.QuotedCell(trace.title);
            out.Append(',');
            out.Number(trace.points[i].x);
            out.Append(',');
            out.Number(trace.points[i].y);
            out.Append(',');
            if (trace.massRange) out.Number(trace.massRange->startAmu);
            out.Append(',');
            if (trace.massRange) out.Number(trace.massRange->endAmu);
            out.Append('\n');
        }
    return text.str();
}

// The wide table as the plain definition writes it: a merge of the traces' times, a cell after another.
std::string WideTableCellByCell(const PaneSnapshot& pane) {
    std::ostringstream text;
    util::CsvOutput out(text);
    out.Append("rt_min");
    for (const TraceSnapshot& trace : pane.traces) {
        out.Append(',');
        if (trace.massRange)
            out.Number((trace.massRange->startAmu + trace.massRange->endAmu) / 2);
        else
            out.Cell(trace.title);
    }
    out.Append('\n');
    // next[t] is the first point of trace t not yet written. The merge needs each trace's times
    // finite and ascending, since INFINITY means that all traces are used up.
    std::vector<size_t> next(pane.traces.size(), 0);
    for (;;) {
        double time = INFINITY;
        for (size_t t = 0; t < pane.traces.size(); ++t)
            if (next[t] < pane.traces[t].points.size()) time = std::min(time, pane.traces[t].points[next[t]].x);
        if (time == INFINITY) return text.str();
        out.Number(time);
        for (size_t t = 0; t < pane.traces.size(); ++t) {
            out.Append(',');
            const TracePoints& points = pane.traces[t].points;
            // Exact comparison is right here, as time was copied from one of these points. At
            // least one trace moves on in each round, so the loop ends.
            if (next[t] < points.size() && points[next[t]].x == time) out.Number(points[next[t]++].y);
        }
        out.Append('\n');
    }
}

// Compared by the first difference: a failure message holding both texts would be of no use.
void ExpectSameText(const std::string& actual, const std::string& expected) {
    const auto [at, _] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    EXPECT_EQ(actual.size(), expected.size());
    // This alone would accept a text that is cut short, since the mismatch then lies at its end;
    // the size check above catches that.
    EXPECT_TRUE(at == actual.end()) << "differs at byte " << at - actual.begin() << ": "
                                    << std::string(at, actual.end()).substr(0, 80);
}

TEST(Exports, ALargeOverlayFormattedOnWorkersIsTheSingleThreadText) {
    WorkspaceSnapshot w;
    w.panes = {SmallWorkspace().panes[0], LargeOverlay()};
    const std::string single = LongTableCellByCell(w.panes[1]);
    ASSERT_GT(single.size(), 10u << 20);
    const std::string wide = WideTableCellByCell(w.panes[1]);
    for (unsigned workers : {0u, 1u, 8u}) {
        SCOPED_TRACE(workers);
        ExpectSameText(TracesCsv(w.panes[1], CsvLayout::Long, workers), single);
        ExpectSameText(TracesCsv(w.panes[1], CsvLayout::Wide, workers), wide);
    }
    auto json = [&](unsigned workers) {
        std::ostringstream out;
        JsonWriter writer(out, workers);
        WritePanesJson(writer, w);
        writer.Finish();
        return out.str();
    };
    ExpectSameText(json(8), json(0));
}

TEST_F(ExportFolder, WritesTheOverlayPaneInPlace) {
    std::string path = (folder_ / "traces.csv").string();
    WorkspaceSnapshot w = SmallWorkspace();
    WriteTracesCsv(path, w);
    EXPECT_EQ(ReadAll(path), TracesCsv(w.panes[1]));
    // Without an active pane the last pane is the overlay; an old file is replaced whole.
    w.panes[1].active = false;
    // After the swap the last pane is the former source, so the second file must differ from the
    // first.
    std::swap(w.panes[0], w.panes[1]);
    WriteTracesCsv(path, w);
    EXPECT_EQ(ReadAll(path), TracesCsv(w.panes[1]));
    EXPECT_EQ(Names(), (std::vector<std::string>{"traces.csv"})) << "no temporary file stays";
}

TEST_F(ExportFolder, FailuresNameTheFileAndLeaveNothing) {
    std::string missing = (folder_ / "no-such-folder" / "traces.csv").string();
    try {
        WriteTracesCsv(missing, SmallWorkspace());
        FAIL() << "no error";
    } catch (const util::ExportError& error) {
        // Searching backwards from position 0 tests only the start of the message, which leaves
        // the temporary name's ending open.
        EXPECT_EQ(std::string(error.what()).rfind("cannot create " + missing + ".tmp-", 0), 0u) << error.what();
    }
    // A folder in the way of the final name: the rename fails and the temporary file goes.
    fs::create_directories(folder_ / "taken");
    EXPECT_THROW(util::WriteFileAtomically((folder_ / "taken").string(), "x"), util::ExportError);
    EXPECT_EQ(Names(), std::vector<std::string>{"taken"});
    try {
        WriteTracesCsv((folder_ / "t.csv").string(), WorkspaceSnapshot{});
        FAIL() << "no error";
    } catch (const util::ExportError& error) {
        EXPECT_NE(std::string(error.what()).find("the workspace has no pane"), std::string::npos);
    }
    // The refused export left neither t.csv nor a temporary file.
    EXPECT_EQ(Names(), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace halvorin::render
