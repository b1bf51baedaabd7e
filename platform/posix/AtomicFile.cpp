#include "platform/posix/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/ScriptError.h"

namespace platform::posix {

namespace {

// Takes the error number as an argument so that a caller can save it before cleanup calls
// overwrite errno.
[[noreturn]] void RaiseIo(const std::string& what, const std::string& path, int error) {
    RaiseStandard(errors::FileAccess, what + " " + path + ": " + std::strerror(error));
}

// Owns one file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        // Negative after a failed open or after Close, when there is nothing left to close.
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }
    // Closes now and reports the result: a deferred write error may only show here.
    int Close() {
        int result = ::close(fd_);
        // Forgotten even when close fails: Linux has released the number by then, and closing it
        // again could hit a file another thread has just opened.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// False with errno set on failure.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may accept only part of the data; the next round sends the rest.
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // Without this case "/a" would give an empty folder instead of "/". Otherwise "/a/b" gives
    // "/a".
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

FileIdentity IdentityOf(const struct stat& info) {
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modifiedSeconds = info.st_mtim.tv_sec;
    identity.modifiedNanoseconds = info.st_mtim.tv_nsec;
    // The change time catches an edit that keeps the size and sets the modification time back,
    // since programs cannot set it directly.
    identity.changedSeconds = info.st_ctim.tv_sec;
    identity.changedNanoseconds = info.st_ctim.tv_nsec;
    return identity;
}

}  // namespace

// Both fstat and read use the one descriptor, so a replacement renamed into place in between
// cannot pair the old identity with new bytes.
std::optional<FileVersion> ReadFileUnlessKnown(const std::string& path, const std::optional<FileIdentity>& known) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        // ENOTDIR: a part of the folder path is a file, so the file cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        RaiseIo("cannot open", path, errno);
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) RaiseIo("cannot read", path, errno);
    // Opening a folder for reading succeeds, so it has to be turned away here.
    if (S_ISDIR(info.st_mode)) RaiseIo("cannot read", path, EISDIR);
    FileVersion version{IdentityOf(info), std::nullopt};
    // Contents left unset mean "unchanged"; an empty file that was read gives an empty string
    // instead.
    if (known && *known == version.identity) return version;
    std::string contents;
    // The size is only a hint for the allocation. The loop reads until end of file, so a file that
    // grows meanwhile, or reports size 0 as those under /proc do, is still read in full.
    if (info.st_size > 0) contents.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            RaiseIo("cannot read", path, errno);
        }
        if (got == 0) break;
        contents.append(buffer, static_cast<size_t>(got));
    }
    version.contents = std::move(contents);
    return version;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    // With no known identity the contents are always filled in, so nullopt from here can only mean
    // a missing file.
    auto version = ReadFileUnlessKnown(path, std::nullopt);
    if (!version) return std::nullopt;
    return std::move(version->contents);
}

// Resolves one link per round. If /a/cur links to "v2/data", the next round looks at /a/v2/data.
std::string FinalTarget(const std::string& path) {
    std::string target = path;
    // The kernel's own limit on links followed in one lookup.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        // Any lstat failure ends the search, not just a missing file; the caller meets the error
        // when it uses the path.
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
        // The spare byte reveals truncation, because readlink cuts silently. For a 7-byte link the
        // buffer holds 8: a result of 7 is complete, 8 means the link has become longer. Some file
        // systems report size 0 for links, hence the fallback.
        std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length < 0) RaiseIo("cannot read the link", target, errno);
        if (static_cast<size_t>(length) >= link.size()) continue;  // it grew: read it again
        link.resize(static_cast<size_t>(length));
        target = link.starts_with('/') ? link : FolderOf(target) + "/" + link;
    }
    RaiseIo("cannot follow the links of", path, ELOOP);
}

// Needed because a rename asks for write permission on the folder only and would replace a
// read-only file without complaint.
void RefuseReadOnly(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return;  // a missing file is created; other failures show on writing
    // The mode bits are tested separately because access grants root writing even at mode 0444.
    if ((info.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        RaiseStandard(errors::FileAccess, path + " is read-only (mode " + mode + "); nothing was written");
    }
}

void CreateFolders(const std::string& folder) {
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 steps over a leading slash. "/a/b" yields the prefixes "/a" and
        // then "/a/b", the last when find returns npos and ends the loop.
        pos = folder.find('/', pos + 1);
        std::string prefix = folder.substr(0, pos);
        if (prefix.empty()) continue;
        if (::mkdir(prefix.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) RaiseIo("cannot create the folder", prefix, errno);
        // EEXIST is also reported for a plain file. stat follows links, so a link to a folder is
        // accepted.
        struct stat info {};
        if (::stat(prefix.c_str(), &info) != 0) RaiseIo("cannot create the folder", prefix, errno);
        if (!S_ISDIR(info.st_mode)) RaiseIo("cannot create the folder", prefix, ENOTDIR);
    }
}

void ReplaceFileAtomically(const std::string& path, const std::string& contents) {
    std::string temporary = path + ".tmp." + std::to_string(::getpid());
    // The replacement keeps the mode the user gave the file it replaces (the target of a link, too); a new
    // file is the user's alone.
    struct stat previous {};
    const mode_t mode =
        ::stat(path.c_str(), &previous) == 0 && S_ISREG(previous.st_mode) ? previous.st_mode & 0777 : 0600;
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Get() < 0) RaiseIo("cannot write", temporary, errno);
    // The first failing call leaves its reason in errno; the ones after it are not made.
    if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), contents) || ::fsync(fd.Get()) != 0 || fd.Close() != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        RaiseIo("cannot write", temporary, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        RaiseIo("cannot replace", path, error);
    }
    // Makes the rename itself durable. The new file is in place whatever happens here, so a folder that
    // cannot be flushed (some file systems refuse) is not reported as a failed write.
    Descriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) ::fsync(folder.Get());
}

// Best effort: a folder that cannot be opened or a file that cannot be removed is passed over
// silently.
void RemoveStaleTemporaries(const std::string& path) {
    std::string folder = FolderOf(path);
    size_t slash = path.find_last_of('/');
    std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name(entry->d_name);
        if (!name.starts_with(prefix)) continue;
        // For "s.json", the name "s.json.tmp.123" leaves "123" and is removed, while "s.json.tmp."
        // and "s.json.tmp.12a" stay.
        std::string_view suffix = name.substr(prefix.size());
        if (!suffix.empty() && suffix.find_first_not_of("0123456789") == std::string_view::npos)
            ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
}

}  // namespace platform::posix
