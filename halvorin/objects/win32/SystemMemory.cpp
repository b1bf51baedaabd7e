// The Windows form: the physical memory available, and what is left of the process's own address space (a
// 32-bit program has at most 4 GB of it, whatever the machine holds).
#include "halvorin/objects/SystemMemory.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>

namespace halvorin::objects {

uint64_t SystemAvailableBytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
    // What the process can still commit (Windows does not overcommit), and what its address space has left.
    return std::min<uint64_t>(status.ullAvailPageFile, status.ullAvailVirtual);
}

uint64_t ProcessResidentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.WorkingSetSize;
}

}  // namespace halvorin::objects
