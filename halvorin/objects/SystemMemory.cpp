/*
 * Works out how much memory the process may still take, and how much it holds, from Linux's /proc
 * and control group files and the address-space limit. Each source that is missing or states no
 * limit becomes Unlimited or is skipped, so it drops out of the minimum. Nothing is cached: each
 * call reads the figures again.
 */
#include "halvorin/objects/SystemMemory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

namespace halvorin::objects {

namespace {

// The largest value, so taking a minimum with it changes nothing.
constexpr uint64_t Unlimited = UINT64_MAX;

uint64_t Number(std::string_view text) {
    uint64_t value = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that is not a digit, so "2048 kB" gives 2048. Text
    // without leading digits, or a number too large for 64 bits, gives Unlimited.
    return fault == std::errc() && end != text.data() ? value : Unlimited;
}

// A line "Key:   123 kB" of /proc/meminfo, in bytes.
uint64_t MemInfo(std::string_view key) {
    std::ifstream in("/proc/meminfo");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
            const size_t digits = line.find_first_of("0123456789");
            if (digits != std::string::npos) return Number(std::string_view(line).substr(digits)) * 1024;
        }
    return Unlimited;
}

uint64_t FileNumber(const char* path) {
    std::ifstream in(path);
    std::string text;
    in >> text;
    // The control group writes "max" for no limit; a file that cannot be opened leaves the text
    // empty.
    return text.empty() || text == "max" ? Unlimited : Number(text);
}

// The process's mapped and resident sizes, from /proc/self/statm (pages).
void ProcessSizes(uint64_t& mapped, uint64_t& resident) {
    std::ifstream in("/proc/self/statm");
    // Both stay 0 if the file cannot be opened.
    uint64_t pages = 0, residentPages = 0;
    in >> pages >> residentPages;
    const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    mapped = pages * page;
    resident = residentPages * page;
}

}  // namespace

// The least of the memory the system has available, the control group's limit less its use, and the
// address-space limit less what the process maps.
uint64_t SystemAvailableBytes() {
    uint64_t mapped = 0, resident = 0;
    ProcessSizes(mapped, resident);
    uint64_t available = MemInfo("MemAvailable");
    const uint64_t cgroupMax = FileNumber("/sys/fs/cgroup/memory.max");
    const uint64_t cgroupUsed = FileNumber("/sys/fs/cgroup/memory.current");
    // Both figures are needed for a difference. Use at or above the limit gives 0, where an
    // unsigned subtraction would wrap to a huge value.
    if (cgroupMax != Unlimited && cgroupUsed != Unlimited)
        available = std::min(available, cgroupMax > cgroupUsed ? cgroupMax - cgroupUsed : 0);
    struct rlimit limit {};
    // This limit counts address space, so the mapped size is subtracted, not the resident one.
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        available = std::min<uint64_t>(available, limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0);
    return available;
}

uint64_t ProcessResidentBytes() {
    uint64_t mapped = 0, resident = 0;
    ProcessSizes(mapped, resident);
    return resident;
}

}  // namespace halvorin::objects
