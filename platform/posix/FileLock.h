#pragma once
// An exclusive inter-process lock on a lock file, held for the lifetime of the object.
#include <string>

namespace platform::posix {

class FileLock {
public:
    // Creates the lock file (mode 0600) when missing and waits until the lock is ours. Raises
    // errors::FileAccess naming the lock file and the system's reason when it cannot be opened or locked.
    explicit FileLock(const std::string& lockPath);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    int fd_ = -1;
};

}  // namespace platform::posix
