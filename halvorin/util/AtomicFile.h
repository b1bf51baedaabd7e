#pragma once
// Files that never appear half-written under their final name.
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvorin::util {

class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file written under a temporary name beside its final one, "PATH.tmp-PID-N", then synced and renamed over
// the final name by Commit(). Until then an existing file at the path stays as it was; a file that is not
// committed (a failure, an exception, an interrupt) has its temporary file removed when it goes.
class AtomicFile {
public:
    // Creates the temporary file. Throws ExportError naming it and the reason.
    explicit AtomicFile(std::string path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Throws ExportError naming the temporary file and the reason (a full disk, a closed device).
    void Write(std::string_view bytes);
    // The same writes, buffered, as a stream: a failing write throws its ExportError out of the stream's call.
    std::ostream& Stream();
    // Writes what the stream holds, syncs, closes and renames. Throws ExportError.
    void Commit();

    const std::string& Path() const noexcept { return path_; }

private:
    class Buffer;
    void Discard() noexcept;

    std::string path_;
    std::string temp_;
    intptr_t handle_;  // the system's descriptor or handle of the temporary file
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

// The temporary name AtomicFile gives a file of this process: "PATH.tmp-PID-N".
std::string TemporaryName(const std::string& path);

// Writes `bytes` through an AtomicFile. Throws ExportError.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace halvorin::util
