#pragma once
// An exclusive inter-process lock on a lock file, held for the lifetime of the object.
#include <chrono>
#include <string>

namespace platform::posix {

class FileLock {
public:
    // Creates the lock file (mode 0600) when missing and waits until the lock is ours, for at most `wait`:
    // a holder that is stopped (or hangs) must not block every other writer for good. Raises
    // errors::FileAccess naming the lock file when it cannot be opened or locked, when it is a symbolic link
    // or no regular file (it is never followed), and when the wait runs out.
    FileLock(const std::string& lockPath, std::chrono::milliseconds wait);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    int fd_ = -1;
};

}  // namespace platform::posix
