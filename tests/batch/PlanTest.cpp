#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "halvorin/automation/Registrar.h"
#include "halvorin/batch/BatchPlan.h"

namespace halvorin::batch {
namespace {

namespace fs = std::filesystem;

// A plan resolves each row's settings through the component, so the tests register it in a store of their
// own rather than reading whatever the user's store holds.
class BatchPlan : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("PELMORIX_STORE", store_.c_str(), 1);
        std::ostringstream said;
        automation::Register(std::string(PELMORIX_BIN_DIR) + "/libpelmorix.so", said);
    }
    void TearDown() override {
        ::unsetenv("PELMORIX_STORE");
        fs::remove(store_);
    }

private:
    const fs::path store_ = fs::temp_directory_path() / ("plan-store-" + std::to_string(::getpid()) + ".ini");
};

// The workflow learns from the plan alone which files a row's run leaves in its folder.
TEST_F(BatchPlan, ListsTheFilesARowsRunWritesAndReadsBackItsRows) {
    const fs::path out = fs::temp_directory_path() / ("plan-test-" + std::to_string(::getpid()));
    ManifestRow row;
    row.line = 2, row.label = "a", row.file = "/data/a.mzML", row.start = "1", row.end = "2";
    WritePlan(MakePlan("/m/runs.tsv", {row}, out.string(), {{"massTol", "0.02"}}));

    std::ifstream in(out / PlanFileName);
    const nlohmann::json doc = nlohmann::json::parse(in);
    EXPECT_EQ(doc["outputs"],
              nlohmann::json({"result.json", "traces.csv", "peaks.csv", "workspace.png", "workspace.svg"}));
    const Plan back = ReadPlan(out.string());
    ASSERT_EQ(back.rows.size(), 1u);
    // The row runs with all six settings as the component resolved them, the batch's --set among them.
    const std::vector<std::string>& args = back.rows[0].args;
    const std::vector<std::string_view>& names = run::SettingNames();
    ASSERT_EQ(args.size(), 4 + 2 * names.size() + 3);
    EXPECT_EQ((std::vector<std::string>(args.begin(), args.begin() + 4)),
              (std::vector<std::string>{"run", "/data/a.mzML", "--select", "1:2"}));
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(args[4 + 2 * i], "--set");
        EXPECT_TRUE(args[5 + 2 * i].starts_with(std::string(names[i]) + "=")) << args[5 + 2 * i];
    }
    EXPECT_NE(std::find(args.begin(), args.end(), "massTol=0.02"), args.end());
    EXPECT_EQ((std::vector<std::string>(args.end() - 3, args.end())),
              (std::vector<std::string>{"--out", (out / "a").string(), "--quiet"}));
    fs::remove_all(out);
}

// --index reaches the component's runs, outside their fingerprints; `xic` has no such option, so a row of
// masses must not be given it.
TEST_F(BatchPlan, IndexGoesToRunRowsOnlyAndLeavesTheFingerprint) {
    const fs::path out = fs::temp_directory_path() / ("plan-index-test-" + std::to_string(::getpid()));
    ManifestRow run, masses;
    run.line = 2, run.label = "r", run.file = "/data/a.mzML", run.start = "1", run.end = "2";
    masses.line = 3, masses.label = "m", masses.file = "/data/a.mzML", masses.start = "1", masses.end = "2";
    masses.mz = "195.0877";
    const Plan plain = MakePlan("/m/runs.tsv", {run, masses}, out.string(), {});
    const Plan indexed = MakePlan("/m/runs.tsv", {run, masses}, out.string(), {}, true);
    ASSERT_EQ(indexed.rows.size(), 2u);
    EXPECT_EQ(indexed.rows[0].args.back(), "--index");
    EXPECT_EQ(indexed.rows[0].args.front(), "run");
    EXPECT_EQ(indexed.rows[1].args.front(), "xic");
    EXPECT_EQ(std::count(indexed.rows[1].args.begin(), indexed.rows[1].args.end(), "--index"), 0);
    for (size_t r = 0; r < 2; ++r) EXPECT_EQ(indexed.rows[r].fingerprint, plain.rows[r].fingerprint) << r;
}

}  // namespace
}  // namespace halvorin::batch
