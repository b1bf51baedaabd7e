#include "platform/posix/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/ScriptError.h"

namespace platform::posix {

namespace {

[[noreturn]] void Fail(int& fd, const std::string& what) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    RaiseStandard(errors::FileAccess, what);
}

std::string Seconds(std::chrono::milliseconds wait) {
    auto tenths = (wait.count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
}

}  // namespace

FileLock::FileLock(const std::string& lockPath, std::chrono::milliseconds wait) {
    // O_NOFOLLOW: a link planted in the lock's place would have us create or lock a file elsewhere.
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) {
        int error = errno;
        if (error == ELOOP) Fail(fd_, "the lock file " + lockPath + " is a symbolic link; remove it");
        Fail(fd_, "cannot open the lock file " + lockPath + ": " + std::strerror(error));
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))
        Fail(fd_, "the lock file " + lockPath + " is no regular file; remove it");
    // flock, not fcntl locks: these belong to the open file description, so two threads of one process
    // exclude each other too, and the lock goes with the process when it dies. Polled, since flock cannot
    // wait for a limited time; the pause grows so a long wait costs little.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::microseconds(200);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) Fail(fd_, "cannot lock " + lockPath + ": " + std::strerror(error));
        if (std::chrono::steady_clock::now() >= deadline)
            Fail(fd_, "the lock " + lockPath + " is still held by another process after " + Seconds(wait) +
                          " (a program stopped while saving?); nothing was written");
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace platform::posix
