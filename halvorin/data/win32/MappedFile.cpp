// The Windows form of MappedFile: a read-only view of a file mapping. Paths are UTF-8 and opened wide.
#include "halvorin/data/MappedFile.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "halvorin/data/DataFile.h"
#include "halvorin/data/FormatError.h"
#include "halvorin/data/Inflate.h"
#include "halvorin/util/OsFiles.h"

namespace halvorin::data {
namespace {

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return h_; }
    bool Valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
    throw DataError(path, what);
}

// Nanoseconds since 1970 from the 100 ns ticks since 1601 that file times count.
int64_t UnixNanoseconds(const FILETIME& t) {
    const int64_t ticks = static_cast<int64_t>(static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
    constexpr int64_t kTicksTo1970 = 116444736000000000;
    return (ticks - kTicksTo1970) * 100;
}

std::string_view Start(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kGzipStartBytes)};
}

const char* KindOfHandle(DWORD type) {
    if (type == FILE_TYPE_PIPE) return "is a named pipe";
    if (type == FILE_TYPE_CHAR) return "is a device";
    return "is a special file";
}

}  // namespace

uint64_t MachineMemoryBytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
    // A 32-bit process can hold no more than its address space, whatever the machine has.
    return std::min<uint64_t>(status.ullTotalPhys, status.ullTotalVirtual);
}

bool StatFile(const std::string& path, uint64_t& size, int64_t& mtimeNs) {
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(util::os::WidePath(path).c_str(), GetFileExInfoStandard, &info)) return false;
    size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    mtimeNs = UnixNanoseconds(info.ftLastWriteTime);
    return true;
}

MappedFile::MappedFile(const std::string& path, const StartCheck& checkStart) {
    // A folder cannot be opened as a file; say so rather than "access denied".
    const DWORD attributes = GetFileAttributesW(util::os::WidePath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail(path, "is a folder, not a regular file");
    Handle file(CreateFileW(util::os::WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) Fail(path, "cannot open: " + util::os::LastErrorText());
    // Checked before anything is read: a pipe or a console would wait for input.
    if (const DWORD type = GetFileType(file.Get()); type != FILE_TYPE_DISK)
        Fail(path, std::string(KindOfHandle(type)) + ", not a regular file");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info))
        Fail(path, "cannot read its size: " + util::os::LastErrorText());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Fail(path, "is a folder, not a regular file");
    fileSize_ = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    mtimeNs_ = UnixNanoseconds(info.ftLastWriteTime);
    if (fileSize_ == 0) Fail(path, "empty file");
    if (fileSize_ > SIZE_MAX) Fail(path, "too large to map in this process");
    Handle mapping(CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.Valid()) Fail(path, "cannot map: " + util::os::LastErrorText());
    // The view keeps the mapping alive once both handles are closed.
    void* view = MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
    if (!view) Fail(path, "cannot map: " + util::os::LastErrorText());
    map_ = view;
    mapSize_ = static_cast<size_t>(fileSize_);
    data_ = static_cast<const uint8_t*>(view);
    size_ = mapSize_;
    std::span<const uint8_t> bytes(data_, size_);
    if (IsGzip(bytes)) {
        auto unmap = [&] { UnmapViewOfFile(std::exchange(map_, nullptr)); };
        try {
            std::function<void(std::span<const uint8_t>)> checkInflated;
            if (checkStart) checkInflated = [&](std::span<const uint8_t> start) { checkStart(Start(start)); };
            inflated_ = InflateGzip(bytes, GzipLimit(size_, MachineMemoryBytes()), checkInflated);
        } catch (const FormatError& e) {
            unmap();
            throw InFile(path, e);
        } catch (...) {
            unmap();
            throw;
        }
        unmap();
        wasGzip_ = true;
        data_ = inflated_.data();
        size_ = inflated_.size();
        if (size_ == 0) Fail(path, "gzip file holds no data");
    } else if (checkStart) {
        try {
            checkStart(Start(bytes));
        } catch (...) {
            UnmapViewOfFile(std::exchange(map_, nullptr));
            throw;
        }
    }
}

void MappedFile::Release(size_t begin, size_t end) const noexcept {
    if (!map_ || begin >= end) return;
    static const size_t pageSize = [] {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        return static_cast<size_t>(info.dwPageSize);
    }();
    const size_t first = begin / pageSize * pageSize;
    const size_t last = std::min(end, size_) / pageSize * pageSize;
    // Unlocking pages that were never locked takes them out of the working set, which is the point here.
    if (last > first) VirtualUnlock(static_cast<uint8_t*>(map_) + first, last - first);
}

// Reading a view's pages here costs no more than copying them would.
size_t MappedFile::CopyOut(size_t offset, std::span<char> out) const noexcept {
    if (offset >= size_) return 0;
    const size_t wanted = std::min(out.size(), size_ - offset);
    std::memcpy(out.data(), data_ + offset, wanted);
    return wanted;
}

// Release is by the span already here: the working set has no batch to wait for.
void MappedFile::ReleaseSpan(size_t begin, size_t end) const noexcept {
    Release(begin, end);
}

MappedFile::~MappedFile() {
    if (map_) UnmapViewOfFile(map_);
}

}  // namespace halvorin::data
