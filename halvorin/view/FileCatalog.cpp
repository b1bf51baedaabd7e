/*
 * Decides which files may be listed and opened. The constructor sorts the given paths into files
 * and folders in canonical form, and the later comparisons rely on that form. List walks the
 * folders anew to offer files, while Resolve checks a single requested path against the same two
 * sets without consulting a listing, so a file that List left out at its limit can still be
 * opened.
 */
#include "halvorin/view/FileCatalog.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>

#include "halvorin/util/OsFiles.h"
#include "halvorin/util/Utf8Text.h"

namespace halvorin::view {

namespace fs = std::filesystem;

namespace {

// A folder such as / holds more than anyone browses; the list stops there.
constexpr size_t MaxListedFiles = 20000;

// Only the text is lowercased, so the suffix must be given in lower case.
bool EndsWithNoCase(const std::string& text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char s, char t) { return std::tolower(static_cast<unsigned char>(t)) == s; });
}

// Compares whole path elements, not characters: /data holds /data/run1/a.mzML but not
// /data2/a.mzML. A folder is not inside itself, since the file must have an element left over.
bool Inside(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (d->empty()) continue;  // the empty last element of a path ending in a separator
        if (f == file.end() || *f != *d) return false;
    }
    return f != file.end();
}

}  // namespace

bool IsDataFileName(const fs::path& path) {
    const std::string name = util::os::Utf8FromPath(path.filename());
    return EndsWithNoCase(name, ".mzml") || EndsWithNoCase(name, ".mzml.gz") || EndsWithNoCase(name, ".mzxml");
}

FileCatalog::FileCatalog(const std::vector<std::string>& paths) {
    for (const std::string& given : paths) {
        std::error_code error;
        const fs::path canonical = fs::canonical(util::os::PathFromUtf8(given), error);
        if (error) throw std::invalid_argument("'" + given + "': " + error.message());
        if (fs::is_directory(canonical))
            folders_.push_back(canonical);
        else if (fs::is_regular_file(canonical))
            files_.push_back(canonical);
        else
            throw std::invalid_argument("'" + given + "' is neither a file nor a folder");
    }
}

FileCatalog::Listing FileCatalog::List() const {
    std::set<std::string> listed;
    Listing out;
    for (const fs::path& file : files_) {
        std::string path = util::os::Utf8FromPath(file);
        if (!util::IsValidUtf8(path))
            out.unshown.push_back(util::ShownText(path));
        else if (listed.insert(path).second)
            out.files.push_back(std::move(path));
    }
    std::vector<std::string> found;
    for (const fs::path& folder : folders_) {
        std::error_code error;
        // Links are not followed: what lies behind one may be outside the folder.
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
        // The limit counts the showable files of all folders together, before sorting and removal
        // of duplicates. A failed step ends the walk of this folder only.
        for (; !error && it != end && found.size() < MaxListedFiles; it.increment(error)) {
            // The regular-file test looks through a link at its target, so links to files need the
            // second test to be left out.
            if (!it->is_regular_file(error) || it->is_symlink(error) || !IsDataFileName(it->path())) continue;
            std::string path = util::os::Utf8FromPath(it->path());
            if (util::IsValidUtf8(path))
                found.push_back(std::move(path));
            else
                out.unshown.push_back(util::ShownText(path));
        }
    }
    std::sort(found.begin(), found.end());
    std::sort(out.unshown.begin(), out.unshown.end());
    // Given files were entered first and keep their place at the front; a file also found in a
    // folder, or in two overlapping folders, appears once.
    for (std::string& file : found)
        if (listed.insert(file).second) out.files.push_back(std::move(file));
    return out;
}

std::optional<std::string> FileCatalog::Resolve(const std::string& path) const {
    std::error_code error;
    const fs::path canonical = fs::canonical(util::os::PathFromUtf8(path), error);
    if (error || !fs::is_regular_file(canonical, error)) return std::nullopt;
    // A file given by itself may have any name; the name test below applies only to files reached
    // through a folder.
    if (std::find(files_.begin(), files_.end(), canonical) != files_.end()) return util::os::Utf8FromPath(canonical);
    if (!IsDataFileName(canonical)) return std::nullopt;
    for (const fs::path& folder : folders_)
        if (Inside(canonical, folder)) return util::os::Utf8FromPath(canonical);
    return std::nullopt;
}

}  // namespace halvorin::view
