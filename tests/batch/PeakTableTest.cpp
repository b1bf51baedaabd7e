#include <gtest/gtest.h>

#include <cmath>

#include "halvorin/objects/PeakTable.h"

namespace halvorin::objects {
namespace {

TraceRecord Xic(std::vector<double> x, std::vector<double> y, double startAmu, double endAmu) {
    TraceRecord trace;
    trace.kind = SeriesKind::Extracted;
    trace.xMinutes = std::move(x);
    trace.y = std::move(y);
    trace.xicRangeAmu = MassRangeAmu{startAmu, endAmu};
    return trace;
}

TEST(PeakTable, MeasuresThePeakInsideTheSelection) {
    PaneRecord pane;
    // A triangle on 1..5 min with its apex 100 at 3; a taller point outside the selection does not count.
    pane.traces.push_back(Xic({0, 1, 2, 3, 4, 5, 6}, {500, 0, 50, 100, 50, 0, 0}, 249.75, 250.25));
    pane.traces.push_back(TraceRecord{});  // an analog trace: no range, no row
    pane.traces.push_back(Xic({1, 2}, {10, 20}, 99.9, 100.1));
    pane.traces[0].labels.push_back({"250.0", 3, 1.05 * 100, 1});

    const std::vector<PeakRow> rows = PeakTable(pane, 1, 5);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].trace, 1);
    EXPECT_EQ(rows[0].centreAmu, 250.0);
    EXPECT_EQ(rows[0].apexRtMinutes, 3.0);
    EXPECT_EQ(rows[0].apexIntensity, 100.0);
    EXPECT_DOUBLE_EQ(rows[0].areaCountsMinutes, 200.0);
    ASSERT_TRUE(rows[0].fwhmMinutes);
    EXPECT_DOUBLE_EQ(*rows[0].fwhmMinutes, 2.0) << "crossings at 2 and 4 min";
    EXPECT_TRUE(rows[0].labelled);

    // The second XIC never falls to half its apex inside the selection: no width.
    EXPECT_EQ(rows[1].trace, 3);
    EXPECT_NEAR(rows[1].centreAmu, 100.0, 1e-12);
    EXPECT_EQ(rows[1].apexRtMinutes, 2.0);
    EXPECT_FALSE(rows[1].fwhmMinutes);
    EXPECT_FALSE(rows[1].labelled);
}

TEST(PeakTable, EdgeCasesGiveNoApexOrNoWidthRatherThanAWrongOne) {
    PaneRecord pane;
    pane.traces.push_back(Xic({1, 2}, {10, 20}, 10, 11));        // no point inside the selection
    pane.traces.push_back(Xic({5, 6, 7}, {0, 0, 0}, 10, 11));    // flat zero: an apex, no width
    pane.traces.push_back(Xic({5, 6, 7}, {4, 8, 8}, 10, 11));    // a tie: the first apex
    pane.traces.push_back(Xic({5, 6, 7}, {1, NAN, 1}, 10, 11));  // a NaN is passed over
    const std::vector<PeakRow> rows = PeakTable(pane, 5, 7);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows[0].apexRtMinutes);
    EXPECT_EQ(rows[0].areaCountsMinutes, 0);
    EXPECT_EQ(rows[1].apexIntensity, 0.0);
    EXPECT_FALSE(rows[1].fwhmMinutes);
    EXPECT_EQ(rows[2].apexRtMinutes, 6.0);
    EXPECT_EQ(rows[3].apexRtMinutes, 5.0);
    EXPECT_FALSE(std::isnan(rows[3].areaCountsMinutes));
}

}  // namespace
}  // namespace halvorin::objects
