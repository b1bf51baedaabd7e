#pragma once
// Buffers to copy a file's bytes into (MappedFile::CopyOut), lent to a thread for one read. A buffer kept by
// each thread for its whole life held every idle thread's largest copy (up to 4 MB each); these go back, when
// the read ends, to a few kept for all threads, and what would keep more than MaxKeptBytes is let go.
#include <cstddef>
#include <string>

namespace halvorin::data {

class CopyBuffer {
public:
    static constexpr size_t MaxKeptBytes = size_t{32} << 20;

    // At least `bytes` long.
    explicit CopyBuffer(size_t bytes);
    ~CopyBuffer();
    CopyBuffer(const CopyBuffer&) = delete;
    CopyBuffer& operator=(const CopyBuffer&) = delete;

    char* Data() { return bytes_.data(); }
    size_t Size() const { return bytes_.size(); }

    // What the buffers waiting to be lent hold.
    static size_t KeptBytes();

private:
    std::string bytes_;
};

}  // namespace halvorin::data
