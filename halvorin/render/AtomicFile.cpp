/*
 * Writes the bytes to a uniquely named temporary file beside the target, then syncs, closes and
 * renames it over the target, so the final name shows either the old content or all of the new.
 * Each step runs only once the one before has succeeded. After the temporary file is created, a
 * failed step removes it and throws with the errno of the call that failed.
 */
#include "halvorin/render/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace halvorin::render {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw ExportError(what + " " + path + ": " + std::strerror(error));
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.Get() < 0) Fail("cannot create", temp, errno);
    auto discard = [&](const char* what) {
        // Saved first, because close and unlink may overwrite errno.
        int error = errno;
        ::close(fd.Release());
        ::unlink(temp.c_str());
        Fail(what, temp, error);
    };
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) discard("cannot write");
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd.Get()) != 0) discard("cannot sync");
    // Release empties the Descriptor before the close runs, so its destructor does not close the
    // same number again, even when this close fails.
    if (::close(fd.Release()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        Fail("cannot close", temp, error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        Fail("cannot rename " + temp + " to", path, error);
    }
}

}  // namespace halvorin::render
