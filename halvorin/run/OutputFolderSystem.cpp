#include "halvorin/run/OutputFolderSystem.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <thread>

#include "halvorin/util/AtomicFile.h"

namespace halvorin::run::system {

namespace {

// The lock file may be opened by exactly the classes of users that may write the folder: flock needs no
// more than a descriptor, so a file anyone can read could be held by anyone.
mode_t LockFileMode(mode_t folderMode) {
    mode_t mode = 0;
    if (folderMode & S_IWUSR) mode |= S_IRUSR | S_IWUSR;
    if (folderMode & S_IWGRP) mode |= S_IRGRP | S_IWGRP;
    if (folderMode & S_IWOTH) mode |= S_IROTH | S_IWOTH;
    return mode;
}

std::string UserName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid)) return entry->pw_name;
    return std::to_string(uid);
}

std::string HolderLine(const std::string& holder) {
    char when[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (::gmtime_r(&now, &utc)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return holder + ", process " + std::to_string(::getpid()) + " of user " + UserName(::geteuid()) + ", since " +
           when + "\n";
}

// What the holder wrote, as plain printable text: the file is anybody's who may write the folder.
std::string ReadHolder(int fd) {
    char bytes[256];
    const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
    std::string text;
    for (ssize_t i = 0; i < n && bytes[i] != '\n'; ++i) text += bytes[i] >= 0x20 && bytes[i] < 0x7f ? bytes[i] : '?';
    return text.empty() ? "another process" : text;
}

int OpenLockFile(const std::string& folder) {
    const std::string path = folder + "/" + FolderLockName;
    auto fail = [&](const std::string& what) -> int {
        throw util::ExportError("cannot lock the output folder " + folder + ": " + what);
    };
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) fail(std::strerror(errno));
    const mode_t mode = LockFileMode(info.st_mode);
    // Never through a link, and never waiting on a FIFO put in its place.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) fail("cannot open " + path + ": " + std::strerror(errno));
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(path + " is not a regular file");
    }
    // A lock file made before (or under another umask) gets the mode again when it is this user's.
    if (info.st_uid == ::geteuid() && (info.st_mode & 0777) != mode) ::fchmod(fd, mode);
    return fd;
}

}  // namespace

struct SignalsHeld::Saved {
    sigset_t mask;
};

FolderLock::FolderLock(const std::string& folder, const LockWait& wait, const std::string& holder)
    : path_(folder + "/" + FolderLockName) {
    const auto deadline = std::chrono::steady_clock::now() + wait.limit;
    bool told = false;
    int fd = -1;
    for (;;) {
        fd = OpenLockFile(folder);
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EINTR) continue;
            if (error != EWOULDBLOCK) {
                ::close(fd);
                throw util::ExportError("cannot lock the output folder " + folder + ": " + std::strerror(error));
            }
            if (std::chrono::steady_clock::now() >= deadline || !wait.waiting) {
                const std::string by = ReadHolder(fd);
                ::close(fd);
                throw FolderBusy("the output folder " + folder + " is in use by " + by +
                                 (wait.limit.count() > 0
                                      ? "; waited " + std::to_string(wait.limit.count() / 1000) + " s"
                                      : std::string()));
            }
            if (!told) {
                wait.waiting(ReadHolder(fd));
                told = true;
            }
            if (wait.stop && wait.stop()) {
                ::close(fd);
                throw LockWaitStopped("the wait for the output folder " + folder + " was interrupted");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The holder removes the file as it lets go: a lock on a removed file holds nothing, so lock the one the
        // folder has now.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            break;
        ::close(fd);
    }
    const std::string line = HolderLine(holder);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, line.data(), line.size(), 0) < 0) {
        // Only the waiters' message depends on it.
    }
    handle_ = fd;
}

FolderLock::~FolderLock() {
    ::unlink(path_.c_str());
    ::close(static_cast<int>(handle_));  // releases the lock
}

bool ProcessMayBeAlive(unsigned long pid) noexcept {
    if (pid == 0 || pid > static_cast<unsigned long>(INT32_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

SignalsHeld::SignalsHeld() : saved_(std::make_unique<Saved>()) {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &held, &saved_->mask);
}

SignalsHeld::~SignalsHeld() {
    pthread_sigmask(SIG_SETMASK, &saved_->mask, nullptr);
}

}  // namespace halvorin::run::system
