#pragma once
// Where indexes live: a per-user cache folder bounded by a size limit (least recently used evicted first),
// or beside the data file when the user asks for it. An index is found by its data file's path and used only
// while the identity it records still matches the file.
#include <cstdint>
#include <memory>
#include <string>

#include "halvorin/index/IndexReader.h"

namespace halvorin::index {

// HALVORIN_INDEX_CACHE, else $XDG_CACHE_HOME/halvorin/index, else $HOME/.cache/halvorin/index.
std::string CacheFolder();
// HALVORIN_INDEX_CACHE_LIMIT in bytes (a K, M or G suffix multiplies by 1024s), else a tenth of the free
// space of the folder's disk. std::invalid_argument naming the variable when it is not a size.
uint64_t CacheLimit(const std::string& folder);

enum class Placement { Cache, Beside };
// The index of `dataPath` in the cache (named by a hash of its canonical path) or beside it (FILE.hxi).
std::string IndexPathFor(const std::string& dataPath, Placement where);

// The index the engine may serve `dataPath` from, checked against the file as it is now. Without one,
// `reader` is null and `why` says why an index that exists cannot be used (empty when none exists).
struct Found {
    std::shared_ptr<const IndexReader> reader;
    std::string path;
    std::string why;
};
Found FindIndex(const std::string& dataPath);
// The same for the index at `indexPath` only.
Found CheckIndex(const std::string& dataPath, const std::string& indexPath);

// Removes the least recently used indexes of `folder` until they hold at most `limit` bytes, never `keep`.
void Evict(const std::string& folder, uint64_t limit, const std::string& keep);

}  // namespace halvorin::index
