#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "halvorin/batch/BatchPlan.h"

namespace halvorin::batch {
namespace {

namespace fs = std::filesystem;

// The workflow learns from the plan alone which files a row's run leaves in its folder.
TEST(BatchPlan, ListsTheFilesARowsRunWritesAndReadsBackItsRows) {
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
    EXPECT_EQ(back.rows[0].args, (std::vector<std::string>{"run", "/data/a.mzML", "--select", "1:2", "--set",
                                                           "massTol=0.02", "--out", (out / "a").string(), "--quiet"}));
    fs::remove_all(out);
}

}  // namespace
}  // namespace halvorin::batch
