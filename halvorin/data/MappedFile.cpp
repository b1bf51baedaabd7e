/*
 * Opens a data file, maps it and offers its bytes as one range, whether they lie in the mapping or
 * in a buffer inflated from gzip. The constructor checks the file's type, maps it, shows the start
 * to the caller's check and, for gzip, drops the mapping once the content is inflated. Afterwards
 * map_ and fd_ tell the two cases apart: CopyOut reads through the descriptor and the release
 * calls act on the mapping, while an inflated file has neither.
 */
#include "halvorin/data/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "halvorin/data/DataFile.h"
#include "halvorin/data/FormatError.h"
#include "halvorin/data/Inflate.h"

namespace halvorin::data {
namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
    throw DataError(path, what);
}

const char* KindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a named pipe (FIFO)";
    if (S_ISSOCK(mode)) return "is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    return "is a special file";
}

std::string_view Start(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kGzipStartBytes)};
}

// Unmaps a mapping and drops its guard; says whether the file was cut short under it meanwhile.
bool UnmapGuarded(std::unique_ptr<CutShortGuard>& guard, void*& map, size_t size) noexcept {
    // The guard is asked before it is dropped, since its answer goes with it. Nulling map lets a
    // repeated call skip the unmapping.
    const bool cut = guard && guard->Cut();
    guard.reset();
    if (map) ::munmap(std::exchange(map, nullptr), size);
    return cut;
}

}  // namespace

bool StatFile(const std::string& path, uint64_t& size, int64_t& mtimeNs) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

uint64_t MachineMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    // An unknown size counts as unlimited, which in effect leaves GzipLimit to its other bounds.
    if (pages <= 0 || pageSize <= 0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

MappedFile::MappedFile(const std::string& path, const StartCheck& checkStart) {
    // Non-blocking, so that opening a named pipe does not wait for a writer; the file is only mapped.
    Fd fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (fd.fd < 0) Fail(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) Fail(path, std::string("cannot read its size: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) Fail(path, std::string(KindOfFile(st.st_mode)) + ", not a regular file");
    fileSize_ = static_cast<uint64_t>(st.st_size);
    mtimeNs_ = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // mmap refuses a length of zero, so an empty file gets its own message first.
    if (fileSize_ == 0) Fail(path, "empty file");
    void* map = ::mmap(nullptr, fileSize_, PROT_READ, MAP_PRIVATE, fd.fd, 0);
    if (map == MAP_FAILED) Fail(path, std::string("cannot map: ") + std::strerror(errno));
    map_ = map;
    mapSize_ = fileSize_;
    guard_ = std::make_unique<CutShortGuard>(map_, mapSize_);
    data_ = static_cast<const uint8_t*>(map);
    size_ = fileSize_;
    std::span<const uint8_t> bytes(data_, size_);
    if (IsGzip(bytes)) {
        ::madvise(map_, mapSize_, MADV_SEQUENTIAL);
        try {
            std::function<void(std::span<const uint8_t>)> checkInflated;
            if (checkStart) checkInflated = [&](std::span<const uint8_t> start) { checkStart(Start(start)); };
            inflated_ = InflateGzip(bytes, GzipLimit(size_, MachineMemoryBytes()), checkInflated);
        } catch (const FormatError& e) {
            // Pages lost under the mapping read as zeros and make the stream look damaged, so the
            // cut is reported in place of the error it caused.
            if (UnmapGuarded(guard_, map_, mapSize_)) Fail(path, CutShortReason);
            throw InFile(path, e);
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the mapping
            // is released by hand.
            UnmapGuarded(guard_, map_, mapSize_);
            throw;
        }
        if (UnmapGuarded(guard_, map_, mapSize_)) Fail(path, CutShortReason);
        wasGzip_ = true;
        data_ = inflated_.data();
        size_ = inflated_.size();
        if (size_ == 0) Fail(path, "gzip file holds no data");
    } else if (checkStart) {
        try {
            checkStart(Start(bytes));
        } catch (...) {
            UnmapGuarded(guard_, map_, mapSize_);
            throw;
        }
    }
    // map_ is null here for an inflated file, so its descriptor is closed on return and fd_ stays
    // -1, which sends CopyOut to the buffer.
    if (map_) fd_ = std::exchange(fd.fd, -1);
}

size_t MappedFile::CopyOut(size_t offset, std::span<char> out) const noexcept {
    if (offset >= size_) return 0;
    const size_t wanted = std::min(out.size(), size_ - offset);
    if (fd_ < 0) {
        std::memcpy(out.data(), data_ + offset, wanted);
        return wanted;
    }
    size_t done = 0;
    while (done < wanted) {
        // pread takes its own offset and leaves the file position alone, so threads can copy at
        // the same time.
        const ssize_t n = ::pread(fd_, out.data() + done, wanted - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // cut short meanwhile, or unreadable: the caller sees fewer bytes
        done += static_cast<size_t>(n);
    }
    return done;
}

void MappedFile::Release(size_t begin, size_t end) const noexcept {
    if (!map_ || begin >= end) return;
    const size_t bytes = std::min(end, size_) - std::min(begin, size_);
    // fetch_add returns the old count, so bytes is added again to get the new one. When the
    // exchange below fails it reloads pending, and a thread that finds the count already reset
    // leaves the loop.
    size_t pending = unreleasedBytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    // One thread of those that cross the mark releases; the others go on reading.
    while (pending >= ReleaseBatchBytes)
        if (unreleasedBytes_.compare_exchange_weak(pending, 0, std::memory_order_relaxed)) {
            ::madvise(map_, mapSize_, MADV_DONTNEED);
            return;
        }
}

void MappedFile::ReleaseSpan(size_t begin, size_t end) const noexcept {
    if (!map_) return;
    static const size_t pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds begin up and end down, as a page shared with a neighbouring span may still be in use
    // there. With 4096-byte pages, 5000 to 20000 releases 8192 to 16384.
    const size_t first = (begin + pageSize - 1) / pageSize * pageSize;
    const size_t last = std::min(end, size_) / pageSize * pageSize;
    if (last > first) ::madvise(static_cast<uint8_t*>(map_) + first, last - first, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
    UnmapGuarded(guard_, map_, mapSize_);
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace halvorin::data
