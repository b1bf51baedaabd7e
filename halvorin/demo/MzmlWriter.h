#pragma once
// Writes a sample of the data model as mzML 1.1, spectrum by spectrum, so files of any size are written
// with the memory of one spectrum. The file appears under its name only when it is complete: it is
// written to a temporary name in the same folder and renamed by Finish().
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "halvorin/demo/BinaryArray.h"
#include "halvorin/demo/Sha1.h"
#include "halvorin/util/AtomicFile.h"

namespace halvorin::demo {

enum class TimeUnit { Minutes, Seconds };

struct MzmlWriterOptions {
    bool indexed = true;                             // indexedmzML with the offset index and the SHA-1 file checksum
    FloatWidth intensityWidth = FloatWidth::Bits32;  // m/z and time arrays are always 64-bit
    Compression compression = Compression::Zlib;
    int compressionLevel = 6;               // 1-12
    TimeUnit timeUnit = TimeUnit::Minutes;  // of scan start times and chromatogram time arrays
};

// The precursor of an MS2 spectrum.
struct PrecursorIon {
    double mz = 0;
    int charge = 0;  // 0 when unknown
    double intensity = 0;
    double isolationHalfWidthMz = 0.5;
    double collisionEnergyEv = 0;  // 0 leaves it out
    std::string spectrumRef;       // id of the survey scan, may be empty
};

// What the writer must know before the first spectrum.
struct MzmlRun {
    std::string runId = "run1";                 // also the sample name
    std::string sourceFileName;                 // the original file this run claims to come from, may be empty
    std::vector<data::Experiment> experiments;  // experiment i has number i + 1
    size_t spectrumCount = 0;
};

// A write failure: what was being written, to which file, and why.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MzmlWriter {
public:
    // Creates the temporary file beside `path`. Throws WriteError.
    MzmlWriter(std::string path, MzmlRun run, MzmlWriterOptions options = {});
    // Removes the temporary file unless Finish() succeeded.
    ~MzmlWriter();
    MzmlWriter(const MzmlWriter&) = delete;
    MzmlWriter& operator=(const MzmlWriter&) = delete;

    // Writes the next spectrum; its id is "scan=N" with N counting from 1. Exactly run.spectrumCount
    // spectra must be written. The spectrum's m/z must ascend. Throws WriteError on bad input or I/O failure.
    void WriteSpectrum(const data::ScanInfo& scan, const data::Spectrum& spectrum,
                       const std::optional<PrecursorIon>& precursor = std::nullopt);
    // Writes the TIC (the stored one when given, else the one summed from the spectra written) and the
    // analog channels as absorption chromatograms, then the index, and renames the file into place.
    void Finish(const std::vector<data::AnalogChannel>& channels = {},
                const std::optional<data::Chromatogram>& storedTic = std::nullopt);

    // Bytes written so far.
    uint64_t Offset() const { return offset_; }

private:
    void Put(std::string_view text);
    void Flush();
    void WriteHeader();
    void WriteChromatogram(const std::string& id, const char* typeParams, const std::vector<double>& timesMinutes,
                           const std::vector<double>& values, const char* valueArrayParams, FloatWidth valueWidth);
    void WriteArray(const std::vector<double>& values, FloatWidth width, const char* arrayParams);
    [[noreturn]] void Fail(const std::string& what) const;

    // What a spectrum's cvParams say of its points.
    struct SpectrumSums {
        double tic = 0, basePeakMz = 0, basePeakIntensity = 0;
    };
    // Refuses a spectrum that cannot follow the ones written (WriteError naming it), else sums its points.
    SpectrumSums CheckSpectrum(const data::ScanInfo& scan, const data::Spectrum& spectrum, const std::string& id) const;
    static std::string SpectrumParams(const data::Experiment& experiment, const data::Spectrum& spectrum,
                                      const SpectrumSums& sums);
    std::string ScanList(const data::Experiment& experiment, double rtSeconds) const;
    static std::string PrecursorList(const PrecursorIon& precursor);

    std::string path_;
    MzmlRun run_;
    MzmlWriterOptions options_;
    std::unique_ptr<util::AtomicFile> file_;  // until Finish has committed it
    std::string buffer_;
    uint64_t offset_ = 0;
    Sha1 sha1_;
    BinaryArrayEncoder encoder_;
    std::string encoded_;
    std::vector<double> scratch_;
    size_t written_ = 0;
    double lastRtSeconds_ = -1e300;
    bool finished_ = false;
    std::vector<std::pair<std::string, uint64_t>> spectrumOffsets_, chromatogramOffsets_;
    std::vector<double> ticTimesMinutes_, ticValues_;
};

// Supplies the spectrum (and, for MS2 scans, the precursor) of the scan at a position of the sample.
using ScanSource =
    std::function<void(size_t scanPosition, data::Spectrum& spectrum, std::optional<PrecursorIon>& precursor)>;

// Writes a whole sample, asking `source` for one spectrum at a time.
void WriteMzml(const std::string& path, const data::Sample& sample, const ScanSource& source,
               const MzmlWriterOptions& options = {});
// Writes a sample held in memory (MS2 scans without precursor information).
void WriteMzml(const std::string& path, const data::InMemorySample& sample, const MzmlWriterOptions& options = {});

// The text with &, <, >, " and ' replaced by entities, for attribute values and element text (and tab, line
// feed and carriage return by character references); throws WriteError for another control character.
std::string XmlEscape(std::string_view text);

}  // namespace halvorin::demo
