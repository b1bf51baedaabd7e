#pragma once
// The channel's own scale of an analog trace that the component rescaled, for the picture's second axis.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/render/WorkspaceSnapshot.h"

namespace halvorin::run {

// The analog channel of sample `sample` of `file` that has exactly these times, and the straight line that
// takes the trace's values back to the channel's: nothing when no channel has these times, when the values
// are not a rescaling of the channel's (the line misses a point), or when either is flat.
std::optional<render::OriginalScale> OriginalScaleOf(const std::string& file, int32_t sample,
                                                     const std::vector<double>& xMinutes, const std::vector<double>& y);

}  // namespace halvorin::run
