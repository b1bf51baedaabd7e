/*
 * Checks that ReportHtml escapes file names and error texts before they enter the page, using one
 * failed row built by hand so that no batch has to run.
 */
#include <gtest/gtest.h>

#include "halvorin/batch/Report.h"

namespace halvorin::batch {
namespace {

TEST(Report, EveryTextFromOutsideIsEscaped) {
    Plan plan;
    plan.manifest = "/m/<runs>.tsv";
    plan.outDir = "/nonexistent-batch-folder";
    plan.rows.push_back({"r1", "/d/<script>alert(1)</script>.mzML", "1", "2", 2, {}, {}, {}});
    // The outcome points into plan.rows, so that vector must not grow after this line.
    std::vector<RowOutcome> outcomes{{&plan.rows[0], RowStatus::Failed, "error 5: \"<b>\" & more", 0, 1.5, {}}};
    const std::string html = ReportHtml(plan, outcomes);
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;.mzML"), std::string::npos);
    EXPECT_NE(html.find("error 5: &quot;&lt;b&gt;&quot; &amp; more"), std::string::npos);
    EXPECT_NE(html.find("0 of 1 rows done"), std::string::npos);
}

}  // namespace
}  // namespace halvorin::batch
