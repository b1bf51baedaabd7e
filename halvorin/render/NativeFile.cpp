/*
 * Creates, writes, syncs, closes and renames files with POSIX calls and Linux's sync_file_range.
 * Failures become an ExportError with the system's message, except in the noexcept helpers, which
 * ignore them. A caller that wants the target to be whole after a crash has to sync the new file
 * before it moves it over.
 */
#include "halvorin/render/NativeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "halvorin/render/AtomicFile.h"

namespace halvorin::render::native {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw ExportError(what + " " + path + ": " + std::strerror(error));
}

}  // namespace

const File NoFile = -1;

File CreateNew(const std::string& path) {
    // O_EXCL makes the call fail when the path exists, so an existing file is not opened or cut
    // short.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) Fail("cannot create", path, errno);
    return fd;
}

void WriteAll(File file, std::string_view bytes, const std::string& path) {
    const int fd = static_cast<int>(file);
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 has no errno and would repeat forever, so it is reported as a full disk.
        if (n <= 0) Fail("cannot write", path, n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    // Each finished stretch goes to the disk while the rest is written, so the closing sync of a large
    // output waits for its last stretch only. A hint: the sync still decides.
    constexpr off_t Stretch = off_t{8} << 20;
    const off_t end = start + static_cast<off_t>(bytes.size());
    // 3 MiB written from 7 MiB end at 10 MiB and cross the 8 MiB mark, so bytes 0 to 8 MiB are
    // sent off. When the file cannot seek, start is -1 and the hint is left out.
    if (start >= 0 && start / Stretch != end / Stretch)
        ::sync_file_range(fd, start / Stretch * Stretch, end / Stretch * Stretch - start / Stretch * Stretch,
                          SYNC_FILE_RANGE_WRITE);
}

void SyncAndClose(File file, const std::string& path) {
    if (::fsync(static_cast<int>(file)) != 0) {
        // Kept before close, which may change errno.
        const int error = errno;
        ::close(static_cast<int>(file));
        Fail("cannot sync", path, error);
    }
    if (::close(static_cast<int>(file)) != 0) Fail("cannot close", path, errno);
}

void CloseQuietly(File file) noexcept {
    ::close(static_cast<int>(file));
}

void RemoveQuietly(const std::string& path) noexcept {
    ::unlink(path.c_str());
}

unsigned long ProcessId() noexcept {
    return static_cast<unsigned long>(::getpid());
}

void MoveOver(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) Fail("cannot rename " + from + " to", to, errno);
}

}  // namespace halvorin::render::native
