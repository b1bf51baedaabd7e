#include "halvorin/run/OutputFolderSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "halvorin/util/AtomicFile.h"

namespace halvorin::run::system {

struct SignalsHeld::Saved {
    sigset_t mask;
};

FolderLock::FolderLock(const std::string& folder, std::chrono::milliseconds wait) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw util::ExportError("cannot open the folder " + folder + ": " + std::strerror(errno));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            throw util::ExportError(
                error == EWOULDBLOCK ? "the output folder " + folder + " is still being written by another run after " +
                                           std::to_string(wait.count() / 1000) + " s"
                                     : "cannot lock the output folder " + folder + ": " + std::strerror(error));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    handle_ = fd;
}

FolderLock::~FolderLock() {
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
