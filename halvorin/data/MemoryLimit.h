#pragma once
// HALVORIN_MEMORY_LIMIT: the user's own cap, in megabytes, on what one run of the program may hold on a
// shared machine. Read by whatever sizes a large allocation: the run's traces, an inflated gzip file.
#include <cstdint>
#include <optional>

namespace halvorin::data {

// The cap in bytes; none when the variable is unset or not a whole number of megabytes.
std::optional<uint64_t> UserMemoryLimitBytes();

}  // namespace halvorin::data
