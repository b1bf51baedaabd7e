/*
 * Collects output in a temporary file beside the target and gives it the final name only in
 * Commit. Write passes bytes straight to the system, while Stream gathers them in a 64 KiB block
 * that Buffer hands to Write, so both share one handle and one way of failing. After a failed
 * write handle_ is NoFile, and further writes and Commit throw. Without a Commit, the destructor
 * removes the temporary file.
 */
#include "halvorin/util/AtomicFile.h"

#include <atomic>
#include <streambuf>
#include <utility>

#include "halvorin/util/NativeFile.h"

namespace halvorin::util {

// Blocks of the stream's writes, handed to AtomicFile::Write.
class AtomicFile::Buffer : public std::streambuf {
public:
    explicit Buffer(AtomicFile& file) : file_(file), block_(1 << 16, '\0') { Reset(); }
    void Drain() {
        const std::string_view pending(pbase(), static_cast<size_t>(pptr() - pbase()));
        // Emptied before the write, so that a write that throws does not leave the same bytes to
        // be sent again. The view stays readable, as Reset moves only the pointers.
        Reset();
        file_.Write(pending);
    }

protected:
    int_type overflow(int_type c) override {
        Drain();
        if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        // Large pieces go straight through rather than in blocks.
        if (count >= static_cast<std::streamsize>(block_.size())) {
            // The block holds earlier output, which has to reach the file first.
            Drain();
            file_.Write(std::string_view(data, static_cast<size_t>(count)));
            return count;
        }
        return std::streambuf::xsputn(data, count);
    }
    int sync() override {
        Drain();
        return 0;
    }

private:
    void Reset() { setp(block_.data(), block_.data() + block_.size()); }
    AtomicFile& file_;
    std::string block_;
};

std::string TemporaryName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp-" + std::to_string(native::ProcessId()) + "-" + std::to_string(counter++);
}

AtomicFile::AtomicFile(std::string path)
    : path_(std::move(path)), temp_(TemporaryName(path_)), handle_(native::CreateNew(temp_)) {}

AtomicFile::~AtomicFile() {
    Discard();
}

void AtomicFile::Discard() noexcept {
    if (handle_ == native::NoFile) return;
    // The handle is cleared as it is closed, so the destructor's call after a failed write does
    // nothing.
    native::CloseQuietly(std::exchange(handle_, native::NoFile));
    native::RemoveQuietly(temp_);
}

void AtomicFile::Write(std::string_view bytes) {
    if (handle_ == native::NoFile)
        throw ExportError("cannot write " + temp_ + ": the file was given up after a failure");
    try {
        native::WriteAll(handle_, bytes, temp_);
    } catch (...) {
        Discard();
        throw;
    }
}

std::ostream& AtomicFile::Stream() {
    if (!stream_) {
        buffer_ = std::make_unique<Buffer>(*this);
        stream_ = std::make_unique<std::ostream>(buffer_.get());
        // A failing write's own error, rather than a bare failbit.
        stream_->exceptions(std::ios::badbit);
    }
    return *stream_;
}

void AtomicFile::Commit() {
    if (stream_) stream_->flush();
    if (handle_ == native::NoFile)
        throw ExportError("cannot write " + temp_ + ": the file was given up after a failure");
    try {
        // SyncAndClose closes the file even when it fails, so the handle is given up first.
        // Discard then has nothing to act on, which is why the catch removes the temporary file
        // itself.
        native::SyncAndClose(std::exchange(handle_, native::NoFile), temp_);
        native::MoveOver(temp_, path_);
    } catch (...) {
        native::RemoveQuietly(temp_);
        throw;
    }
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
    AtomicFile file(path);
    file.Write(bytes);
    file.Commit();
}

}  // namespace halvorin::util
