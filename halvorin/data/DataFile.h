#pragma once
// The stand-in host's data model: a data file of samples, each with one period, experiments (the distinct
// scan kinds of its run), a scan table, and analog channels. Spectra are decoded on demand.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "halvorin/data/DataFault.h"

namespace halvorin::data {

struct Spectrum {
    std::vector<double> mz;         // ascending
    std::vector<double> intensity;  // same length
    // Set by a reader that had to sort the points (SortByMz): the file stores them in another order, so the
    // sum of `intensity` may differ in the last bit from IntensitySum's, which sums in the file's order.
    bool storedUnsorted = false;
};

class LazyTic;

// One scan of the table. Readers may keep their own locator (byte offset, id) in `offset`/`id`.
struct ScanInfo {
    double rtSeconds = 0;
    int32_t experiment = 1;  // number of its experiment, from 1
    uint64_t offset = 0;     // where the reader finds it (byte offset for file readers)
    std::string id;          // the native id, for messages
};

struct Experiment {
    int32_t number = 1;
    int msLevel = 1;
    char polarity = 0;                             // '+', '-' or 0 when unknown
    double scanWindowLow = 0, scanWindowHigh = 0;  // amu, 0/0 when unknown
    bool centroid = false;
    std::string filter;         // the scan kind as the file names it, when it does
    std::vector<size_t> scans;  // positions in Sample::scans, ascending retention time
    // E.g. "MS1 +, 100-1000 m/z, 1234 scans".
    std::string Description() const;
    // The kind of scans alone: "MS1 +", "MS2 -", "MS1" when the polarity is unknown.
    std::string Name() const;
};

struct AnalogChannel {
    std::string name;
    std::vector<double> timesMinutes;
    std::vector<double> values;
    std::string unit{};  // of the values, as the file names it ("absorbance unit"); empty when it does not
};

struct Chromatogram {
    std::vector<double> timesMinutes;
    std::vector<double> intensities;
};

struct Sample {
    int32_t number = 1;
    std::string name;
    std::vector<Experiment> experiments;  // experiment i has number i + 1
    std::vector<ScanInfo> scans;          // in file order
    std::vector<AnalogChannel> channels;  // channel index = position
    // The file's own TIC, when it has one (times of all scans of the run).
    std::optional<Chromatogram> storedTic;
    // Spectra of the run that are not mass spectra (UV/DAD spectra, for instance); they are not in `scans`.
    size_t otherSpectra = 0;
};

// A file open for reading. Thread-safe: spectra may be read from several threads at once.
class DataFile {
public:
    DataFile() = default;
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;
    virtual ~DataFile() = default;
    virtual const std::string& Path() const = 0;
    virtual std::string Name() const = 0;  // the file name without folders
    virtual const std::vector<Sample>& Samples() const = 0;
    // Decodes the scan at `scanPosition` of sample `sampleIndex` (0-based positions) into `out`, reusing
    // its buffers. Throws DataError naming the file and scan on damage.
    virtual void ReadSpectrum(size_t sampleIndex, size_t scanPosition, Spectrum& out) const = 0;
    // The sum of that scan's intensities; `scratch` is reused between calls. Readers that can decode the
    // intensity array alone do so (a TIC needs no m/z) and sum in the file's order, which is ReadSpectrum's
    // ascending m/z for every spectrum stored sorted.
    virtual double IntensitySum(size_t sampleIndex, size_t scanPosition, Spectrum& scratch) const;

    // Chromatograms derived from the file and kept while it is open (TicOf, Tic.h), by (sample index,
    // experiment number or -1).
    struct DerivedCache {
        std::mutex mutex;
        std::map<std::pair<size_t, int32_t>, std::shared_ptr<const LazyTic>> tics;
    };
    DerivedCache& Derived() const { return derived_; }

    // What the reader repaired or skipped while reading the file (a rebuilt index, a count that differs from
    // the declared one, a broken chromatogram left out), one sentence each, naming the file. Library code
    // never prints them: the program's front ends show them.
    std::vector<std::string> Notes() const;

protected:
    // A note written like a stream, recorded at the end of the statement: Note() << "…" << value;
    class NoteLine {
    public:
        explicit NoteLine(const DataFile& file) : file_(file) {}
        NoteLine(const NoteLine&) = delete;
        NoteLine& operator=(const NoteLine&) = delete;
        ~NoteLine();
        template <class T>
        NoteLine& operator<<(const T& value) {
            text_ << value;
            return *this;
        }

    private:
        const DataFile& file_;
        std::ostringstream text_;
    };
    NoteLine Note() const { return NoteLine(*this); }

private:
    mutable DerivedCache derived_;
    mutable std::mutex notesMutex_;
    mutable std::vector<std::string> notes_;
};

// A failure to read a file: what was wrong and where (file, spectrum or scan, byte offset), as fields and
// as the sentence what() returns.
class DataError : public std::runtime_error {
public:
    explicit DataError(DataFault fault);
    DataError(std::string file, std::string reason);
    const DataFault& Fault() const noexcept { return *fault_; }

private:
    std::shared_ptr<const DataFault> fault_;  // shared, so that copying the exception cannot throw
};

// For readers. The file name of `path` without its folders.
std::string FileName(const std::string& path);
// The scan at `scanPosition` of sample `sampleIndex` (0-based) of `file`; DataError naming the file when it
// has no such scan.
const ScanInfo& ScanAt(const DataFile& file, size_t sampleIndex, size_t scanPosition);

// A file held in memory, built from arrays (tests, and the demo generator before it writes).
struct InMemorySample {
    Sample sample;                  // scans' rtSeconds/experiment and experiments filled by the builder
    std::vector<Spectrum> spectra;  // one per scan, same order as sample.scans
};
std::shared_ptr<DataFile> MakeInMemoryFile(std::string path, std::vector<InMemorySample> samples);

// Opens a data file by path through one cache, so repeated opens of one path share one open file. The
// format is recognised from the content (mzML, indexed mzML, mzXML, gzip-compressed). Throws DataError.
std::shared_ptr<const DataFile> OpenDataFile(const std::string& path);
// Puts a file (for example an in-memory one) into the cache under its path.
void AddToCache(std::shared_ptr<const DataFile> file);
// Drops the file read from `path` from the cache (not a file put there by AddToCache); its holders keep it.
void RemoveFromCache(const std::string& path);
void ClearCache();

}  // namespace halvorin::data
