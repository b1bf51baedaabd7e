#pragma once
// A FindMinMax answer kept with the points it was found on. The answer depends only on which points lie in
// [x1, x2], a run of offsets in the ascending x values, so it serves every later pair of bounds that selects
// the same run: checking that is two binary searches instead of a scan over the run.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

#include "halvorin/objects/SeriesPoints.h"

namespace halvorin::objects {

class MinMaxMemo {
public:
    // FindMinMax(points, x1, x2) with the run it covered; nothing for bounds that select nothing by rule
    // (x1 > x2 or NaN), which are as quick to answer again.
    static std::optional<MinMaxMemo> Find(const SeriesPoints& points, double x1, double x2);

    // Whether [x1, x2] selects the same run of `points`, the points this answer was found on.
    bool Answers(const SeriesPoints& points, double x1, double x2) const;

    int32_t MinIndex() const noexcept { return minIndex_; }
    int32_t MaxIndex() const noexcept { return maxIndex_; }

private:
    size_t begin_ = 0, end_ = 0;  // the run of offsets, [begin_, end_)
    int32_t minIndex_ = 0, maxIndex_ = 0;
};

// The bounds a caller last searched with, shared between the thread that searches and the workers that
// find the answer ahead of it. Until the first search it is the whole x range.
class ExpectedBounds {
public:
    struct Bounds {
        double x1, x2;
    };
    Bounds Get() const;
    void Set(double x1, double x2);

private:
    mutable std::mutex mutex_;
    Bounds bounds_{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
};

}  // namespace halvorin::objects
