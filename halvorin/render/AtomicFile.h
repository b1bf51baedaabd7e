#pragma once
// Whole-file writes that never leave a half-written file under the final name.
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvorin::render {

class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes `bytes` to a temporary file in the folder of `path`, syncs it and renames it to `path`. On failure
// the temporary file is removed, an existing file at `path` is left as it was, and ExportError names the
// file and the reason.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace halvorin::render
