#pragma once
// A run's traces are refused before they are allocated when the machine cannot hold them, so a run too large
// for the memory ends with a clear error, never with an allocation that the system answers by killing the
// program (Linux overcommits, and a zero-filled array is only backed as it is touched).
#include <cstdint>
#include <new>
#include <optional>
#include <string>

namespace halvorin::objects {

// Thrown where an allocation was refused; a bad_alloc, so every handler of one handles it.
class MemoryRefused : public std::bad_alloc {
public:
    explicit MemoryRefused(std::string what) : what_(std::move(what)) {}
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

// Bytes the process may still allocate: the least of the memory the system has available, the control
// group's limit less its use, the address-space limit less what the process maps, and HALVORIN_MEMORY_LIMIT
// (megabytes; a user's own cap on a shared machine) less what the process holds.
uint64_t AvailableMemoryBytes();

// Throws MemoryRefused, and remembers it for the front end, when `bytes` (what building `what` needs) would
// not leave a margin of the memory available. `what` names what was being built.
void ReserveMemory(uint64_t bytes, const std::string& what);

// The description of the last refusal, once: for the front end to report the run's failure by its cause.
std::optional<std::string> TakeMemoryRefusal();

}  // namespace halvorin::objects
