#pragma once
// Reading what a row's folder holds, which anybody who may write the folder may have put there: only regular
// files, and never more of them than the reader needs.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace halvorin::batch {

// A row's file that cannot be read as one: what and why, in the words of the row's failure.
class RowFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FileStart {
    std::string bytes;  // at most the limit asked for
    bool cut = false;   // the file holds more
};

// The first `limit` bytes of a regular file; nullopt when there is no such file. Throws RowFileError when it
// is something else (a FIFO, a folder, a device) or cannot be read.
std::optional<FileStart> ReadFileStart(const std::string& path, size_t limit);

// The last `limit` bytes of a regular file (all of a smaller one); nullopt as above.
std::optional<std::string> ReadFileEnd(const std::string& path, size_t limit);

}  // namespace halvorin::batch
