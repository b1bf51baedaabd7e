/*
 * Decides where an index is kept, whether an existing one may be served, and which ones to delete
 * when the cache is full. FindIndex takes a path from IndexPathFor for each placement and passes
 * the first that exists to CheckIndex, which opens it and compares identities. A successful check
 * renews the file's modification time, and Evict sorts by that time, so the file system holds the
 * whole record of use. The environment is read again on each call.
 */
#include "halvorin/index/IndexCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "halvorin/index/FileIdentity.h"

namespace halvorin::index {

namespace fs = std::filesystem;

namespace {

constexpr const char* Extension = ".hxi";

// Padded with zeros to 16 digits, so names have one length: 255 gives 00000000000000ff. The 17th
// byte is the terminator.
std::string Hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Marks an index as used now: eviction goes by modification time. A read-only cache keeps its old times.
void MarkUsed(const std::string& path) {
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
}

}  // namespace

// A variable that is set but empty counts as unset. The last resort carries the user id, so that
// users do not share one folder name.
std::string CacheFolder() {
    if (const char* folder = std::getenv("HALVORIN_INDEX_CACHE"); folder && *folder) return folder;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return std::string(xdg) + "/halvorin/index";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.cache/halvorin/index";
    return "/tmp/halvorin-index-" + std::to_string(::getuid());
}

uint64_t CacheLimit(const std::string& folder) {
    if (const char* text = std::getenv("HALVORIN_INDEX_CACHE_LIMIT"); text && *text) {
        const char* end = text + std::strlen(text);
        uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(text, end, value);
        uint64_t unit = 1;
        // Exactly one character may follow the digits: 500M gives 500 * 1048576 = 524288000, while
        // 20GB leaves two and is refused below.
        if (ptr != end && ptr + 1 == end) {
            const char suffix = *ptr;
            unit = suffix == 'K' ? 1ull << 10 : suffix == 'M' ? 1ull << 20 : suffix == 'G' ? 1ull << 30 : 0;
            if (unit) ++ptr;
        }
        // An unknown suffix leaves ptr short of end, so the test stops before dividing by a zero
        // unit. The division finds an overflow without causing one: 17179869184G would be 2^64 and
        // is refused.
        if (ec != std::errc() || ptr != end || unit == 0 || value > UINT64_MAX / unit)
            throw std::invalid_argument(std::string("HALVORIN_INDEX_CACHE_LIMIT must be a size in bytes such as "
                                                    "500M or 20G, not '") +
                                        text + "'");
        return value * unit;
    }
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return 0;
    // Counts the blocks open to unprivileged users. The figure is taken afresh on each call, so
    // the limit shrinks as the disk fills.
    return uint64_t(disk.f_bavail) * disk.f_frsize / 10;
}

std::string IndexPathFor(const std::string& dataPath, Placement where) {
    if (where == Placement::Beside) return dataPath + Extension;
    std::error_code error;
    // Resolves symbolic links and relative parts, so that different spellings of one file's path
    // hash to the same name. If that fails, the absolute path is hashed as it is.
    fs::path canonical = fs::weakly_canonical(fs::absolute(dataPath), error);
    if (error) canonical = fs::absolute(dataPath);
    const std::string name = canonical.string();
    return CacheFolder() + "/" + Hex(Hash({reinterpret_cast<const unsigned char*>(name.data()), name.size()})) +
           Extension;
}

Found FindIndex(const std::string& dataPath) {
    for (Placement where : {Placement::Beside, Placement::Cache}) {
        const std::string path = IndexPathFor(dataPath, where);
        struct stat status {};
        // The first index that exists decides: if the one beside the file cannot be used, its
        // reason is returned and the cache is not tried.
        if (::stat(path.c_str(), &status) == 0) return CheckIndex(dataPath, path);
    }
    return {};
}

Found CheckIndex(const std::string& dataPath, const std::string& indexPath) {
    Found found;
    struct stat status {};
    if (::stat(indexPath.c_str(), &status) != 0) return found;
    found.path = indexPath;
    // An index beside a file in a shared folder could be anyone's: only one of the user's or the file's owner,
    // and writable by no one else, is believed.
    struct stat data {};
    const bool owned =
        status.st_uid == ::getuid() || (::stat(dataPath.c_str(), &data) == 0 && status.st_uid == data.st_uid);
    if (!owned || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        found.why = "the index " + indexPath + " is not used: it belongs to another user or others may write it";
        return found;
    }
    try {
        // Open verifies the header and directory; the hash of a block is checked later, when Read
        // decodes it.
        std::shared_ptr<const IndexReader> reader = IndexReader::Open(found.path);
        const std::string change = IdentityChange(reader->Head().identity, IdentityOf(dataPath));
        if (!change.empty()) {
            found.why = fs::path(dataPath).filename().string() + " " + change + ": its index is out of date";
            return found;
        }
        // Set last, so a non-null reader means every check passed. An index that was refused keeps
        // its old time and ages towards eviction.
        found.reader = std::move(reader);
        MarkUsed(found.path);
    } catch (const IndexError& e) {
        found.why = "the index of " + fs::path(dataPath).filename().string() + " cannot be used: " + e.what();
    }
    return found;
}

void Evict(const std::string& folder, uint64_t limit, const std::string& keep) {
    struct Entry {
        fs::path path;
        uint64_t size;
        fs::file_time_type used;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    std::error_code error;
    // If the folder cannot be read, the iterator starts at its end and nothing is evicted.
    for (const fs::directory_entry& item : fs::directory_iterator(folder, error)) {
        // The extension is the last suffix, so names ending in .hxi.tmp or .hxi.lock are neither
        // counted nor removed.
        if (item.path().extension() != Extension || !item.is_regular_file(error)) continue;
        const uint64_t size = item.file_size(error);
        if (error) continue;
        entries.push_back({item.path(), size, item.last_write_time(error)});
        total += size;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    // Sizes 6, 5 and 4, oldest first, with a limit of 10: removing the 6 leaves 9 and the loop
    // ends. The kept index still counts in total, which may therefore stay above the limit.
    for (const Entry& entry : entries) {
        if (total <= limit) break;
        if (fs::equivalent(entry.path, keep, error)) continue;
        if (fs::remove(entry.path, error)) total -= entry.size;
    }
}

}  // namespace halvorin::index
