/*
 * Takes a file's identity from one open descriptor, so the fstat fields and the hashed bytes
 * belong to the same file even if the path is renamed meanwhile. IdentityOf fills the record, and
 * IdentityChange compares two of them and words the first difference. Failures to open, stat or
 * read are thrown as IndexError.
 */
#include "halvorin/index/FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace halvorin::index {

namespace {

// An indexed mzML's offset index and checksum fit in its last 64 KiB for all but huge index lists; the head
// holds the run's own description.
constexpr size_t HeadBytes = 64 * 1024;
constexpr size_t TailBytes = 64 * 1024;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    // A copy would close the same descriptor a second time.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads errno, so call it straight after the failing system call.
[[noreturn]] void Fail(const std::string& path, const char* what) {
    throw IndexError(path + ": " + what + ": " + std::strerror(errno));
}

// Loops because pread may return fewer bytes than asked. End of file sets no errno, so that case
// throws without Fail.
void ReadFully(int fd, const std::string& path, unsigned char* out, size_t size, off_t at) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail(path, "cannot read");
        if (got == 0) throw IndexError(path + ": cut short while it was read");
        out += got;
        size -= static_cast<size_t>(got);
        at += got;
    }
}

}  // namespace

FileIdentity IdentityOf(const std::string& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) Fail(path, "cannot open");
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) Fail(path, "cannot stat");
    FileIdentity identity;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.inode = static_cast<uint64_t>(status.st_ino);
    identity.size = static_cast<uint64_t>(status.st_size);
    identity.modifiedNs = int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;

    const size_t size = static_cast<size_t>(identity.size);
    const size_t head = std::min(size, HeadBytes);
    // Head and tail never overlap: 100,000 bytes give a head of 65,536 and a tail of 34,464 read
    // from offset 65,536. An empty file gives two zero-length reads.
    const size_t tail = std::min(size - head, TailBytes);
    std::vector<unsigned char> bytes(head + tail);
    ReadFully(file.get(), path, bytes.data(), head, 0);
    ReadFully(file.get(), path, bytes.data() + head, tail, static_cast<off_t>(size - tail));
    identity.contentHash = Hash(bytes);
    return identity;
}

std::string IdentityChange(const FileIdentity& built, const FileIdentity& now) {
    if (built.device != now.device || built.inode != now.inode) return "was replaced by another file";
    if (built.size != now.size)
        return "changed size (" + std::to_string(built.size) + " bytes when indexed, " + std::to_string(now.size) +
               " now)";
    if (built.modifiedNs != now.modifiedNs) return "was modified after its index was built";
    // Reached only when size and time both match, as after a same-size rewrite with its timestamp
    // restored.
    if (built.contentHash != now.contentHash) return "was rewritten after its index was built";
    return {};
}

}  // namespace halvorin::index
