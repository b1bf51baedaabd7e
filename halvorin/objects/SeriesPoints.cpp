/*
 * Holds ascending x values with y values that are either present or supplied later by a pending
 * object, and searches them. The Checked factories refuse bad input once, which lets FindIndexOfX
 * and FindMinMax use binary search without testing the order again. Arrays can be shared between
 * series, so SetY copies a shared y array before writing. Offsets inside are 0-based, while
 * positions exchanged with callers are 1-based.
 */
#include "halvorin/objects/SeriesPoints.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "halvorin/objects/Text.h"
#include "host/DataSeries.h"
#include "platform/ScriptError.h"

namespace halvorin::objects {

using platform::RaiseStandard;
namespace perr = platform::errors;

const std::vector<double>& SeriesPoints::Empty() noexcept {
    // Being static, the vector stays valid after the call, so a reference to it can stand in where
    // a series has no array.
    static const std::vector<double> empty;
    return empty;
}

SeriesPoints::Values SeriesPoints::SharedY() const {
    // This may be null for a series without values; Y turns that into the empty vector.
    if (!pendingY) return ys;
    Values made = pendingY->Get();
    // The number of pending values is unknown until they are made, so it is compared with x here
    // and not in Checked. A null result is refused even when x is empty.
    if (!made || made->size() != X().size())
        RaiseStandard(perr::InvalidArgument, "the series' y values were made for " +
                                                 std::to_string(made ? made->size() : 0) + " points, not " +
                                                 std::to_string(X().size()));
    return made;
}

const std::vector<double>& SeriesPoints::Y() const {
    if (!pendingY) return ys ? *ys : Empty();
    // The pending values keep the array they made for as long as they live, and this series keeps them.
    return *SharedY();
}

// The caller must pass a 0-based offset inside the series, such as CheckedOffset returns.
void SeriesPoints::SetY(size_t offset, double y) {
    if (pendingY) {
        ys = SharedY();  // shared with the pending values, so copied below
        // Dropped after ys is set, so if SharedY raises, the series is unchanged and still
        // pending.
        pendingY.reset();
    }
    // Other holders of the array must keep their old values. A sole holder writes in place, so a
    // series of edits does not copy the array each time.
    if (ys.use_count() > 1) ys = std::make_shared<std::vector<double>>(*ys);
    const_cast<std::vector<double>&>(*ys)[offset] = y;  // made here, as a vector that is not const
}

SeriesPoints SeriesPoints::Checked(std::vector<double> x, std::vector<double> y, std::string_view what) {
    return Checked(std::make_shared<std::vector<double>>(std::move(x)), std::move(y), what);
}

SeriesPoints SeriesPoints::Checked(Values xValues, std::vector<double> y, std::string_view what) {
    // A null array counts as empty, so it passes when there are no y values either.
    const std::vector<double>& x = xValues ? *xValues : Empty();
    const std::string name(what);
    if (x.size() != y.size())
        RaiseStandard(perr::InvalidArgument, name + ": " + std::to_string(x.size()) + " x values but " +
                                                 std::to_string(y.size()) + " y values");
    CheckX(x, name);
    SeriesPoints points;
    points.xs = std::move(xValues);
    points.ys = std::make_shared<std::vector<double>>(std::move(y));
    return points;
}

SeriesPoints SeriesPoints::Checked(Values xValues, std::shared_ptr<const PendingValues> y, std::string_view what) {
    // Just x can be checked at this point; SharedY compares the counts at the first read of y.
    CheckX(xValues ? *xValues : Empty(), std::string(what));
    SeriesPoints points;
    points.xs = std::move(xValues);
    points.pendingY = std::move(y);
    return points;
}

void SeriesPoints::CheckX(const std::vector<double>& x, const std::string& name) {
    // Positions are handed out as int32_t, so a longer series would have points that no position
    // could name.
    if (x.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        RaiseStandard(perr::InvalidArgument, name + ": more points than a 32-bit position can address");
    for (size_t i = 0; i < x.size(); ++i) {
        // NaN needs its own test: it compares false on both sides, so the order test below would
        // let it through and break the binary searches.
        if (std::isnan(x[i]))
            RaiseStandard(perr::InvalidArgument, name + ": x of point " + std::to_string(i + 1) + " is NaN");
        // Equal neighbours pass. For 1, 3, 2 the error names point 3.
        if (i > 0 && x[i] < x[i - 1])
            RaiseStandard(perr::InvalidArgument, name + ": x of point " + std::to_string(i + 1) + " (" +
                                                     text::Number(x[i]) + ") is below that of point " +
                                                     std::to_string(i) + " (" + text::Number(x[i - 1]) + ")");
    }
}

size_t CheckedOffset(const SeriesPoints& points, int32_t index, std::string_view member) {
    if (index < 1 || index > points.Count())
        RaiseStandard(perr::SubscriptOutOfRange, std::string(member) + "(" + std::to_string(index) +
                                                     ") of a series of " + text::Counted(points.Count(), "point"));
    return static_cast<size_t>(index - 1);
}

int32_t FindIndexOfX(const SeriesPoints& points, double x, int32_t mode) {
    if (std::isnan(x)) RaiseStandard(perr::InvalidArgument, "FindIndexOfX: the x value is NaN");
    const auto& xs = points.X();
    // Positions below are 0-based offsets; the result is 1-based.
    const auto firstAbove = std::upper_bound(xs.begin(), xs.end(), x);      // first x > value
    const auto firstAtOrAbove = std::lower_bound(xs.begin(), xs.end(), x);  // first x >= value
    // For x = 1, 2, 2, 4 and the value 2, firstAbove is offset 3 and firstAtOrAbove offset 1, so
    // the last at or below is position 3 and the first at or above position 2.
    switch (mode) {
        // The offset of the first greater x equals the number of values at or below x, which is
        // already the 1-based position of the last of them, or 0 when there is none.
        case host::find_mode::LastAtOrBelow: return static_cast<int32_t>(firstAbove - xs.begin());
        // When every x is below the value this gives the count plus 1, one past the last point, so
        // a caller must check for it.
        case host::find_mode::FirstAtOrAbove: return static_cast<int32_t>(firstAtOrAbove - xs.begin()) + 1;
        case host::find_mode::Nearest: {
            if (xs.empty()) return 0;
            // This exit and the next leave a point on both sides of the value, which makes the
            // step back to below valid.
            if (firstAtOrAbove == xs.end()) return points.Count();
            if (firstAtOrAbove == xs.begin()) return 1;
            const auto below = firstAtOrAbove - 1;
            // The lower position wins a tie, so equal distances give a stable answer.
            const bool takeBelow = x - *below <= *firstAtOrAbove - x;
            return static_cast<int32_t>((takeBelow ? below : firstAtOrAbove) - xs.begin()) + 1;
        }
        default:
            RaiseStandard(perr::InvalidArgument,
                          "FindIndexOfX mode " + std::to_string(mode) + " (the modes are 0, 1 and 2)");
    }
}

void FindMinMax(const SeriesPoints& points, double x1, double x2, int32_t& minIndex, int32_t& maxIndex) {
    // Set before any exit, so 0 and 0 tell the caller that nothing was found: bounds out of order,
    // no point inside, or y values that are all NaN.
    minIndex = 0;
    maxIndex = 0;
    const auto& xs = points.X();
    // x is ascending: the points in [x1, x2] are one run found by binary search. NaN bounds select nothing.
    if (!(x1 <= x2)) return;
    const size_t begin = static_cast<size_t>(std::lower_bound(xs.begin(), xs.end(), x1) - xs.begin());
    const size_t end = static_cast<size_t>(std::upper_bound(xs.begin(), xs.end(), x2) - xs.begin());
    // Y may have to make pending values and may raise, so it is called after the bounds test, and
    // once instead of for each point.
    const double* y = points.Y().data();
    size_t i = begin;
    while (i < end && std::isnan(y[i])) ++i;
    // Past this line y[i] is a number. Starting from NaN would make every later comparison false
    // and hide the real extremes.
    if (i == end) return;
    // Strict comparisons keep the first position of equal extremes; NaN compares false and is passed over.
    size_t minAt = i, maxAt = i;
    double low = y[i], high = y[i];
    for (++i; i < end; ++i) {
        // The subscript moves the position and reads the value in one step. y = 5, 2, 9, 2, 9 ends
        // at offsets 1 and 2, returned as positions 2 and 3.
        if (y[i] < low) low = y[minAt = i];
        if (y[i] > high) high = y[maxAt = i];
    }
    minIndex = static_cast<int32_t>(minAt + 1);
    maxIndex = static_cast<int32_t>(maxAt + 1);
}

}  // namespace halvorin::objects
