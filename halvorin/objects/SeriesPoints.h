#pragma once
// The points of a data series and the searches the host offers on them. Positions are 1-based, as the
// host's callers count them; x values are ascending (retention time or m/z).
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace halvorin::objects {

using SeriesValues = std::shared_ptr<const std::vector<double>>;

// Y values made the first time a series' Y is read (a TIC's summed intensities). Get returns the same array on
// every call, kept for as long as this object lives, or raises the host's error naming what could not be read.
class PendingValues {
public:
    virtual ~PendingValues() = default;
    virtual SeriesValues Get() const = 0;
};

// The arrays are shared, never copied, between the series that hold the same points (a clone, an assigned
// series, the XICs of one extraction, which share their times, the record of a run): a run's traces are
// held once. Writing a value copies the array first when another series shares it.
//
// The y values may be pending: every read of them (Y, SharedY, SetY, and so every search, copy and record
// made from them) makes them first, and may then raise the error of making them. Copies share the pending
// values, which are made once for all of them.
struct SeriesPoints {
    using Values = SeriesValues;

    const std::vector<double>& X() const noexcept { return xs ? *xs : Empty(); }
    const std::vector<double>& Y() const;
    Values SharedY() const;
    const Values& SharedX() const noexcept { return xs; }
    int32_t Count() const noexcept { return static_cast<int32_t>(X().size()); }
    // Sets y at a 0-based offset, copying the y array first when it is shared.
    void SetY(size_t offset, double y);

    // Raises 5 when the arrays differ in length, hold a NaN x or are not in ascending x order, naming
    // `what` (the caller's name for the data) and the first offending position.
    static SeriesPoints Checked(std::vector<double> x, std::vector<double> y, std::string_view what);
    static SeriesPoints Checked(Values x, std::vector<double> y, std::string_view what);
    // The x values checked as above; the y values, one per x, made when first read.
    static SeriesPoints Checked(Values x, std::shared_ptr<const PendingValues> y, std::string_view what);

private:
    static const std::vector<double>& Empty() noexcept;
    static void CheckX(const std::vector<double>& x, const std::string& what);
    Values xs, ys;
    std::shared_ptr<const PendingValues> pendingY;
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
