/*
 * Makes a minimum and maximum search reusable by storing the run of offsets it covered beside the
 * two positions found. Find does the full scan; Answers compares runs and not y values, so the
 * points must be unchanged since. ExpectedBounds copies both bounds under one lock, so a reader
 * cannot get one old and one new.
 */
#include "halvorin/objects/MinMaxMemo.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace halvorin::objects {

namespace {

// Offsets of the points with x in [x1, x2], as FindMinMax selects them.
std::pair<size_t, size_t> RunOf(const SeriesPoints& points, double x1, double x2) {
    const auto& xs = points.X();
    const auto begin = std::lower_bound(xs.begin(), xs.end(), x1);
    // With x = 1, 2, 2, 3, the bounds 2 to 2.5 and 1.5 to 2.9 both give [1, 3), so one answer
    // serves both.
    const auto end = std::upper_bound(begin, xs.end(), x2);
    return {static_cast<size_t>(begin - xs.begin()), static_cast<size_t>(end - xs.begin())};
}

}  // namespace

std::optional<MinMaxMemo> MinMaxMemo::Find(const SeriesPoints& points, double x1, double x2) {
    if (!(x1 <= x2)) return std::nullopt;
    MinMaxMemo memo;
    std::tie(memo.begin_, memo.end_) = RunOf(points, x1, x2);
    FindMinMax(points, x1, x2, memo.minIndex_, memo.maxIndex_);
    return memo;
}

bool MinMaxMemo::Answers(const SeriesPoints& points, double x1, double x2) const {
    return x1 <= x2 && RunOf(points, x1, x2) == std::pair{begin_, end_};
}

ExpectedBounds::Bounds ExpectedBounds::Get() const {
    std::lock_guard lock(mutex_);
    return bounds_;
}

void ExpectedBounds::Set(double x1, double x2) {
    std::lock_guard lock(mutex_);
    bounds_ = {x1, x2};
}

}  // namespace halvorin::objects
