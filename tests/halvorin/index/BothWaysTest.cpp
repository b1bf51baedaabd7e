// The program's outputs do not depend on an index: every run of every shared file and of the demo run writes
// the same bytes decoding the file, built from a pass that also builds the index, and served from the index.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../../cli/Program.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

// Runs the command-line program on the demo file and any shared data files, and compares exit
// codes, error text and output bytes between decoding a file and reading its index. One call
// affects the next through the cache folder on disk, so order matters: decode while the cache is
// empty, then build the index, then repeat the first command to be served from it. The last test
// covers the index command's own messages, files and exit codes.
std::vector<fs::path> Files() {
    std::vector<fs::path> files{DemoFile()};
    // With no shared folder the list is the demo file alone, and the tests still run.
    if (const fs::path shared = SharedData(); !shared.empty())
        for (const auto& item : fs::directory_iterator(shared))
            if (item.path().filename().string().find(".mz") != std::string::npos) files.push_back(item.path());
    // Directory iteration has no defined order, so sorting makes the order repeatable. The demo
    // file stays first; when it is alone the range is empty and nothing moves.
    std::sort(files.begin() + 1, files.end());
    return files;
}

// Every file the run wrote, by name.
std::map<std::string, std::string> Outputs(const fs::path& folder) {
    // Keyed by bare file name, without the folder, so that the maps of two output folders can be
    // compared directly.
    std::map<std::string, std::string> outputs;
    for (const auto& item : fs::directory_iterator(folder))
        outputs[item.path().filename().string()] = ReadFile(item.path());
    return outputs;
}

// Points the index cache at a test's own folder until the end of the scope. The destructor unsets
// the variable and does not bring back an earlier value, so scopes must not be nested: the end of
// the inner one would also end the outer one's setting.
class IndexCacheScope {
public:
    explicit IndexCacheScope(const fs::path& folder) { ::setenv("HALVORIN_INDEX_CACHE", folder.c_str(), 1); }
    ~IndexCacheScope() { ::unsetenv("HALVORIN_INDEX_CACHE"); }
};

TEST(IndexBothWays, EveryOutputIsTheSameBytesWithAndWithoutAnIndex) {
    const TempDir dir;
    // Declared after dir, so it is destroyed first: the variable is gone before the folder it
    // names.
    const IndexCacheScope cache(dir / "cache");
    ASSERT_EQ(RunHalvorin({"register"}, dir / "store.ini").exitCode, 0);
    for (const fs::path& file : Files()) {
        // The whole run, and the first MS2 experiment where there is one: every pass of the component.
        for (const std::vector<std::string>& experiment :
             {std::vector<std::string>{}, std::vector<std::string>{"--ms-level", "2"}}) {
            SCOPED_TRACE(file.filename().string() + (experiment.empty() ? "" : " MS2"));
            // Without this the MS2 pass would find the index left by the whole-run pass of the
            // same file, and its "decoded" run would not be decoding.
            fs::remove_all(dir / "cache");
            // The three ways share these arguments and differ in the output folder and the extra
            // flags, so a difference in the output comes from the index.
            auto run = [&](const std::string& out, std::vector<std::string> extra) {
                std::vector<std::string> args{"run",   file.string(),        "--select", "0:100000",        "--quiet",
                                              "--out", (dir / out).string(), "--ui",     "script:/dev/null"};
                args.insert(args.end(), experiment.begin(), experiment.end());
                args.insert(args.end(), extra.begin(), extra.end());
                return RunHalvorin(args, dir / "store.ini");
            };
            const ProgramResult decoded = run("decoded", {});
            // Just the MS2 pass may fail here; a failing whole run has an empty experiment and
            // goes on to the assertion below.
            if (decoded.exitCode != 0 && !experiment.empty()) continue;  // no MS2 scans
            ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
            const ProgramResult building = run("building", {"--index"});
            ASSERT_EQ(building.exitCode, 0) << building.err;
            EXPECT_EQ(building.err, decoded.err);
            // Same arguments as the decoded run; what has changed is the cache, which the building
            // run has filled.
            const ProgramResult served = run("served", {});
            ASSERT_EQ(served.exitCode, 0) << served.err;
            EXPECT_EQ(served.err, decoded.err);
            const auto expected = Outputs(dir / "decoded");
            // Two empty folders would compare equal and prove nothing.
            ASSERT_FALSE(expected.empty());
            for (const char* other : {"building", "served"}) {
                const auto outputs = Outputs(dir / other);
                // Equal counts, with every expected name looked up below, mean that neither side
                // has a file the other lacks.
                ASSERT_EQ(outputs.size(), expected.size()) << other;
                // Compared with == inside EXPECT_TRUE so that a mismatch prints the file's name
                // and not the whole contents of both.
                for (const auto& [name, bytes] : expected)
                    EXPECT_TRUE(outputs.at(name) == bytes) << name << " differs " << other;
            }
            // The folder names are used again in the next pass, where leftover files would be
            // counted as that pass's outputs.
            for (const char* out : {"decoded", "building", "served"}) fs::remove_all(dir / out);
        }
    }
}

// `halvorin xic` reads an index as a run does: the sums and the highest points, narrow and wide windows, the
// same bytes decoding and served.
TEST(IndexBothWays, TheUsersXicsAreTheSameBytesWithAndWithoutAnIndex) {
    const TempDir dir;
    const IndexCacheScope cache(dir / "cache");
    const std::vector<fs::path> files = Files();
    // The trace below reads elements 1 and 3, the width and the aggregate, so keep this order in
    // new entries.
    const std::vector<std::vector<std::string>> asks{{"--ppm", "10", "--agg", "sum"},
                                                     {"--ppm", "10", "--agg", "max"},
                                                     {"--tol", "50", "--agg", "sum"},
                                                     {"--tol", "50", "--agg", "max"}};
    // One call covers all the files and writes to a folder named from the way and the position in
    // asks, such as "decoded0" or "served3".
    auto xic = [&](size_t ask, const std::string& way) {
        std::vector<std::string> args{"xic",
                                      "--mz",
                                      "195.0877,327.6,360.15,500",
                                      "--quiet",
                                      "--format",
                                      "json,csv",
                                      "--out",
                                      (dir / (way + std::to_string(ask))).string()};
        args.insert(args.end(), asks[ask].begin(), asks[ask].end());
        for (const fs::path& file : files) args.push_back(file.string());
        return RunHalvorin(args, dir / "store.ini");
    };
    // All four questions are answered before the index command runs, while the cache is still
    // empty; the results are kept to compare error text later.
    std::vector<ProgramResult> decoded;
    for (size_t ask = 0; ask < asks.size(); ++ask) {
        decoded.push_back(xic(ask, "decoded"));
        ASSERT_EQ(decoded.back().exitCode, 0) << decoded.back().err;
    }
    std::vector<std::string> index{"index", "--quiet"};
    for (const fs::path& file : files) index.push_back(file.string());
    ASSERT_EQ(RunHalvorin(index, dir / "store.ini").exitCode, 0);
    for (size_t ask = 0; ask < asks.size(); ++ask) {
        SCOPED_TRACE(asks[ask][1] + " " + asks[ask][3]);
        const ProgramResult served = xic(ask, "served");
        ASSERT_EQ(served.exitCode, 0) << served.err;
        EXPECT_EQ(served.err, decoded[ask].err);
        const auto expected = Outputs(dir / ("decoded" + std::to_string(ask)));
        const auto outputs = Outputs(dir / ("served" + std::to_string(ask)));
        ASSERT_EQ(outputs.size(), expected.size());
        for (const auto& [name, bytes] : expected) EXPECT_TRUE(outputs.at(name) == bytes) << name << " differs";
    }
    // The index was read, not passed over: each damaged one is found and said once, and the file decoded.
    size_t damagedIndexes = 0;
    for (const auto& item : fs::recursive_directory_iterator(dir / "cache"))
        if (item.is_regular_file() && item.path().extension() == ".hxi") {
            // An index longer than 600 bytes loses its tail but keeps its name and place, so the
            // program still comes across it.
            fs::resize_file(item.path(), 600);
            ++damagedIndexes;
        }
    // One index per input file, which is what lets the number of messages be checked against
    // files.size() below.
    ASSERT_EQ(damagedIndexes, files.size());
    const ProgramResult damaged = xic(0, "damaged");
    ASSERT_EQ(damaged.exitCode, 0) << damaged.err;
    size_t said = 0;
    // The assignment inside the condition moves at to the next hit, and ++at steps past its first
    // character so that the same hit is not counted twice.
    for (size_t at = 0; (at = damaged.err.find("decoding the file instead", at)) != std::string::npos; ++at) ++said;
    EXPECT_EQ(said, files.size()) << damaged.err;
    EXPECT_TRUE(Outputs(dir / "damaged0") == Outputs(dir / "decoded0"));
}

// `halvorin index`: what it says, what it leaves, and its exit codes.
TEST(IndexCommand, IndexesFilesAndFoldersAndSaysWhatItCouldNot) {
    const TempDir dir;
    const IndexCacheScope cache(dir / "cache");
    fs::create_directories(dir / "data");
    // Two copies with the same bytes under different names: each must be reported under its own
    // path.
    fs::copy_file(DemoFile(), dir / "data" / "a.mzML");
    fs::copy_file(DemoFile(), dir / "data" / "b.mzML");
    WriteFile(dir / "data" / "notes.txt", "not data");

    ProgramResult r = RunHalvorin({"index", (dir / "data").string()}, dir / "store.ini");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("indexed " + (dir / "data" / "a.mzML").string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("indexed " + (dir / "data" / "b.mzML").string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("of the file)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("notes.txt"), std::string::npos);

    // The folder command above has already indexed this file into the same cache, so there is
    // nothing left to do, and that counts as success.
    r = RunHalvorin({"index", (dir / "data" / "a.mzML").string()}, dir / "store.ini");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("up to date"), std::string::npos) << r.out;

    r = RunHalvorin({"index", "--index-beside", "--quiet", (dir / "data" / "a.mzML").string()}, dir / "store.ini");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The suffix is added to the full file name, so a.mzML gives a.mzML.hxi and not a.hxi.
    EXPECT_TRUE(fs::exists(dir / "data" / "a.mzML.hxi"));

    // A file that is not there and one that is no data: each said, the others still indexed, exit code 1.
    WriteFile(dir / "data" / "c.mzML", "<mzML>broken");
    // b.mzML was indexed above, so --force is needed for it to be reported as "indexed" again and
    // not as up to date. The missing path comes first, which shows that a failure does not stop
    // the paths after it.
    r = RunHalvorin({"index", "--force", (dir / "missing.mzML").string(), (dir / "data").string()}, dir / "store.ini");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("halvorin index: " + (dir / "missing.mzML").string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("halvorin index: " + (dir / "data" / "c.mzML").string()), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("indexed " + (dir / "data" / "b.mzML").string()), std::string::npos) << r.out;

    r = RunHalvorin({"index"}, dir / "store.ini");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("PATH is required"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace cli_test
