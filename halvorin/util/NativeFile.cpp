#include "halvorin/util/NativeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

#include "halvorin/util/AtomicFile.h"

namespace halvorin::util::native {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw ExportError(what + " " + path + ": " + std::strerror(error));
}

// Hands finished stretches of the files being written to the disk on a thread of its own, so that the thread
// writing a large output only copies it into the page cache: starting the disk's writes takes the kernel
// nearly a fifth as long as the copy. A file's stretches are all handed over before it is synced or closed.
class Writeback {
public:
    void Start(int fd, off_t from, off_t length) {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
            queue_.push_back({fd, from, length});
        }
        wake_.notify_one();
    }
    void Finish(int fd) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] {
            if (busy_ == fd) return false;
            for (const Stretch& s : queue_)
                if (s.fd == fd) return false;
            return true;
        });
    }

private:
    struct Stretch {
        int fd;
        off_t from, length;
    };
    void Run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (wake_.wait(lock, stop, [&] { return !queue_.empty(); })) {
            const Stretch s = queue_.front();
            queue_.pop_front();
            busy_ = s.fd;
            lock.unlock();
            ::sync_file_range(s.fd, s.from, s.length, SYNC_FILE_RANGE_WRITE);
            lock.lock();
            busy_ = -1;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable done_;
    std::deque<Stretch> queue_;
    int busy_ = -1;
    std::jthread thread_;  // last: stopped and joined first
};

Writeback& TheWriteback() {
    static Writeback writeback;
    return writeback;
}

}  // namespace

const File NoFile = -1;

File CreateNew(const std::string& path) {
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
        if (n <= 0) Fail("cannot write", path, n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    // Each finished stretch goes to the disk while the rest is written, so the closing sync of a large
    // output waits for its last stretch only. A hint: the sync still decides.
    constexpr off_t Stretch = off_t{8} << 20;
    const off_t end = start + static_cast<off_t>(bytes.size());
    if (start >= 0 && start / Stretch != end / Stretch)
        TheWriteback().Start(fd, start / Stretch * Stretch, end / Stretch * Stretch - start / Stretch * Stretch);
}

void SyncAndClose(File file, const std::string& path) {
    TheWriteback().Finish(static_cast<int>(file));
    if (::fsync(static_cast<int>(file)) != 0) {
        const int error = errno;
        ::close(static_cast<int>(file));
        Fail("cannot sync", path, error);
    }
    if (::close(static_cast<int>(file)) != 0) Fail("cannot close", path, errno);
}

void CloseQuietly(File file) noexcept {
    TheWriteback().Finish(static_cast<int>(file));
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

}  // namespace halvorin::util::native
