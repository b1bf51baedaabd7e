#pragma once
// The points of a data series and the searches the host offers on them. Positions are 1-based, as the
// host's callers count them; x values are ascending (retention time or m/z).
#include <cstdint>
#include <string_view>
#include <vector>

namespace halvorin::objects {

struct SeriesPoints {
    std::vector<double> x;
    std::vector<double> y;

    int32_t Count() const noexcept { return static_cast<int32_t>(x.size()); }

    // Raises 5 when the arrays differ in length, hold a NaN x or are not in ascending x order, naming
    // `what` (the caller's name for the data) and the first offending position.
    static SeriesPoints Checked(std::vector<double> x, std::vector<double> y, std::string_view what);
};

// The 0-based offset of position `index`, or 9 naming the member, the position and the count.
size_t CheckedOffset(const SeriesPoints& points, int32_t index, std::string_view member);

// Mode 0: last position with x <= value (0 when none); 1: nearest position, the lower on a tie (0 for an
// empty series); 2: first position with x >= value (Count() + 1 when none). 5 for another mode or a NaN x.
int32_t FindIndexOfX(const SeriesPoints& points, double x, int32_t mode);

// Positions of the smallest and the largest y among the points with x in [x1, x2], the first on ties; NaN
// y values are passed over. Both 0 when no point qualifies.
void FindMinMax(const SeriesPoints& points, double x1, double x2, int32_t& minIndex, int32_t& maxIndex);

}  // namespace halvorin::objects
