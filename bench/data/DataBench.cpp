// Inflate through libdeflate against zlib on spectrum-like arrays, and opening and decoding a real file.
// A file given in HALVORIN_BENCH_FILE (a large one, say) is opened and read in full as well.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "halvorin/data/DataFile.h"
#include "halvorin/data/Inflate.h"

namespace {

using namespace halvorin::data;

// An m/z array of 64-bit floats, zlib-compressed as writers do it.
struct Array {
    std::vector<uint8_t> compressed;
    // Byte count before compression. BM_Inflate sizes its output buffer with it and reports its
    // throughput against it.
    size_t size = 0;
};
// The seed is fixed, so both inflate benchmarks of one length work on identical compressed bytes.
Array MakeArray(size_t points) {
    std::mt19937_64 random(7);
    std::vector<double> mz(points);
    double x = 100;
    // The rate points / 1000 makes the mean gap 1000 / points, so an array of any length climbs
    // from 100 to roughly 1100: 1000 points step by about 1, 50000 by about 0.02.
    for (double& v : mz) v = x += std::exponential_distribution<double>(points / 1000.0)(random);
    Array a;
    a.size = points * sizeof(double);
    // compressBound gives the worst-case size. compress2 reads n as the capacity and overwrites it
    // with the length used, which the second resize trims to.
    uLongf n = compressBound(a.size);
    a.compressed.resize(n);
    compress2(a.compressed.data(), &n, reinterpret_cast<const Bytef*>(mz.data()), a.size, 6);
    a.compressed.resize(n);
    return a;
}

template <void (*Inflate)(std::span<const uint8_t>, std::span<uint8_t>)>
void BM_Inflate(benchmark::State& state) {
    Array a = MakeArray(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(a.size);
    for (auto _ : state) {
        Inflate(a.compressed, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the bytes produced, not the compressed bytes read.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.size));
}
BENCHMARK(BM_Inflate<&InflateZlibExact>)->Name("InflateLibdeflate")->Arg(1000)->Arg(50000);
BENCHMARK(BM_Inflate<&InflateZlibExactWithZlib>)->Name("InflateZlib")->Arg(1000)->Arg(50000);

void OpenAndReadAll(benchmark::State& state, const std::string& path) {
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("file not found");
        return;
    }
    size_t points = 0;
    for (auto _ : state) {
        // Cleared inside the timed loop, so that each iteration measures an open that starts from
        // a cleared cache.
        ClearCache();
        auto file = OpenDataFile(path);
        Spectrum s;
        const Sample& sample = file->Samples()[0];
        for (size_t p = 0; p < sample.scans.size(); ++p) {
            file->ReadSpectrum(0, p, s);
            points += s.mz.size();
        }
    }
    // The sum over all iterations; kIsRate divides it by the elapsed time, giving points per
    // second.
    state.counters["points"] = benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}

void BM_OpenOnly(benchmark::State& state, const std::string& path) {
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("file not found");
        return;
    }
    for (auto _ : state) {
        ClearCache();
        benchmark::DoNotOptimize(OpenDataFile(path));
    }
}

const std::string kSmall = std::string(PELMORIX_SHARED_DATA) + "/small.mzML";
const std::string kNumpress = std::string(PELMORIX_SHARED_DATA) + "/pol_switch_a.mzML";
BENCHMARK_CAPTURE(OpenAndReadAll, small, kSmall)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenAndReadAll, numpress, kNumpress)->Unit(benchmark::kMillisecond);

const char* const kLarge = std::getenv("HALVORIN_BENCH_FILE");
// Runs during static initialisation, before main starts the benchmarks. When the variable is
// unset, kLarge is null and && skips the lambda, so no std::string is built from a null pointer.
// kLarge must stay declared above this line.
[[maybe_unused]] const bool kLargeRegistered = kLarge && [] {
    benchmark::RegisterBenchmark("OpenOnly/large", BM_OpenOnly, std::string(kLarge))
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("OpenAndReadAll/large", OpenAndReadAll, std::string(kLarge))
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
