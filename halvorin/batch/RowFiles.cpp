#include "halvorin/batch/RowFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace halvorin::batch {

namespace {

struct OpenFile {
    int fd = -1;
    off_t size = 0;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Non-blocking, so that a FIFO put in a file's place is found out instead of waited on.
std::optional<off_t> Open(const std::string& path, OpenFile& file) {
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw RowFileError("cannot read " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) throw RowFileError("cannot read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw RowFileError(path + " is not a regular file");
    file.size = info.st_size;
    return info.st_size;
}

std::string ReadAt(const std::string& path, const OpenFile& file, off_t offset, size_t count) {
    std::string bytes(count, '\0');
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(file.fd, bytes.data() + got, count - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw RowFileError("cannot read " + path + ": " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

std::optional<FileStart> ReadFileStart(const std::string& path, size_t limit) {
    OpenFile file;
    const std::optional<off_t> size = Open(path, file);
    if (!size) return std::nullopt;
    FileStart start;
    start.bytes = ReadAt(path, file, 0, std::min(limit, static_cast<size_t>(*size)));
    start.cut = static_cast<size_t>(*size) > limit;
    return start;
}

std::optional<std::string> ReadFileEnd(const std::string& path, size_t limit) {
    OpenFile file;
    const std::optional<off_t> size = Open(path, file);
    if (!size) return std::nullopt;
    const size_t count = std::min(limit, static_cast<size_t>(*size));
    return ReadAt(path, file, *size - static_cast<off_t>(count), count);
}

}  // namespace halvorin::batch
