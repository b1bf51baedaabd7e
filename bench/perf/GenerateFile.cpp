// perf_generate: writes a large synthetic run with the project's mzML writer, for the whole-file
// benchmarks. Spectra are made on all cores a batch at a time and written in order, so a 1 GB file takes
// the writer's time, not the generator's.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include "bench/perf/NumpressTranscoder.h"
#include "halvorin/demo/DemoGenerator.h"
#include "halvorin/demo/MzmlWriter.h"

namespace {

using namespace halvorin;

void WriteRun(const demo::DemoRun& run, const std::string& path, const demo::MzmlWriterOptions& options) {
    const data::Sample& sample = run.Sample();
    demo::MzmlRun header;
    header.runId = sample.name;
    header.experiments = sample.experiments;
    header.spectrumCount = sample.scans.size();
    demo::MzmlWriter writer(path, std::move(header), options);

    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const size_t batch = 8 * threads;
    std::vector<data::Spectrum> spectra(batch);
    std::vector<std::optional<demo::PrecursorIon>> precursors(batch);
    for (size_t begin = 0; begin < sample.scans.size(); begin += batch) {
        const size_t end = std::min(sample.scans.size(), begin + batch);
        {
            std::vector<std::jthread> workers;
            for (unsigned t = 0; t < threads; ++t)
                workers.emplace_back([&, t] {
                    for (size_t i = begin + t; i < end; i += threads) {
                        spectra[i - begin].mz.clear();
                        spectra[i - begin].intensity.clear();
                        precursors[i - begin].reset();
                        run.MakeSpectrum(i, spectra[i - begin], precursors[i - begin]);
                    }
                });
        }
        for (size_t i = begin; i < end; ++i)
            writer.WriteSpectrum(sample.scans[i], spectra[i - begin], precursors[i - begin]);
    }
    // The writer's own TIC, summed from the spectra it wrote: it matches the scans exactly.
    writer.Finish(sample.channels);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"perf_generate: write a large synthetic mzML run for the benchmarks"};
    std::string out;
    std::string mode = "profile";
    std::string encoding = "zlib";
    double targetMb = 100;
    demo::DemoOptions options;
    options.durationMinutes = 30;
    options.compoundCount = 200;
    app.add_option("OUT", out, "Output file")->required();
    app.add_option("--mode", mode, "profile or centroid (MS1 spectra)")->check(CLI::IsMember({"profile", "centroid"}));
    app.add_option("--encoding", encoding, "zlib, none or numpress (linear m/z, slof intensities)")
        ->check(CLI::IsMember({"zlib", "none", "numpress"}));
    app.add_option("--target-mb", targetMb, "Approximate size in MB of the zlib file of these options (0: no target)");
    app.add_option("--minutes", options.durationMinutes, "Run duration in minutes");
    app.add_option("--cycle", options.cycleSeconds, "Seconds per MS1 survey scan");
    app.add_option("--compounds", options.compoundCount, "Eluting compounds");
    app.add_option("--level", options.writer.compressionLevel, "zlib level 1-12");
    CLI11_PARSE(app, argc, argv);

    options.profile = mode == "profile";
    options.targetBytes = static_cast<uint64_t>(targetMb * 1e6);
    options.writer.compression = encoding == "zlib" ? demo::Compression::Zlib : demo::Compression::None;
    // The noise calibration aims at the size of the zlib file; the other encodings keep its spectra, so
    // every variant of one set of options holds the same data.
    demo::MzmlWriterOptions writerOptions = options.writer;
    options.writer.compression = demo::Compression::Zlib;
    const auto start = std::chrono::steady_clock::now();
    try {
        demo::DemoRun run(options);
        std::cerr << "perf_generate: " << run.Sample().scans.size() << " scans, " << run.NoisePeaksPerScan()
                  << " noise peaks per MS1 scan\n";
        if (encoding == "numpress") {
            const std::string plain = out + ".plain.tmp";
            writerOptions.compression = demo::Compression::None;
            WriteRun(run, plain, writerOptions);
            perf::TranscodeToNumpress(plain, out);
            std::filesystem::remove(plain);
        } else {
            WriteRun(run, out, writerOptions);
        }
    } catch (const std::exception& e) {
        std::cerr << "perf_generate: " << e.what() << "\n";
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cerr << "perf_generate: wrote " << out << " (" << std::filesystem::file_size(out) / 1000000 << " MB) in "
              << seconds << " s\n";
    return 0;
}
