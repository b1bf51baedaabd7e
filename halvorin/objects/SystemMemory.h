#pragma once
// What the system says of its memory, in one form per system (win32/SystemMemory.cpp on Windows).
#include <cstdint>

namespace halvorin::objects {

// Bytes the process may still allocate as the system limits it; UINT64_MAX when it states no limit.
uint64_t SystemAvailableBytes();
// Bytes of memory the process holds.
uint64_t ProcessResidentBytes();

}  // namespace halvorin::objects
