#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

}  // namespace
}  // namespace halvorin::batch
