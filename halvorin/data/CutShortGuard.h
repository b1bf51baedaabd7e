#pragma once
// A mapped file that another program cuts short while it is mapped (rewritten in place rather than replaced)
// would stop the process with SIGBUS at the first read past its new end. While a guard lives, such a read
// finds a page of zeros instead and the guard is marked, so the reader can say what happened: whatever it
// read from a cut file is not to be trusted.
#include <cstddef>

namespace halvorin::data {

class CutShortGuard {
public:
    // Guards [begin, begin + size), a read-only mapping of a file. Guards are few (one per open file); past
    // a fixed number the mapping goes unguarded, as mappings did before.
    CutShortGuard(const void* begin, size_t size) noexcept;
    ~CutShortGuard();
    CutShortGuard(const CutShortGuard&) = delete;
    CutShortGuard& operator=(const CutShortGuard&) = delete;

    // A read met a page past the file's end since the guard was made.
    bool Cut() const noexcept;

private:
    int slot_ = -1;
};

}  // namespace halvorin::data
