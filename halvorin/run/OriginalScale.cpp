/*
 * Recovers the straight line from a trace's values back to its analog channel's by fitting it
 * through the channel's lowest and highest points, then checking it against every point. Whatever
 * prevents this, even a file that cannot be opened, gives nothing instead of an error.
 */
#include "halvorin/run/OriginalScale.h"

#include <algorithm>
#include <cmath>

#include "halvorin/data/DataFile.h"

namespace halvorin::run {

std::optional<render::OriginalScale> OriginalScaleOf(const std::string& file, int32_t sample,
                                                     const std::vector<double>& xMinutes,
                                                     const std::vector<double>& y) {
    std::shared_ptr<const data::DataFile> data;
    try {
        data = data::OpenDataFile(file);  // the run's own open file, from the cache
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (const data::Sample& s : data->Samples()) {
        if (s.number != sample) continue;
        for (const data::AnalogChannel& channel : s.channels) {
            // Equal sizes let positions in the channel index `y` below, and a non-empty `y` means
            // there is a minimum to read.
            if (channel.timesMinutes != xMinutes || channel.values.size() != y.size() || y.empty()) continue;
            const auto [low, high] = std::minmax_element(channel.values.begin(), channel.values.end());
            const size_t lowAt = static_cast<size_t>(low - channel.values.begin());
            const size_t highAt = static_cast<size_t>(high - channel.values.begin());
            // Written as negations so that a NaN is refused along with a flat line, which would
            // make the factor divide by zero.
            if (!(*high > *low) || !(y[highAt] != y[lowAt])) return std::nullopt;
            render::OriginalScale scale;
            scale.channel = channel.name;
            scale.unit = channel.unit;
            // A channel running from 10 to 30 where the trace has 0 and 100 gives factor 0.2 and
            // offset 10.
            scale.factor = (*high - *low) / (y[highAt] - y[lowAt]);
            scale.offset = *low - scale.factor * y[lowAt];
            const double tolerance = 1e-9 * (*high - *low);
            for (size_t i = 0; i < y.size(); ++i)
                if (!(std::abs(scale.offset + scale.factor * y[i] - channel.values[i]) <= tolerance))
                    return std::nullopt;
            return scale;
        }
    }
    return std::nullopt;
}

}  // namespace halvorin::run
