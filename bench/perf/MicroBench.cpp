// Microbenchmarks of the decoding steps of one spectrum array: base64, numpress, and the whole array
// (base64, inflate, numbers) as the reader decodes it. Inflate by library is in bench/data, the XIC
// sweep in bench/xic.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench/perf/NumpressTranscoder.h"
#include "halvorin/data/Base64.h"
#include "halvorin/data/BinaryArray.h"
#include "halvorin/data/Numpress.h"
#include "halvorin/demo/BinaryArray.h"

namespace {

using namespace halvorin;

// A profile-like spectrum: m/z on a 0.004 grid with gaps, intensities spanning five decades.
struct Arrays {
    // Parallel arrays: entry i of both belongs to the same point.
    std::vector<double> mz, intensity;
};
// The fixed seed gives each benchmark of one length the same data.
Arrays MakeArrays(size_t points) {
    std::mt19937_64 random(5);
    std::exponential_distribution<double> gap(5.0);
    std::lognormal_distribution<double> height(6, 2);
    Arrays a;
    double mz = 100;
    for (size_t i = 0; i < points; ++i) {
        // The gap has a mean of 0.2, so its floor is 0 in about 99% of draws and the step is
        // 0.004. A draw of 1.3 skips one grid place and steps 0.008. The step is never 0, so m/z
        // strictly rises.
        mz += 0.004 * (1 + std::floor(gap(random)));
        a.mz.push_back(mz);
        // Rounded to whole numbers, so a very small draw can become 0.
        a.intensity.push_back(std::round(height(random)));
    }
    return a;
}

std::string Encode(const std::vector<double>& values, demo::FloatWidth width, demo::Compression compression) {
    demo::BinaryArrayEncoder encoder(6);
    std::string text;
    encoder.Encode(values, width, compression, text);
    return text;
}

void BM_Base64(benchmark::State& state) {
    const Arrays a = MakeArrays(static_cast<size_t>(state.range(0)));
    const std::string text = Encode(a.mz, demo::FloatWidth::Bits64, demo::Compression::None);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        data::DecodeBase64(text, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts base64 characters read, not bytes decoded: 1000 doubles are 8000 bytes but 10668
    // characters.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64)->Arg(1000)->Arg(100000);

// The whole array as the reader decodes it: m/z 64-bit and intensities 32-bit, zlib or not.
void BM_DecodeArray(benchmark::State& state) {
    const auto points = static_cast<size_t>(state.range(0));
    const bool zlib = state.range(1) != 0;
    const bool wide = state.range(2) == 64;
    const Arrays a = MakeArrays(points);
    // The width also picks the data, so the 32-bit and 64-bit runs differ in their values as well
    // as in their size.
    const std::string text =
        Encode(wide ? a.mz : a.intensity, wide ? demo::FloatWidth::Bits64 : demo::FloatWidth::Bits32,
               zlib ? demo::Compression::Zlib : demo::Compression::None);
    // Must describe the text exactly as Encode was told to write it, so both follow the same two
    // flags.
    data::ArrayEncoding e;
    e.bits = wide ? 64 : 32;
    e.zlib = zlib;
    std::vector<double> out;
    for (auto _ : state) {
        data::DecodeArray(text, e, points, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the decoded numbers, 8000 bytes for 1000 points at 64 bits, whether or not zlib is
    // on. That makes the two settings comparable, but not with BM_Base64, which counts its input.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * points * (wide ? 8 : 4)));
}
// All combinations, eight runs in all; the order here is that of range(0), range(1) and range(2).
BENCHMARK(BM_DecodeArray)->ArgsProduct({{1000, 100000}, {0, 1}, {32, 64}})->ArgNames({"points", "zlib", "bits"});

// Encoding happens once before the loop, so only decoding is timed.
void BM_NumpressLinear(benchmark::State& state) {
    const Arrays a = MakeArrays(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> bytes;
    perf::EncodeNumpressLinear(a.mz, bytes);
    std::vector<double> out;
    for (auto _ : state) {
        data::DecodeNumpressLinear(bytes, out);
        benchmark::DoNotOptimize(out.data());
    }
    // A rate in values, not bytes, so it can be set beside the slof figure whatever size each
    // encoding has.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * a.mz.size()));
}
BENCHMARK(BM_NumpressLinear)->Arg(100000);

// Slof is lossy, which does not matter here: the decoded values are not compared with the
// originals.
void BM_NumpressSlof(benchmark::State& state) {
    const Arrays a = MakeArrays(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> bytes;
    perf::EncodeNumpressSlof(a.intensity, bytes);
    std::vector<double> out;
    for (auto _ : state) {
        data::DecodeNumpressSlof(bytes, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * a.intensity.size()));
}
BENCHMARK(BM_NumpressSlof)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
