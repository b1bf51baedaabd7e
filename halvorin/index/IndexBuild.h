#pragma once
// Building one file's index: under a lock, into a temporary file that is published by an atomic rename, so
// two builders never both write and a reader never sees half an index.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "halvorin/data/DataFile.h"
#include "halvorin/index/IndexCache.h"
#include "halvorin/index/IndexWriter.h"

namespace halvorin::index {

// Another process holds the build lock of this index.
class IndexBusy : public IndexError {
public:
    using IndexError::IndexError;
};

class IndexBuild {
public:
    // Takes the lock and creates the temporary index. IndexBusy when another process is building it,
    // IndexError saying why when the folder cannot be made or written.
    IndexBuild(const data::DataFile& file, Placement where);
    IndexBuild(const IndexBuild&) = delete;
    IndexBuild& operator=(const IndexBuild&) = delete;
    // Removes the temporary file unless it was published, and lets the lock go.
    ~IndexBuild();

    IndexWriter& Writer() { return *writer_; }
    // Finishes the index, checks that the file did not change while it was read, renames it into place and,
    // in the cache, evicts the least recently used others beyond the limit. The index's path; IndexError
    // saying why nothing was published.
    std::string Publish();

private:
    std::string dataPath_;
    std::string path_;
    std::string temporary_;
    Placement where_;
    FileIdentity identity_;
    int lock_ = -1;
    std::unique_ptr<IndexWriter> writer_;
    bool published_ = false;
};

// Decodes every spectrum of `file` once on `threads` threads into a new index and publishes it.
// `progress(done, total)` is called from the calling thread every few milliseconds; false stops the build
// (IndexError "stopped"). Returns the index's path.
std::string BuildIndex(const data::DataFile& file, Placement where, unsigned threads,
                       const std::function<bool(size_t, size_t)>& progress);

}  // namespace halvorin::index
