// perf_pass: the whole-file measurements of the reader and the XIC pass on one file, each a median of
// --repeat runs: open, open + the stored TIC, open + the MS1 experiment's TIC (summed from the intensity
// arrays on all cores), a full pass decoding every MS1 spectrum on 1 and on N threads, and the XIC pass
// with 1 and with 1000 ranges. Prints one "name seconds" line each, then the ratios.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "halvorin/data/Tic.h"
#include "halvorin/xic/XicExtractor.h"

namespace {

using namespace halvorin;

// Takes its own copy, so sorting leaves the caller's order alone. The list must not be empty; main
// keeps the repeat count at 1 or more for this. An even count gives the higher of the middle two.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Only the job lies between the two clock readings. Setup that must not count belongs outside the
// lambda, and state that each run needs fresh has to be reset inside it.
double Time(int repeat, const std::function<void()>& job) {
    std::vector<double> seconds;
    for (int r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        job();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return Median(seconds);
}

// `count` windows of ±10 ppm around masses drawn from the file's own spectra, so they hold peaks.
std::vector<xic::MassWindow> Windows(const data::DataFile& file, const std::vector<size_t>& scans, size_t count) {
    // Each call restarts the same sequence, so for one file and scan list the single window of a
    // 1-range request is also the first of the 1000.
    std::mt19937_64 random(11);
    std::vector<xic::MassWindow> windows;
    data::Spectrum s;
    // Empty spectra are drawn again rather than counted, so the result has exactly the requested
    // number of windows. This needs a non-empty scan list and at least one spectrum with peaks.
    while (windows.size() < count) {
        file.ReadSpectrum(0, scans[random() % scans.size()], s);
        if (s.mz.empty()) continue;
        const double mz = s.mz[random() % s.mz.size()];
        windows.push_back({mz - mz * 1e-5, mz + mz * 1e-5});
    }
    return windows;
}

// Decodes every scan of `positions` in full (m/z and intensities) on `threads` workers.
void FullPass(const data::DataFile& file, const std::vector<size_t>& positions, unsigned threads) {
    // Workers share this counter, and each fetch_add hands out one position once. A worker held up
    // by large spectra simply takes fewer, so no fixed split can leave the others idle.
    std::atomic<size_t> next{0};
    auto work = [&] {
        // Each worker decodes into its own spectrum, so no buffer is shared between threads.
        data::Spectrum spectrum;
        for (size_t i; (i = next.fetch_add(1)) < positions.size();) file.ReadSpectrum(0, positions[i], spectrum);
    };
    std::vector<std::jthread> workers;
    // Counting starts at 1 because the calling thread is a worker too; with one thread none is
    // started. The vector is declared after the counter and the lambda, so its jthreads join
    // before either is destroyed.
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: perf_pass FILE [--threads N] [--repeat R] [--only open|open_ms1_tic|tic|pass|xic]\n");
        return 2;
    }
    const std::string path = argv[1];
    // hardware_concurrency may return 0 when the number is unknown; the pass still needs one
    // thread.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    int repeat = 3;
    std::string only;  // one measurement alone, for a profiler
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--threads") threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
        if (a == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
        if (a == "--only") only = argv[i + 1];
    }
    try {
        // The file is opened and the windows are drawn before timing, so a profile of the repeated
        // job is not mixed with them. Only the two open measurements clear the cache and open the
        // file again in every repeat.
        if (!only.empty()) {
            auto file = data::OpenDataFile(path);
            const std::vector<size_t>& ms1 = file->Samples()[0].experiments[0].scans;
            xic::ExtractionRequest request{file.get(), 0,     ms1, Windows(*file, ms1, 1000), xic::Aggregation::Sum,
                                           threads,    false, {}};
            const double seconds = Time(repeat, [&] {
                if (only == "open") {
                    data::ClearCache();
                    data::OpenDataFile(path);
                } else if (only == "open_ms1_tic") {
                    data::ClearCache();
                    data::TotalIonChromatogram(*data::OpenDataFile(path), 0, 1);
                } else if (only == "tic") {
                    data::SumTotalIonChromatogram(*file, 0, ms1, threads);
                } else if (only == "pass") {
                    FullPass(*file, ms1, threads);
                } else {
                    // Reached by "xic" and by any other name not matched above.
                    xic::Extract(request, [](size_t, size_t) { return true; });
                }
            });
            std::printf("%s %.4f\n", only.c_str(), seconds);
            return 0;
        }
        const double open = Time(repeat, [&] {
            data::ClearCache();
            data::OpenDataFile(path);
        });
        // The open is part of this job, so the cost of the TIC alone is the difference from the
        // plain open time.
        const double openTic = Time(repeat, [&] {
            data::ClearCache();
            auto file = data::OpenDataFile(path);
            data::TotalIonChromatogram(*file, 0, -1);
        });
        const double openMs1Tic = Time(repeat, [&] {
            data::ClearCache();
            auto file = data::OpenDataFile(path);
            data::TotalIonChromatogram(*file, 0, 1);
        });
        // This open is not timed; the passes and extractions below all read through this one file
        // object.
        auto file = data::OpenDataFile(path);
        const std::vector<size_t>& ms1 = file->Samples()[0].experiments[0].scans;
        const double pass1 = Time(repeat, [&] { FullPass(*file, ms1, 1); });
        const double passN = Time(repeat, [&] { FullPass(*file, ms1, threads); });
        xic::ExtractionRequest request;
        request.file = file.get();
        request.scanPositions = ms1;
        request.threads = threads;
        auto extract = [&](size_t ranges) {
            // Windows decodes spectra itself, so it runs before Time starts. The request is shared
            // between calls, and each call replaces the windows of the one before.
            request.windows = Windows(*file, ms1, ranges);
            return Time(repeat, [&] { xic::Extract(request, [](size_t, size_t) { return true; }); });
        };
        const double xic1 = extract(1), xic1000 = extract(1000);
        std::printf("file %s\nms1_scans %zu\nthreads %u\n", path.c_str(), ms1.size(), threads);
        std::printf("open %.4f\nopen_tic %.4f\nopen_ms1_tic %.4f\npass_1_thread %.4f\npass_%u_threads %.4f\n", open,
                    openTic, openMs1Tic, pass1, threads, passN);
        std::printf("xic_1_range %.4f\nxic_1000_ranges %.4f\n", xic1, xic1000);
        // With 8 threads, 4.0 s on one and 0.5 s on all print a scaling of 8.00 against a goal of
        // 5.60. The goals are only printed and do not change the exit code.
        std::printf("scaling %.2f (goal >= %.2f)\nxic_1000_over_1 %.3f (goal <= 1.3)\n", pass1 / passN, 0.7 * threads,
                    xic1000 / xic1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "perf_pass: %s\n", e.what());
        return 1;
    }
    return 0;
}
