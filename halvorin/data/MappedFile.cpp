#include "halvorin/data/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
    throw DataError(path + ": " + what);
}

}  // namespace

bool StatFile(const std::string& path, uint64_t& size, int64_t& mtimeNs) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

MappedFile::MappedFile(const std::string& path) {
    Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) Fail(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) Fail(path, std::string("cannot read its size: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) Fail(path, "not a regular file");
    fileSize_ = static_cast<uint64_t>(st.st_size);
    mtimeNs_ = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (fileSize_ == 0) Fail(path, "empty file");
    void* map = ::mmap(nullptr, fileSize_, PROT_READ, MAP_PRIVATE, fd.fd, 0);
    if (map == MAP_FAILED) Fail(path, std::string("cannot map: ") + std::strerror(errno));
    map_ = map;
    mapSize_ = fileSize_;
    data_ = static_cast<const uint8_t*>(map);
    size_ = fileSize_;
    std::span<const uint8_t> bytes(data_, size_);
    if (IsGzip(bytes)) {
        ::madvise(map_, mapSize_, MADV_SEQUENTIAL);
        try {
            inflated_ = InflateGzip(bytes);
        } catch (const FormatError& e) {
            ::munmap(map_, mapSize_);
            map_ = nullptr;
            Fail(path, e.what());
        } catch (...) {
            ::munmap(map_, mapSize_);
            map_ = nullptr;
            throw;
        }
        ::munmap(map_, mapSize_);
        map_ = nullptr;
        wasGzip_ = true;
        data_ = inflated_.data();
        size_ = inflated_.size();
        if (size_ == 0) Fail(path, "gzip file holds no data");
    }
}

void MappedFile::Release(size_t begin, size_t end) const noexcept {
    if (!map_ || begin >= end) return;
    static const auto pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t first = begin / pageSize * pageSize;
    const size_t last = std::min(end, size_) / pageSize * pageSize;
    if (last > first) ::madvise(static_cast<uint8_t*>(map_) + first, last - first, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
    if (map_) ::munmap(map_, mapSize_);
}

}  // namespace halvorin::data
