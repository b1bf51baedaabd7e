/*
 * Builds the index of one data file and puts it in place as a whole or not at all. BuildIndex
 * constructs an IndexBuild, lets worker threads decode scans and hand them to its writer, then
 * calls Publish once they have been joined. The lock, taken before the temporary file is touched,
 * is held until the destructor ends. The file's identity is read before decoding and again in
 * Publish, so a change in between is noticed.
 */
#include "halvorin/index/IndexBuild.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>
#include <vector>

#include "halvorin/index/FileIdentity.h"

namespace halvorin::index {

namespace fs = std::filesystem;

namespace {

// A tile holds about this many points: a narrow window then decompresses a few hundred kilobytes, and a small
// file is a few tiles rather than thousands of nearly empty ones.
constexpr double TilePoints = 16384;
// What a point costs in an mzML file (m/z and intensity, compressed and in base64), to guess the points
// from the file's size before decoding it.
constexpr double BytesPerPoint = 8;

double TileWidthFor(const data::DataFile& file, uint64_t fileBytes) {
    double low = 0, high = 0;
    for (const data::Sample& sample : file.Samples())
        for (const data::Experiment& experiment : sample.experiments)
            if (experiment.scanWindowHigh > experiment.scanWindowLow) {
                // low equals high at the start, when both are 0, so the first window sets low
                // instead of being compared with 0.
                low = low == high ? experiment.scanWindowLow : std::min(low, experiment.scanWindowLow);
                high = std::max(high, experiment.scanWindowHigh);
            }
    const double range = high > low ? high - low : 2000;
    const double points = std::max(1.0, double(fileBytes) / BytesPerPoint);
    // Windows spanning 400 to 1200 in a file of 1,000,000,000 bytes give 800 * 16384 /
    // 125,000,000, about 0.105. The clamp also keeps the width within the range IndexReader::Load
    // accepts.
    return std::clamp(range * TilePoints / points, 0.05, 100.0);
}

}  // namespace

IndexBuild::IndexBuild(const data::DataFile& file, Placement where)
    : dataPath_(file.Path()), path_(IndexPathFor(file.Path(), where)), temporary_(path_ + ".tmp"), where_(where) {
    const fs::path folder = fs::path(path_).parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw IndexError("cannot make the index folder " + folder.string() + ": " + error.message());
    const std::string lockPath = path_ + ".lock";
    // The lock has a file of its own because the rename in Publish replaces the index file, and a
    // lock on that would stay with the old one.
    lock_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_ < 0) throw IndexError("cannot write in " + folder.string() + ": " + std::strerror(errno));
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close may overwrite errno. The descriptor is closed by hand because a
        // constructor that throws gets no destructor call.
        const int why = errno;
        ::close(lock_);
        lock_ = -1;
        if (why == EWOULDBLOCK) throw IndexBusy("another process is building the index of " + file.Name());
        throw IndexError("cannot lock " + lockPath + ": " + std::strerror(why));
    }
    identity_ = IdentityOf(dataPath_);
    // Ours alone under the lock: a temporary file left here was left by a builder that died.
    ::unlink(temporary_.c_str());
    writer_ = std::make_unique<IndexWriter>(temporary_, file.Samples(), identity_, TileWidthFor(file, identity_.size));
}

IndexBuild::~IndexBuild() {
    // The order matters: the writer goes before its file is removed, and the lock goes last, so
    // that the next builder cannot create a temporary file of the same name that this unlink would
    // then delete.
    writer_.reset();
    if (!published_) ::unlink(temporary_.c_str());
    if (lock_ >= 0) ::close(lock_);  // lets the lock go
}

std::string IndexBuild::Publish() {
    writer_->Finish();
    const std::string change = IdentityChange(identity_, IdentityOf(dataPath_));
    if (!change.empty())
        throw IndexError(fs::path(dataPath_).filename().string() + " " + change + " while it was indexed");
    // Both names are in one folder, so this replaces an older index in one step; a reader that has
    // the old one open keeps reading it.
    if (::rename(temporary_.c_str(), path_.c_str()) != 0)
        throw IndexError("cannot publish " + path_ + ": " + std::strerror(errno));
    published_ = true;
    if (where_ == Placement::Cache) {
        const std::string folder = fs::path(path_).parent_path().string();
        Evict(folder, CacheLimit(folder), path_);
    }
    return path_;
}

std::string BuildIndex(const data::DataFile& file, Placement where, unsigned threads,
                       const std::function<bool(size_t, size_t)>& progress) {
    IndexBuild build(file, where);
    std::vector<std::pair<size_t, size_t>> scans;
    for (size_t sample = 0; sample < file.Samples().size(); ++sample)
        for (size_t s = 0; s < file.Samples()[sample].scans.size(); ++s) scans.emplace_back(sample, s);

    std::atomic<size_t> next{0}, done{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    {
        std::vector<std::jthread> workers;
        // With no worker at all, done would never reach the number of scans and the loop below
        // would not end.
        for (unsigned t = 0; t < std::max(1u, threads); ++t)
            workers.emplace_back([&] {
                data::Spectrum spectrum;
                try {
                    // next hands each scan to one worker and may run past the end; done grows only
                    // after Add has returned, so a scan that throws is not counted.
                    for (size_t i; !stop && (i = next.fetch_add(1)) < scans.size(); done.fetch_add(1)) {
                        file.ReadSpectrum(scans[i].first, scans[i].second, spectrum);
                        build.Writer().Add(scans[i].first, scans[i].second, spectrum);
                    }
                } catch (...) {
                    std::lock_guard lock(failureMutex);
                    if (!failure) failure = std::current_exception();
                    stop = true;
                }
            });
        while (done < scans.size() && !stop) {
            if (!progress(done, scans.size())) stop = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!build.Writer().Failure().empty()) stop = true;
        }
    }
    // The workers were joined at the end of the block above, so failure is read without its mutex.
    if (failure) std::rethrow_exception(failure);
    if (stop && build.Writer().Failure().empty()) throw IndexError("stopped");
    // The result is ignored here: it is too late to stop. For a file without scans this is the
    // sole call.
    progress(scans.size(), scans.size());
    return build.Publish();
}

}  // namespace halvorin::index
