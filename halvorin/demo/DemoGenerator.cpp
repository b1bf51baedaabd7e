/*
 * Simulates a liquid chromatography run with survey (MS1) and fragment (MS2) scans and a UV trace,
 * and writes it as mzML. The constructor does the planning: it checks the options, picks
 * compounds, lays out the scans in time, computes the UV trace and settles the noise level. Peak
 * arrays are not stored; they are computed when a scan is asked for. Random numbers come from
 * generators seeded by the run seed and a purpose or scan position, so a spectrum comes out the
 * same in whatever order scans are requested.
 */
#include "halvorin/demo/DemoGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace halvorin::demo {

namespace {

constexpr double kProton = 1.007276;
constexpr double kIsotopeSpacing = 1.00335;
constexpr double kMs1LowMz = 100, kMs1HighMz = 1000;
constexpr double kMs2LowMz = 50, kMs2HighMz = 1000;
constexpr double kExclusionSeconds = 3;
constexpr double kMs2MinPrecursorCounts = 5e4;
constexpr double kUvLagSeconds = 2.4;
constexpr double kProfileResolution = 20000;
constexpr double kProfileStepMz = 0.004;
// Markup of one spectrum besides its arrays, measured on written files; used only to aim at a target size.
constexpr double kSpectrumMarkupBytes = 2950;

// SplitMix64: small, fast, and the same sequence everywhere, which std::random's distributions are not.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    // The state moves by a fixed step and the output is a scramble of it, so any seed will do,
    // zero included.
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
    // result is in [0, 1) and never reaches 1.
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
    // Box-Muller transform. It takes two draws per call and drops the second normal value it could
    // give; keeping that one would change all later numbers of the sequence.
    double Normal() {
        double u1 = 1.0 - Uniform();  // in (0, 1], so the log is finite
        double u2 = Uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }
    double Exponential(double mean) { return -mean * std::log(1.0 - Uniform()); }

private:
    uint64_t state_;
};

// Derives a new seed from the run seed `a` and a stream number `b`. Changing the stream number at
// a call site changes the generated data for every seed.
uint64_t Mix(uint64_t a, uint64_t b) {
    return Random(a ^ (b * 0xD6E8FEB86659FD93ull)).Next();
}

struct BackgroundIon {
    double mz, counts;
};
// Ions present in every survey scan, whatever is eluting.
constexpr BackgroundIon kBackground[] = {{149.0233, 1.5e4}, {279.1591, 8e3},   {371.1012, 2.2e4},
                                         {391.2843, 3e4},   {445.1200, 1.2e4}, {536.1654, 6e3}};

// Rows are taken from the top, so their order decides which compounds a small compoundCount keeps:
// 5 gives just the first group.
const DemoCompound kTable[] = {
    // The recommended selection, 4.0-5.0 min.
    {195.0877, 1, 4.22, 2.6, 1.5, 2.4e6, 45},
    {304.1543, 1, 4.38, 3.0, 2.0, 1.6e6, 20},
    {524.2648, 2, 4.45, 2.8, 2.5, 9.0e5, 12},
    {609.2807, 1, 4.61, 3.2, 2.0, 3.1e6, 60},
    {415.2115, 1, 4.80, 2.5, 1.2, 1.2e6, 25},
    // Elsewhere in the run.
    {152.0706, 1, 1.35, 2.2, 1.0, 1.8e6, 35},
    {256.2635, 1, 2.10, 3.5, 3.0, 7.0e5, 5},
    {361.2010, 1, 2.85, 2.8, 1.8, 1.1e6, 18},
    {472.3212, 1, 3.40, 3.0, 2.2, 8.0e5, 10},
    {785.8426, 2, 5.90, 3.4, 2.6, 1.4e6, 15},
    {682.4011, 1, 7.15, 3.0, 2.0, 9.5e5, 22},
    {871.5732, 1, 8.40, 3.6, 3.0, 6.0e5, 8},
};

// Relative isotope abundances (largest 1) from a Poisson approximation of an averagine-like composition.
std::vector<double> IsotopePattern(const DemoCompound& compound) {
    // For m/z 195.0877 at charge 1 the mass is 194.08 and lambda 0.108. The scaled pattern is 1,
    // 0.108, 0.0058, 0.0002 and so on; values below 0.005 are cut from the end, which leaves
    // three.
    double neutralMass = (compound.mz - kProton) * compound.charge;
    double lambda = neutralMass / 1800.0;
    std::vector<double> pattern{std::exp(-lambda)};
    // Each Poisson term follows from the one before: p(k) = p(k - 1) * lambda / k.
    for (int k = 1; k <= 5; ++k) pattern.push_back(pattern.back() * lambda / k);
    double largest = *std::max_element(pattern.begin(), pattern.end());
    for (double& p : pattern) p /= largest;
    while (pattern.size() > 1 && pattern.back() < 0.005) pattern.pop_back();
    return pattern;
}

// Replaces centroids by Gaussian profiles sampled on a fixed m/z grid, summing where they overlap.
void ToProfile(data::Spectrum& spectrum) {
    std::vector<std::pair<int64_t, double>> samples;
    for (size_t i = 0; i < spectrum.mz.size(); ++i) {
        // The peak width at half height is m/z / kProfileResolution, and 2.3548 converts it to
        // sigma. At m/z 400 the width is 0.02 and sigma 0.0085, so reach is 7 grid steps and the
        // peak gets 15 samples.
        double sigma = spectrum.mz[i] / kProfileResolution / 2.3548;
        // Samples are keyed by integer grid index, so those of neighbouring peaks fall on exactly
        // the same points.
        auto centre = static_cast<int64_t>(std::llround(spectrum.mz[i] / kProfileStepMz));
        auto reach = static_cast<int64_t>(std::ceil(3 * sigma / kProfileStepMz));
        for (int64_t g = centre - reach; g <= centre + reach; ++g) {
            double d = g * kProfileStepMz - spectrum.mz[i];
            samples.emplace_back(g, spectrum.intensity[i] * std::exp(-0.5 * d * d / (sigma * sigma)));
        }
    }
    std::sort(samples.begin(), samples.end());
    spectrum.mz.clear();
    spectrum.intensity.clear();
    for (const auto& [g, value] : samples) {
        double mz = g * kProfileStepMz;
        // Exact comparison works here: equal indexes give identical products, and the sort has put
        // them side by side.
        if (!spectrum.mz.empty() && spectrum.mz.back() == mz)
            spectrum.intensity.back() += value;
        else {
            spectrum.mz.push_back(mz);
            spectrum.intensity.push_back(value);
        }
    }
}

// Orders the peaks by m/z, reordering the caller's vector too, and replaces whatever `out` held.
// Peaks of equal m/z stay separate.
void SortPeaks(std::vector<std::pair<double, double>>& peaks, data::Spectrum& out) {
    std::sort(peaks.begin(), peaks.end());
    out.mz.resize(peaks.size());
    out.intensity.resize(peaks.size());
    for (size_t i = 0; i < peaks.size(); ++i) {
        out.mz[i] = peaks[i].first;
        out.intensity[i] = peaks[i].second;
    }
}

}  // namespace

std::vector<DemoCompound> DemoCompounds(const DemoOptions& options) {
    std::vector<DemoCompound> compounds;
    Random random(Mix(options.seed, 0xC0u));
    for (int i = 0; i < options.compoundCount; ++i) {
        // Table rows use no random draws and each further compound uses the same number, so
        // raising compoundCount adds compounds without changing the earlier ones.
        if (static_cast<size_t>(i) < std::size(kTable)) {
            compounds.push_back(kTable[i]);
            continue;
        }
        DemoCompound c;
        // Drawn first because the m/z range depends on the charge.
        c.charge = random.Uniform() < 0.2 ? 2 : 1;
        c.mz = c.charge == 2 ? random.Uniform(300, 900) : random.Uniform(150, 900);
        // The max keeps the range from turning round in a short run: at 0.8 minutes the upper end
        // is 0.6, not 0.3.
        c.apexMinutes = random.Uniform(0.5, std::max(0.6, options.durationMinutes - 0.5));
        c.sigmaSeconds = random.Uniform(2, 5);
        c.tailSeconds = random.Uniform(0.5, 4);
        // Uniform in the logarithm, so weak compounds are as common as strong ones: half of them
        // lie below about 5.5e5.
        c.heightCounts = std::exp(random.Uniform(std::log(1e5), std::log(3e6)));
        c.uvResponseMau = random.Uniform(2, 40);
        compounds.push_back(c);
    }
    return compounds;
}

DemoRun::DemoRun(DemoOptions options) : options_(std::move(options)) {
    // The conditions state what must hold, so a NaN duration or interval fails them as well. The
    // limits also bound the work: 1440 minutes at 0.01 seconds is 8.64 million cycles.
    auto require = [](bool ok, const char* what) {
        if (!ok) throw std::invalid_argument(std::string("demo run: ") + what);
    };
    require(options_.durationMinutes > 0 && options_.durationMinutes <= 24 * 60,
            "the duration must be above 0 and at most 1440 minutes");
    require(options_.cycleSeconds >= 0.01 && options_.cycleSeconds <= 60,
            "the cycle time must be from 0.01 to 60 seconds");
    require(options_.compoundCount >= 0 && options_.compoundCount <= 10000,
            "the compound count must be from 0 to 10000");
    require(options_.noisePeaksPerScan >= 0 && options_.noisePeaksPerScan <= 1000000,
            "the noise peak count must be from 0 to 1000000");
    require(options_.uvSampleSeconds >= 0.01, "the UV sampling interval must be at least 0.01 seconds");
    compounds_ = DemoCompounds(options_);
    sample_.number = 1;
    sample_.name = "Demo";
    data::Experiment ms1;
    ms1.number = 1;
    ms1.msLevel = 1;
    ms1.polarity = '+';
    ms1.scanWindowLow = kMs1LowMz;
    ms1.scanWindowHigh = kMs1HighMz;
    ms1.centroid = !options_.profile;
    data::Experiment ms2 = ms1;
    ms2.number = 2;
    ms2.msLevel = 2;
    ms2.scanWindowLow = kMs2LowMz;
    ms2.scanWindowHigh = kMs2HighMz;
    // Fragment spectra stay centroided even when the survey scans are written as profiles.
    ms2.centroid = true;
    // Order matters: an experiment's index must be its number minus 1, which PlanScans and
    // CalibrateNoise rely on.
    sample_.experiments = {ms1, ms2};
    // Needs the compounds and experiments set above. The calibration comes last because it
    // generates trial spectra from the planned scans.
    PlanScans();
    MakeUvChannel();
    noisePeaks_ = options_.targetBytes > 0 ? CalibrateNoise() : options_.noisePeaksPerScan;
}

double DemoRun::Elution(size_t index, double timeSeconds) const {
    // Exponential-Gaussian hybrid: a Gaussian with an exponential tail, exactly 1 at the apex.
    const DemoCompound& c = compounds_[index];
    double dt = timeSeconds - c.apexMinutes * 60;
    // The tail term makes the peak lopsided. With sigma 2.6 s and tail 1.5 s, the value 5.2 s
    // after the apex is 0.28, but 5.2 s before it 0.009.
    double denominator = 2 * c.sigmaSeconds * c.sigmaSeconds + c.tailSeconds * dt;
    // Far enough before the apex the denominator reaches zero and then turns negative, where the
    // formula would grow instead of fading.
    if (denominator <= 0) return 0;
    return std::exp(-dt * dt / denominator);
}

void DemoRun::PlanScans() {
    double durationSeconds = options_.durationMinutes * 60;
    // So far in the past that no compound is excluded at the start.
    std::vector<double> lastPicked(compounds_.size(), -1e300);
    std::vector<double> monoRelative;
    for (const auto& c : compounds_) monoRelative.push_back(IsotopePattern(c).front());
    auto addScan = [this](double rtSeconds, int32_t experiment) {
        data::ScanInfo scan;
        scan.rtSeconds = rtSeconds;
        scan.experiment = experiment;
        scan.id = "scan=" + std::to_string(sample_.scans.size() + 1);
        // Must come before the push_back below: the current size is the position the new scan will
        // get.
        sample_.experiments[experiment - 1].scans.push_back(sample_.scans.size());
        sample_.scans.push_back(scan);
    };
    for (int64_t cycle = 0;; ++cycle) {
        // Computed from the cycle number, not summed up, so rounding errors do not build up over a
        // long run.
        double t = 0.05 + cycle * options_.cycleSeconds;
        if (t > durationSeconds) break;
        addScan(t, 1);
        // Survey scans get an empty plan so that ms2Plans_ stays parallel to the scan list.
        ms2Plans_.emplace_back();
        // Taken now, since after the MS2 scan is added the last scan is no longer the survey.
        std::string surveyId = sample_.scans.back().id;
        // Data-dependent acquisition: fragment the most intense compound ion not fragmented lately.
        std::optional<size_t> best;
        // Starting from the threshold means a compound must exceed it to be picked at all.
        double bestIntensity = kMs2MinPrecursorCounts;
        for (size_t i = 0; i < compounds_.size(); ++i) {
            // Counted between survey times: with a cycle of 0.8 s, a picked compound sits out the
            // surveys 0.8, 1.6 and 2.4 s later and is eligible again at 3.2 s.
            if (t - lastPicked[i] < kExclusionSeconds) continue;
            double intensity = compounds_[i].heightCounts * monoRelative[i] * Elution(i, t);
            if (intensity > bestIntensity) {
                bestIntensity = intensity;
                best = i;
            }
        }
        double tMs2 = t + options_.cycleSeconds / 2;
        // An MS2 scan that would start after the end of the run is dropped.
        if (best && tMs2 <= durationSeconds) {
            lastPicked[*best] = t;
            addScan(tMs2, 2);
            ms2Plans_.push_back(Ms2Plan{*best, bestIntensity, surveyId});
        }
    }
}

void DemoRun::MakeUvChannel() {
    data::AnalogChannel uv;
    uv.name = "UV 254 nm";
    Random random(Mix(options_.seed, 0x5Fu));
    double durationSeconds = options_.durationMinutes * 60;
    for (int64_t i = 0;; ++i) {
        double t = i * options_.uvSampleSeconds;
        if (t > durationSeconds) break;
        double fraction = t / durationSeconds;
        // The baseline climbs from 1.5 to 2.3 over the run, with one and a half sine waves and a
        // little detector noise on top.
        double value = 1.5 + 0.8 * fraction + 0.3 * std::sin(3 * std::numbers::pi * fraction) + 0.03 * random.Normal();
        // The UV trace runs behind the mass spectrometer: an apex at 4.22 min (253.2 s) shows here
        // at 255.6 s.
        for (size_t c = 0; c < compounds_.size(); ++c)
            value += compounds_[c].uvResponseMau * Elution(c, t - kUvLagSeconds);
        uv.timesMinutes.push_back(t / 60);
        uv.values.push_back(value);
    }
    sample_.channels = {std::move(uv)};
}

void DemoRun::AddMs1Peaks(size_t scanPosition, double t, int noisePeaks, data::Spectrum& out) const {
    Random random(Mix(options_.seed, scanPosition + 1));
    std::vector<std::pair<double, double>> peaks;
    peaks.reserve(noisePeaks + 64);
    for (size_t i = 0; i < compounds_.size(); ++i) {
        double elution = Elution(i, t);
        // Skips compounds that are not eluting before the costlier isotope work.
        if (compounds_[i].heightCounts * elution < 20) continue;
        std::vector<double> pattern = IsotopePattern(compounds_[i]);
        for (size_t k = 0; k < pattern.size(); ++k) {
            double mean = compounds_[i].heightCounts * elution * pattern[k];
            // Two kinds of scatter: 4% of the signal, and counting noise that grows with its
            // square root. At a mean of 10000 these are 400 and 100 counts.
            double counts = mean * (1 + 0.04 * random.Normal()) + std::sqrt(mean) * random.Normal();
            // Isotope peaks move closer together with charge: about 1.003 apart at charge 1, 0.502
            // at charge 2.
            double mz = compounds_[i].mz + k * kIsotopeSpacing / compounds_[i].charge;
            mz *= 1 + 2e-6 * random.Normal();
            if (counts > 30) peaks.emplace_back(mz, counts);
        }
    }
    double drift = 1 + 0.2 * std::sin(2 * std::numbers::pi * t / (options_.durationMinutes * 60));
    for (const auto& ion : kBackground) {
        double counts = ion.counts * drift * (1 + 0.08 * random.Normal());
        peaks.emplace_back(ion.mz * (1 + 2e-6 * random.Normal()), counts);
        peaks.emplace_back((ion.mz + kIsotopeSpacing) * (1 + 2e-6 * random.Normal()), counts * 0.2);
    }
    // Noise is drawn last, so changing noisePeaks leaves the compound and background peaks of a
    // scan as they were.
    for (int i = 0; i < noisePeaks; ++i) {
        double mz = random.Uniform(kMs1LowMz, kMs1HighMz);
        peaks.emplace_back(mz, 100 + random.Exponential(600));
    }
    SortPeaks(peaks, out);
    if (options_.profile) ToProfile(out);
}

void DemoRun::MakeSpectrum(size_t scanPosition, data::Spectrum& out, std::optional<PrecursorIon>& precursor) const {
    if (scanPosition >= sample_.scans.size())
        throw std::out_of_range("demo run: scan position " + std::to_string(scanPosition) + " of " +
                                std::to_string(sample_.scans.size()));
    const data::ScanInfo& scan = sample_.scans[scanPosition];
    // Clears what an earlier call may have left, as survey scans have no precursor.
    precursor.reset();
    if (scan.experiment == 1) {
        AddMs1Peaks(scanPosition, scan.rtSeconds, noisePeaks_, out);
        return;
    }
    // Holds a value here, because PlanScans stores a plan with every scan of experiment 2.
    const Ms2Plan& plan = *ms2Plans_[scanPosition];
    const DemoCompound& c = compounds_[plan.compound];
    PrecursorIon ion;
    ion.mz = c.mz;
    ion.charge = c.charge;
    ion.intensity = plan.precursorIntensity;
    ion.collisionEnergyEv = 25;
    ion.spectrumRef = plan.surveyId;
    precursor = ion;
    // A compound's fragments are the same in every one of its MS2 scans; only their noise differs.
    Random fragments(Mix(options_.seed, 0xF000u + plan.compound));
    Random random(Mix(options_.seed, scanPosition + 1));
    std::vector<std::pair<double, double>> peaks;
    // Upper end for fragments, taken from the singly charged mass: 177.09 for m/z 195.0877 at
    // charge 1. The floor of 60 keeps it above the lower end of 55 used below.
    double heaviest = std::max(kMs2LowMz + 10, (c.mz - kProton) * c.charge + kProton - 18);
    // Gives 6 to 13 fragments.
    int count = 6 + static_cast<int>(fragments.Next() % 8);
    for (int i = 0; i < count; ++i) {
        double mz = fragments.Uniform(kMs2LowMz + 5, heaviest);
        double share = fragments.Uniform(0.05, 1);
        // The share comes from the compound's generator and the scatter from the scan's. Mixing
        // them up would make the fragment pattern change from scan to scan.
        double counts = plan.precursorIntensity * 0.4 * share * (1 + 0.06 * random.Normal());
        if (counts > 10) peaks.emplace_back(mz * (1 + 3e-6 * random.Normal()), counts);
    }
    peaks.emplace_back(c.mz, plan.precursorIntensity * 0.15);
    for (int i = 0; i < 8; ++i) peaks.emplace_back(random.Uniform(kMs2LowMz, kMs2HighMz), random.Uniform(20, 200));
    SortPeaks(peaks, out);
}

// Estimates how many noise peaks per survey scan bring the file near targetBytes. The result is
// approximate, since sizes are sampled and markup is a fixed guess.
int DemoRun::CalibrateNoise() const {
    // Encode a few survey scans at two noise levels; the encoded size grows linearly with the peak count.
    size_t ms1Count = sample_.experiments[0].scans.size(), ms2Count = sample_.experiments[1].scans.size();
    // A run shorter than 0.05 s has no survey scan, and the divisions below need at least one.
    if (ms1Count == 0) return options_.noisePeaksPerScan;
    BinaryArrayEncoder encoder(options_.writer.compressionLevel);
    auto meanBytes = [&](int noisePeaks) {
        constexpr size_t kProbes = 8;
        double total = 0;
        data::Spectrum spectrum;
        std::string text;
        for (size_t p = 0; p < kProbes; ++p) {
            // Spreads the probes evenly over the run. With fewer than 8 survey scans some are
            // measured more than once, which leaves the mean usable.
            size_t position = sample_.experiments[0].scans[p * ms1Count / kProbes];
            AddMs1Peaks(position, sample_.scans[position].rtSeconds, noisePeaks, spectrum);
            text.clear();
            encoder.Encode(spectrum.mz, FloatWidth::Bits64, options_.writer.compression, text);
            encoder.Encode(spectrum.intensity, options_.writer.intensityWidth, options_.writer.compression, text);
            total += static_cast<double>(text.size());
        }
        return total / kProbes;
    };
    double ms2Bytes = 600;  // a dozen centroids, compressed
    double fixedBytes = 8000 + 40.0 * static_cast<double>(ms1Count + ms2Count) +
                        static_cast<double>(ms2Count) * (kSpectrumMarkupBytes + ms2Bytes) +
                        static_cast<double>(ms1Count) * kSpectrumMarkupBytes;
    // The bytes left for the arrays of one survey scan; negative when the target is smaller than
    // the fixed part, and the clamp below then ends at zero or close to it.
    double wantedPerScan = (static_cast<double>(options_.targetBytes) - fixedBytes) / static_cast<double>(ms1Count);
    // Denser noise compresses a little better, so the slope is measured again near the first estimate.
    double peaks = options_.noisePeaksPerScan;
    for (int round = 0; round < 2; ++round) {
        double step = std::max(2000.0, peaks / 10);
        double bytes = meanBytes(static_cast<int>(peaks)), bytesMore = meanBytes(static_cast<int>(peaks + step));
        // The floor of 1 byte per peak keeps the division below from blowing up when the two
        // measurements hardly differ.
        double perPeak = std::max(1.0, (bytesMore - bytes) / step);
        // One step along the measured slope: at 1000 peaks, 20000 bytes and 10 bytes per peak, a
        // wanted 50000 leads to 4000 peaks.
        peaks = std::clamp(peaks + (wantedPerScan - bytes) / perPeak, 0.0, 1e6);
    }
    return static_cast<int>(peaks);
}

// Hands the writer a callback, so spectra are generated as it asks for them.
void DemoRun::Write(const std::string& path) const {
    WriteMzml(
        path, sample_,
        [this](size_t position, data::Spectrum& spectrum, std::optional<PrecursorIon>& precursor) {
            MakeSpectrum(position, spectrum, precursor);
        },
        options_.writer);
}

// Bad options throw from the constructor, before the writer is called.
void WriteDemoFile(const std::string& path, const DemoOptions& options) {
    DemoRun(options).Write(path);
}

}  // namespace halvorin::demo
