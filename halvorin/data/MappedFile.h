#pragma once
// The bytes of a data file: memory-mapped read-only, or, for a gzip-compressed file, inflated into memory
// (a gzip stream cannot be read at random offsets, so those files cost their uncompressed size in memory).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/data/CutShortGuard.h"

namespace halvorin::data {

class MappedFile {
public:
    // Sees the first kilobytes of the content (all of it when shorter) before the rest is read or
    // inflated, and throws to refuse the file.
    using StartCheck = std::function<void(std::string_view start)>;

    // Maps `path`; inflates it when its content is gzip. Only a regular file is opened, never waiting for
    // a writer (a named pipe, a device). Throws DataError naming the file.
    explicit MappedFile(const std::string& path, const StartCheck& checkStart = {});
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view Text() const { return {reinterpret_cast<const char*>(data_), size_}; }
    bool WasGzip() const { return !inflated_.empty() || wasGzip_; }
    uint64_t FileSize() const { return fileSize_; }
    int64_t ModifiedNanoseconds() const { return mtimeNs_; }
    // Another program cut the file short while it was mapped, and a read met the missing part (as zeros):
    // what was read from it since cannot be trusted.
    bool CutShort() const noexcept { return guard_ && guard_->Cut(); }
    static constexpr const char* CutShortReason =
        "the file was cut short while it was open (rewritten in place by another program?): open it again";
    // Lets the pages of Text()[begin, end) go from this process's memory once they have been read: the
    // mapping is read-only, so a later read finds them again in the page cache. A pass over a large file
    // then holds only about ReleaseBatchBytes more than its threads are decoding. The ranges are counted,
    // and each time that much has been let go the whole mapping is released in one call: every release
    // interrupts each core that runs a thread of the process, and one per spectrum cost a pass on all cores
    // a third of its time. Nothing for an inflated gzip file.
    void Release(size_t begin, size_t end) const noexcept;
    static constexpr size_t ReleaseBatchBytes = size_t{32} << 20;
    // Copies Text()[offset, offset + out.size()), or less at the end, into `out` and returns the bytes copied,
    // reading the open file rather than the mapping: for a reader that looks at a little of each of many
    // places, where each page touched would cost a fault, the kernel's mapping of its neighbours and a release.
    size_t CopyOut(size_t offset, std::span<char> out) const noexcept;
    // Whether CopyOut reads the file without touching the mapping (so that copying pays): false for an
    // inflated gzip file, and on Windows, where CopyOut copies from the view.
    bool CopiesCheaply() const noexcept { return fd_ >= 0; }
    // Lets the whole pages within Text()[begin, end) go at once, and only those: for threads that each read
    // a span of their own, where releasing the whole mapping would fight every other thread's page faults
    // for the page-table locks. Each call interrupts the process's other cores once, so spans should be large.
    void ReleaseSpan(size_t begin, size_t end) const noexcept;

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    void* map_ = nullptr;
    size_t mapSize_ = 0;
    std::vector<uint8_t> inflated_;
    bool wasGzip_ = false;
    uint64_t fileSize_ = 0;
    int64_t mtimeNs_ = 0;
    mutable std::atomic<size_t> unreleasedBytes_{0};
    std::unique_ptr<CutShortGuard> guard_;  // while mapped
    int fd_ = -1;                           // the mapped file, kept open for CopyOut (POSIX)
};

// The size and modification time of `path`, for noticing that a cached file changed; false when it
// cannot be read.
bool StatFile(const std::string& path, uint64_t& size, int64_t& mtimeNs);

// The physical memory of the machine (for a 32-bit process, at most its address space), which bounds what a
// gzip file may inflate to.
uint64_t MachineMemoryBytes();

}  // namespace halvorin::data
