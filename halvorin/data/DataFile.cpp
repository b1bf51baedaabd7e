/*
 * Opens data files through one process-wide cache and supplies the parts of DataFile that do not
 * depend on a format. OpenDataFile turns the path into a key and compares size and modification
 * time with the cached entry; on a miss the document's first element decides whether the mzML or
 * the mzXML reader gets the mapped bytes. Files built from arrays implement the same interface and
 * can enter the same cache, where the state on disk is not consulted for them. The cache and each
 * file's notes have their own mutex, and the cache's is not held while a file is opened.
 */
#include "halvorin/data/DataFile.h"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <unordered_map>

#include "halvorin/data/FormatError.h"
#include "halvorin/data/MappedFile.h"
#include "halvorin/data/MzmlFile.h"
#include "halvorin/data/MzxmlFile.h"
#include "halvorin/data/SortSpectrum.h"
#include "halvorin/data/XmlScanner.h"
#include "halvorin/util/OsFiles.h"

namespace halvorin::data {

// Returns a copy made under the lock, so a caller can walk it while another thread adds notes.
std::vector<std::string> DataFile::Notes() const {
    std::lock_guard lock(notesMutex_);
    return notes_;
}

DataFile::NoteLine::~NoteLine() {
    // Destructors are noexcept by default, so an exception leaving this one would end the process.
    try {
        std::string text = text_.str();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        std::lock_guard lock(file_.notesMutex_);
        file_.notes_.push_back(std::move(text));
    } catch (...) {
        // Out of memory for a note: the file still reads as it did.
    }
}

// The base class is initialised before fault_, so Describe reads the fault before it is moved
// from.
DataError::DataError(DataFault fault)
    : std::runtime_error(Describe(fault)), fault_(std::make_shared<const DataFault>(std::move(fault))) {}

DataError::DataError(std::string file, std::string reason)
    : DataError([&] {
          DataFault fault;
          fault.file = std::move(file);
          fault.reason = std::move(reason);
          return fault;
      }()) {}

std::string FileName(const std::string& path) {
#ifdef _WIN32
    size_t slash = path.find_last_of("\\/:");  // C:run.mzML names a file in drive C's current folder
#else
    size_t slash = path.rfind('/');
#endif
    // A path without a separator is its own name, and one that ends in a separator gives an empty
    // name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const ScanInfo& ScanAt(const DataFile& file, size_t sampleIndex, size_t scanPosition) {
    const std::vector<Sample>& samples = file.Samples();
    // The sample index is tested first because the second test indexes with it. In the message the
    // scan counts from 0 and the sample from 1.
    if (sampleIndex >= samples.size() || scanPosition >= samples[sampleIndex].scans.size())
        throw DataError(file.Path(),
                        "no scan " + std::to_string(scanPosition) + " in sample " + std::to_string(sampleIndex + 1));
    // The reference points into the file's own table, so the caller must keep the file alive while
    // using it.
    return samples[sampleIndex].scans[scanPosition];
}

// Fallback for readers without a cheaper way: it decodes the whole spectrum, overwriting
// `scratch`, and adds the intensities in the order ReadSpectrum left them.
double DataFile::IntensitySum(size_t sampleIndex, size_t scanPosition, Spectrum& scratch) const {
    ReadSpectrum(sampleIndex, scanPosition, scratch);
    return std::accumulate(scratch.intensity.begin(), scratch.intensity.end(), 0.0);
}

namespace {

// The constructor checks and completes the samples, and nothing changes them afterwards, so
// ReadSpectrum can run on several threads without a lock.
class InMemoryFile final : public DataFile {
public:
    InMemoryFile(std::string path, std::vector<InMemorySample> samples) : path_(std::move(path)) {
        for (size_t i = 0; i < samples.size(); ++i) {
            InMemorySample& s = samples[i];
            const std::string where = "sample " + std::to_string(i + 1) + ": ";
            // The loop over scans below indexes `spectra` by scan position, so the two lengths
            // must agree first.
            if (s.spectra.size() != s.sample.scans.size())
                throw DataError(path_, where + std::to_string(s.sample.scans.size()) + " scans but " +
                                           std::to_string(s.spectra.size()) + " spectra");
            Sample& sample = s.sample;
            sample.number = static_cast<int32_t>(i + 1);
            // ScanInfo names experiment 1 by default, so a sample given without experiments still
            // has one for its scans to belong to.
            if (sample.experiments.empty()) sample.experiments.push_back(Experiment{});
            for (size_t e = 0; e < sample.experiments.size(); ++e) {
                sample.experiments[e].number = static_cast<int32_t>(e + 1);
                // Scan lists the caller filled in are dropped and rebuilt from each scan's
                // experiment number.
                sample.experiments[e].scans.clear();
            }
            for (size_t p = 0; p < sample.scans.size(); ++p) {
                int32_t e = sample.scans[p].experiment;
                // Numbers start at 1 and index the vector as e - 1: with two experiments, 1 and 2
                // pass, while 0 and 3 are refused.
                if (e < 1 || static_cast<size_t>(e) > sample.experiments.size())
                    throw DataError(path_, where + "scan " + std::to_string(p) + " names experiment " +
                                               std::to_string(e) + " of " + std::to_string(sample.experiments.size()));
                sample.experiments[e - 1].scans.push_back(p);
                Spectrum& spectrum = s.spectra[p];
                if (spectrum.mz.size() != spectrum.intensity.size())
                    throw DataError(path_, where + "scan " + std::to_string(p) + " has " +
                                               std::to_string(spectrum.mz.size()) + " m/z values but " +
                                               std::to_string(spectrum.intensity.size()) + " intensities");
                SortByMz(spectrum);
                // Made-up ids count from 1, so the scan at position 0 becomes "scan=1".
                if (sample.scans[p].id.empty()) sample.scans[p].id = "scan=" + std::to_string(p + 1);
            }
            // Only the lists of positions are sorted. Reordering sample.scans itself would break
            // its pairing with the spectra. With times 5, 3, 5 the list becomes 1, 0, 2: equal
            // times keep file order.
            for (Experiment& e : sample.experiments)
                std::stable_sort(e.scans.begin(), e.scans.end(), [&](size_t a, size_t b) {
                    return sample.scans[a].rtSeconds < sample.scans[b].rtSeconds;
                });
            samples_.push_back(std::move(sample));
            spectra_.push_back(std::move(s.spectra));
        }
    }
    const std::string& Path() const override { return path_; }
    std::string Name() const override { return FileName(path_); }
    const std::vector<Sample>& Samples() const override { return samples_; }
    void ReadSpectrum(size_t sampleIndex, size_t scanPosition, Spectrum& out) const override {
        if (sampleIndex >= spectra_.size() || scanPosition >= spectra_[sampleIndex].size())
            throw DataError(
                path_, "no scan " + std::to_string(scanPosition) + " in sample " + std::to_string(sampleIndex + 1));
        const Spectrum& s = spectra_[sampleIndex][scanPosition];
        // assign copies into the caller's vectors and reuses their capacity when it suffices.
        out.mz.assign(s.mz.begin(), s.mz.end());
        out.intensity.assign(s.intensity.begin(), s.intensity.end());
    }

private:
    std::string path_;
    std::vector<Sample> samples_;
    // spectra_[i][p] holds the points of samples_[i].scans[p].
    std::vector<std::vector<Spectrum>> spectra_;
};

enum class Format { Mzml, Mzxml };

// Recognises the format from the first element of the document.
Format Recognise(const std::string& path, std::string_view text) {
    size_t start = 0;
    // A UTF-8 byte order mark takes three bytes and may precede the XML.
    if (text.starts_with("\xEF\xBB\xBF")) start = 3;
    while (start < text.size() &&
           (text[start] == ' ' || text[start] == '\n' || text[start] == '\r' || text[start] == '\t'))
        ++start;
    if (start >= text.size() || text[start] != '<') throw DataError(path, "not an mzML or mzXML file (not XML text)");
    // The scanner sees at most the first 65536 bytes, which bounds the search for an element in a
    // large file.
    XmlScanner scanner(text.substr(0, std::min<size_t>(text.size(), 1 << 16)), start);
    XmlTag tag;
    try {
        // Thrown to the handler just below, so a document without elements gets the same wording
        // as malformed XML.
        if (!scanner.Next(tag)) throw FormatError("no element");
    } catch (const FormatError& e) {
        // The exception's fault is shared and const, so a copy is edited; it keeps any offset the
        // scanner recorded.
        DataFault fault = e.Fault();
        fault.file = path;
        fault.reason = "not an mzML or mzXML file (" + fault.reason + ")";
        throw DataError(std::move(fault));
    }
    if (tag.name == "mzML" || tag.name == "indexedmzML") return Format::Mzml;
    if (tag.name == "mzXML" || tag.name == "msRun") return Format::Mzxml;
    throw DataError(path, "not an mzML or mzXML file (the document is <" + std::string(tag.name) + ">)");
}

std::shared_ptr<const DataFile> OpenUncached(const std::string& path) {
    // Recognised from its start, so that a gzip file of something else is refused before it is inflated.
    Format format = Format::Mzml;
    // The callback sets `format` by reference, so `format` means something only once the
    // constructor has returned. If Recognise throws, neither reader is called.
    auto bytes = std::make_unique<MappedFile>(path, [&](std::string_view start) { format = Recognise(path, start); });
    if (format == Format::Mzml) return OpenMzml(path, std::move(bytes));
    return OpenMzxml(path, std::move(bytes));
}

// `size` and `mtimeNs` count only when `onDisk` is true; AddToCache leaves them 0.
struct CacheEntry {
    std::shared_ptr<const DataFile> file;
    bool onDisk = false;
    uint64_t size = 0;
    int64_t mtimeNs = 0;
};

struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, CacheEntry> entries;
};
Cache& TheCache() {
    static Cache cache;
    return cache;
}

// Different spellings of one path, such as "a/../run.mzML" and "run.mzML", should share an entry.
// The path may name nothing on disk, which weakly_canonical allows; on an error the path serves as
// given.
std::string CacheKey(const std::string& path) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(util::os::PathFromUtf8(path), ec);
    return ec ? path : util::os::Utf8FromPath(canonical);
}

}  // namespace

std::shared_ptr<DataFile> MakeInMemoryFile(std::string path, std::vector<InMemorySample> samples) {
    return std::make_shared<InMemoryFile>(std::move(path), std::move(samples));
}

std::shared_ptr<const DataFile> OpenDataFile(const std::string& path) {
    std::string key = CacheKey(path);
    Cache& cache = TheCache();
    uint64_t size = 0;
    int64_t mtime = 0;
    // Taken before the file is opened: if it is rewritten in between, the older stamp is stored
    // and the next call, seeing a different one, reads it again.
    bool exists = StatFile(path, size, mtime);
    {
        std::lock_guard lock(cache.mutex);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end()) {
            const CacheEntry& e = it->second;
            if (!e.onDisk || (exists && e.size == size && e.mtimeNs == mtime)) return e.file;
        }
    }
    // Opening can take a while; other paths stay available meanwhile.
    std::shared_ptr<const DataFile> file = OpenUncached(path);
    std::lock_guard lock(cache.mutex);
    // Threads that miss together each open the file, and the last to get here leaves its copy in
    // the cache.
    cache.entries[key] = CacheEntry{file, true, size, mtime};
    return file;
}

void AddToCache(std::shared_ptr<const DataFile> file) {
    if (!file) return;
    // The path must be read before `file` is moved into the entry below.
    std::string key = CacheKey(file->Path());
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    cache.entries[key] = CacheEntry{std::move(file), false, 0, 0};
}

void RemoveFromCache(const std::string& path) {
    const std::string key = CacheKey(path);
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end() && it->second.onDisk) cache.entries.erase(it);
}

void ClearCache() {
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    // Unlike RemoveFromCache, this also drops files put in by AddToCache.
    cache.entries.clear();
}

}  // namespace halvorin::data
