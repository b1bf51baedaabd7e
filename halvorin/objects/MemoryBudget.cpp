#include "halvorin/objects/MemoryBudget.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "halvorin/data/MemoryLimit.h"
#include "halvorin/objects/SystemMemory.h"

namespace halvorin::objects {

namespace {

constexpr uint64_t MiB = 1024 * 1024;

std::mutex refusalMutex;
std::optional<std::string> lastRefusal;

}  // namespace

uint64_t AvailableMemoryBytes() {
    uint64_t available = SystemAvailableBytes();
    if (const std::optional<uint64_t> cap = data::UserMemoryLimitBytes()) {
        const uint64_t resident = ProcessResidentBytes();
        available = std::min(available, *cap > resident ? *cap - resident : 0);
    }
    return available;
}

void ReserveMemory(uint64_t bytes, const std::string& what) {
    const uint64_t available = AvailableMemoryBytes();
    // A margin for what the run allocates besides: its outputs, the drawing, the workers' buffers.
    const uint64_t margin = std::max<uint64_t>(available / 10, 32 * MiB);
    if (bytes <= available && available - bytes >= margin) return;
    // The margin is part of the need, so the text never reads as if the memory were there.
    const std::string description =
        "not enough memory for " + what + ": it needs " + std::to_string((bytes + MiB - 1) / MiB) + " MB and " +
        std::to_string((margin + MiB - 1) / MiB) + " MB more for the rest of the run, but only " +
        std::to_string(available / MiB) + " MB are available";
    {
        const std::lock_guard lock(refusalMutex);
        lastRefusal = description;
    }
    throw MemoryRefused(description);
}

std::optional<std::string> TakeMemoryRefusal() {
    const std::lock_guard lock(refusalMutex);
    return std::exchange(lastRefusal, std::nullopt);
}

}  // namespace halvorin::objects
