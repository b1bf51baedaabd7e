/*
 * Turns the decimal text of an environment variable into a cap in bytes, or into no value when
 * there is no number to use.
 */
#include "halvorin/data/MemoryLimit.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace halvorin::data {

std::optional<uint64_t> UserMemoryLimitBytes() {
    const char* text = std::getenv("HALVORIN_MEMORY_LIMIT");
    if (!text) return std::nullopt;
    const std::string_view cap(text);
    uint64_t megabytes = 0;
    const auto [end, fault] = std::from_chars(cap.data(), cap.data() + cap.size(), megabytes);
    if (fault != std::errc() || end == cap.data()) return std::nullopt;
    constexpr uint64_t MiB = 1024 * 1024;
    // The product would wrap round to a small cap, so it is held at the largest value.
    if (megabytes > std::numeric_limits<uint64_t>::max() / MiB) return std::numeric_limits<uint64_t>::max();
    return megabytes * MiB;
}

}  // namespace halvorin::data
