#include "platform/posix/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ScriptError.h"

namespace platform::posix {

FileLock::FileLock(const std::string& lockPath) {
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        RaiseStandard(errors::FileAccess, "cannot open the lock file " + lockPath + ": " + std::strerror(errno));
    // flock, not fcntl locks: these belong to the open file description, so two threads of one process
    // exclude each other too, and the lock goes with the process when it dies.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        RaiseStandard(errors::FileAccess, "cannot lock " + lockPath + ": " + std::strerror(error));
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace platform::posix
