/*
 * Creates a temporary folder, then checks what is really on disk before handing out its path. A
 * folder that fails the check is removed again and the error passed on, so a caller gets either a
 * checked folder or an exception.
 */
#include "halvorin/view/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace halvorin::view {

namespace fs = std::filesystem;

fs::path MakePrivateTempFolder(const std::string& prefix) {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) throw std::runtime_error("no temporary folder: " + error.message());
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer ending in
    // NUL.
    name.push_back('\0');
    if (!::mkdtemp(name.data()))
        throw std::runtime_error("cannot make a private folder in " + base.string() + ": " + std::strerror(errno));
    const fs::path folder(name.data());
    try {
        CheckPrivateFolder(folder);
    } catch (...) {
        // Uses the error-code overload so a failed removal cannot replace the exception being
        // rethrown.
        fs::remove(folder, error);
        throw;
    }
    return folder;
}

void CheckPrivateFolder(const fs::path& folder) {
    struct stat s {};
    // lstat does not follow a link, so a link to a folder fails the next test.
    if (::lstat(folder.c_str(), &s) != 0) throw std::runtime_error(folder.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(s.st_mode)) throw std::runtime_error(folder.string() + " is not a folder of its own");
    if (s.st_uid != ::geteuid()) throw std::runtime_error(folder.string() + " belongs to another user");
    if ((s.st_mode & 077) != 0) throw std::runtime_error(folder.string() + " is open to other users");
}

PrivateTempFolder::~PrivateTempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

}  // namespace halvorin::view
