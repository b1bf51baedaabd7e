/*
 * Measures how much memory the process may still take and turns a request that is too large into
 * an exception. ReserveMemory compares the request with AvailableMemoryBytes, stores the
 * description under a mutex and throws it; TakeMemoryRefusal later hands that text out once. A
 * successful call sets nothing aside.
 */
#include "halvorin/objects/MemoryBudget.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "halvorin/objects/SystemMemory.h"

namespace halvorin::objects {

namespace {

constexpr uint64_t Unlimited = UINT64_MAX;
constexpr uint64_t MiB = 1024 * 1024;

std::mutex refusalMutex;
std::optional<std::string> lastRefusal;

// Text without leading digits, or a number beyond 64 bits, gives Unlimited, which the caller takes
// as no cap. Digits with other text after them count, so "512MB" reads as 512.
uint64_t Number(std::string_view text) {
    uint64_t value = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    return fault == std::errc() && end != text.data() ? value : Unlimited;
}

}  // namespace

uint64_t AvailableMemoryBytes() {
    uint64_t available = SystemAvailableBytes();
    if (const char* cap = std::getenv("HALVORIN_MEMORY_LIMIT")) {
        const uint64_t megabytes = Number(cap);
        if (megabytes != Unlimited) {
            const uint64_t bytes = megabytes * MiB;
            const uint64_t resident = ProcessResidentBytes();
            // A cap below what the process holds gives 0 instead of wrapping round: 512 MB with
            // 600 MB resident leaves 0, with 200 MB resident 312 MB.
            available = std::min(available, bytes > resident ? bytes - resident : 0);
        }
    }
    return available;
}

void ReserveMemory(uint64_t bytes, const std::string& what) {
    const uint64_t available = AvailableMemoryBytes();
    // A margin for what the run allocates besides: its outputs, the drawing, the workers' buffers.
    const uint64_t margin = std::max<uint64_t>(available / 10, 32 * MiB);
    // Testing bytes <= available first keeps the unsigned subtraction from wrapping. With 1000 MB
    // available the margin is 100 MB, so 900 MB pass and 901 MB are refused.
    if (bytes <= available && available - bytes >= margin) return;
    const std::string description = "not enough memory for " + what + ": it needs " +
                                    std::to_string((bytes + MiB - 1) / MiB) + " MB, and " +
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
