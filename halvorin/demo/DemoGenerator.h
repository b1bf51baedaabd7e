#pragma once
// A deterministic synthetic LC-MS run for demos, tests and benchmarks: MS1 survey scans with co-eluting
// compounds (isotope patterns, exponential-Gaussian elution), chemical noise and background ions, MS2 scans
// of the most intense compound ion, and a UV absorbance channel. The same options give the same bytes on
// every platform: all randomness comes from one seeded generator of this file.
//
// Where the peaks are (default options, compoundCount >= 5): the recommended selection is
// kDemoSelectionStartMinutes to kDemoSelectionEndMinutes (4.0-5.0 min), in which five compounds elute,
// partly co-eluting:
//   m/z 195.0877 (1+) apex 4.22 min,   m/z 304.1543 (1+) apex 4.38 min,   m/z 524.2648 (2+) apex 4.45 min,
//   m/z 609.2807 (1+) apex 4.61 min,   m/z 415.2115 (1+) apex 4.80 min.
// Seven more compounds elute elsewhere (152.0706 at 1.35 min ... 871.5732 at 8.40 min, see DemoCompounds()).
// Constant background ions (149.0233, 279.1591, 371.1012, 391.2843, 445.1200, 536.1654) run through the
// whole file at 0.6-3e4 counts, so they are the base peaks between compounds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "halvorin/demo/MzmlWriter.h"

namespace halvorin::demo {

inline constexpr double kDemoSelectionStartMinutes = 4.0;
inline constexpr double kDemoSelectionEndMinutes = 5.0;

struct DemoOptions {
    double durationMinutes = 10;
    double cycleSeconds = 0.5;     // one MS1 survey scan per cycle, then at most one MS2 scan
    int compoundCount = 12;        // the first 12 come from the fixed table; more are drawn at random
    bool profile = false;          // MS1 spectra in profile mode (MS2 spectra are always centroided)
    int noisePeaksPerScan = 30;    // random chemical-noise peaks of each MS1 scan
    uint64_t targetBytes = 0;      // when set, noisePeaksPerScan is chosen to make a file of about this size
    double uvSampleSeconds = 0.2;  // sampling interval of the UV channel
    uint64_t seed = 0x48414c56u;
    MzmlWriterOptions writer;
};

struct DemoCompound {
    double mz = 0;  // monoisotopic m/z
    int charge = 1;
    double apexMinutes = 0;
    double sigmaSeconds = 0;   // width of the Gaussian part of the elution profile
    double tailSeconds = 0;    // exponential tail of the elution profile
    double heightCounts = 0;   // intensity of the monoisotopic peak at the apex
    double uvResponseMau = 0;  // UV absorbance at the apex, milli-absorbance units
};

// The compounds of a run with these options (the fixed table first).
std::vector<DemoCompound> DemoCompounds(const DemoOptions& options);

class DemoRun {
public:
    // Throws std::invalid_argument naming the option that is out of range.
    explicit DemoRun(DemoOptions options);

    // The run without its spectra: experiment 1 is MS1, experiment 2 MS2; scans in time order; the UV
    // channel "UV 254 nm" (channel 0).
    const data::Sample& Sample() const { return sample_; }
    const std::vector<DemoCompound>& Compounds() const { return compounds_; }
    int NoisePeaksPerScan() const { return noisePeaks_; }

    // The spectrum of one scan. Any scan can be made on its own and from several threads at once.
    void MakeSpectrum(size_t scanPosition, data::Spectrum& out, std::optional<PrecursorIon>& precursor) const;

    // Writes the run as mzML, one spectrum at a time.
    void Write(const std::string& path) const;

    // Relative elution profile (1 at the apex) of compound `index` at a time.
    double Elution(size_t index, double timeSeconds) const;

private:
    struct Ms2Plan {
        size_t compound;
        double precursorIntensity;
        std::string surveyId;
    };
    void PlanScans();
    void MakeUvChannel();
    void AddMs1Peaks(size_t scanPosition, double timeSeconds, int noisePeaks, data::Spectrum& out) const;
    int CalibrateNoise() const;

    DemoOptions options_;
    std::vector<DemoCompound> compounds_;
    data::Sample sample_;
    std::vector<std::optional<Ms2Plan>> ms2Plans_;  // per scan
    int noisePeaks_ = 0;
};

// Writes the demo run with these options to `path`.
void WriteDemoFile(const std::string& path, const DemoOptions& options = {});

}  // namespace halvorin::demo
