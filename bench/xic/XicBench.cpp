// Time per scan of the XIC pass against the number of mass ranges and worker threads, on an in-memory
// file (spectra copied, not decoded, so the cost of the ranges shows more than it would on real data).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "halvorin/xic/FastXicEngine.h"
#include "halvorin/xic/XicExtractor.h"
#include "platform/MessageQueue.h"

namespace {

using namespace halvorin;

// One pass covers 2000 x 2000 = 4 million points spread evenly over m/z 100 to 1100, so a window
// 0.5 wide meets about one point per scan.
constexpr size_t ScanCount = 2000;
constexpr size_t PointsPerScan = 2000;

const std::shared_ptr<data::DataFile>& File() {
    // Built on first use and then shared, so the cost falls into a benchmark's setup, outside its
    // timed loop. The fixed seed repeats the same data from run to run, which keeps timings
    // comparable.
    static const std::shared_ptr<data::DataFile> file = [] {
        std::mt19937_64 random(42);
        std::uniform_real_distribution<double> mass(100, 1100);
        std::uniform_real_distribution<double> intensity(0, 1e5);
        data::InMemorySample s;
        for (size_t i = 0; i < ScanCount; ++i) {
            s.sample.scans.push_back({static_cast<double>(i), 1, 0, {}});
            data::Spectrum spectrum;
            for (size_t k = 0; k < PointsPerScan; ++k) {
                spectrum.mz.push_back(mass(random));
                spectrum.intensity.push_back(intensity(random));
            }
            s.spectra.push_back(std::move(spectrum));
        }
        return data::MakeInMemoryFile("/in-memory/bench.mzML", {s});
    }();
    return file;
}

std::vector<xic::MassWindow> Windows(size_t count) {
    std::vector<xic::MassWindow> windows;
    // Reseeding on each call makes a smaller set of windows the beginning of a larger one: the
    // windows for 10 ranges are the first 10 of those for 1000.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> centre(100, 1100);
    for (size_t i = 0; i < count; ++i) {
        const double c = centre(random);
        windows.push_back({c - 0.25, c + 0.25});
    }
    return windows;
}

unsigned Threads(int64_t arg) {
    // hardware_concurrency may return 0 when the number is unknown, so the result is raised to at
    // least 1.
    return arg > 0 ? static_cast<unsigned>(arg) : std::max(1u, std::thread::hardware_concurrency());
}

// The pass alone: range count, thread count (0: all hardware threads).
void BM_Pass(benchmark::State& state) {
    xic::ExtractionRequest request;
    // The request holds a bare pointer; the static in File() keeps the data alive.
    request.file = File().get();
    request.sampleIndex = 0;
    request.scanPositions = File()->Samples()[0].experiments[0].scans;
    request.windows = Windows(static_cast<size_t>(state.range(0)));
    request.threads = Threads(state.range(1));
    for (auto _ : state) {
        xic::ExtractionResult result = xic::Extract(request, [](size_t, size_t) { return true; });
        benchmark::DoNotOptimize(result.intensities.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ScanCount));
    // Shows the resolved number, since the benchmark's own argument reads 0 for all hardware
    // threads.
    state.counters["threads"] = request.threads;
    // Seconds per scan, printed with its SI prefix.
    state.counters["per_scan"] = benchmark::Counter(
        static_cast<double>(ScanCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Wall time is measured because work on other threads does not show in the main thread's CPU time.
BENCHMARK(BM_Pass)
    ->ArgsProduct({{1, 10, 100, 1000}, {1, 2, 0}})
    ->ArgNames({"ranges", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The pass over a real file, decoding included: the cost of the ranges against the cost of reading.
void BM_PassOnFile(benchmark::State& state) {
    const std::string path = std::string(PELMORIX_SHARED_DATA) + "/171103_PMA_TK_QC_04-4to5min.mzML";
    // Has to outlive the loop, as the request gets only a bare pointer to the file.
    std::shared_ptr<const data::DataFile> file;
    try {
        file = data::OpenDataFile(path);
    } catch (const std::exception& e) {
        // A file that cannot be opened skips this benchmark with the error's text, and the others
        // still run.
        state.SkipWithError(e.what());
        return;
    }
    xic::ExtractionRequest request;
    request.file = file.get();
    request.scanPositions = file->Samples()[0].experiments[0].scans;
    request.windows = Windows(static_cast<size_t>(state.range(0)));
    request.threads = Threads(state.range(1));
    for (auto _ : state) {
        xic::ExtractionResult result = xic::Extract(request, [](size_t, size_t) { return true; });
        benchmark::DoNotOptimize(result.intensities.data());
    }
    const auto scans = static_cast<double>(request.scanPositions.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(scans));
    // The rate multiplies the scans by the iterations and divides by the elapsed time; the
    // inversion makes that seconds per scan. A pass of 0.2 s over 2000 scans shows as 100
    // microseconds.
    state.counters["per_scan"] =
        benchmark::Counter(scans, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PassOnFile)
    ->ArgsProduct({{1, 10, 100, 1000}, {1, 0}})
    ->ArgNames({"ranges", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole engine, as the wrapper drives it: ExtractFast, pumping, and the XIC objects made at the end.
void BM_Engine(benchmark::State& state) {
    // The path is only a label for data held in memory, so the file is put in the cache before the
    // engine is given that path.
    data::AddToCache(File());
    platform::Ref<xic::FastXicEngine> engine = platform::MakeObject<xic::FastXicEngine>();
    engine->SetDataFileName(File()->Path());
    engine->SetSampleNumber(1);
    engine->SetPeriodNumber(1);
    engine->SetExperimentNumber(1);
    engine->SetThreadCount(Threads(state.range(1)));
    for (const xic::MassWindow& w : Windows(static_cast<size_t>(state.range(0)))) {
        platform::Ref<host::MassRange> range = engine->MassRanges()->AddRange();
        range->SetStartMass(w.startMz);
        range->SetEndMass(w.endMz);
    }
    for (auto _ : state) {
        // The extraction can still be going when this call returns, so each iteration pumps
        // messages until Extracting() turns false, and that time is part of the measurement.
        engine->ExtractFast();
        while (engine->Extracting()) platform::PumpMessages();
        if (!engine->LastError().empty()) state.SkipWithError(engine->LastError().c_str());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ScanCount));
}
BENCHMARK(BM_Engine)
    ->ArgsProduct({{10, 1000}, {0}})
    ->ArgNames({"ranges", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
