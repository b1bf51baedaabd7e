// Random full-run XICs of the first MS1 experiment through the engine's own extraction call, served from the
// file's index (medians of --repeat) and once by decoding the file; the two must agree bit for bit.
//   perf_index FILE [--count 1000] [--ppm 10] [--threads N] [--repeat 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "halvorin/xic/IndexNotices.h"
#include "halvorin/xic/IndexedExtraction.h"

namespace {

// Timed with steady_clock, which clock adjustments cannot move. The work returns nothing, so
// callers pass lambdas that leave their results in outer variables, ready to compare afterwards.
double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: perf_index FILE [--count N] [--ppm P] [--threads N] [--repeat N]\n");
        return 1;
    }
    size_t count = 1000, repeat = 5;
    double ppm = 10;
    unsigned threads = 2;
    // Options come in name and value pairs. A last name without a value is ignored, and an unknown
    // name is skipped together with its value.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--count") count = std::strtoul(argv[i + 1], nullptr, 10);
        if (option == "--ppm") ppm = std::strtod(argv[i + 1], nullptr);
        if (option == "--threads") threads = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        if (option == "--repeat") repeat = std::strtoul(argv[i + 1], nullptr, 10);
    }
    using namespace halvorin;
    const auto file = data::OpenDataFile(argv[1]);
    const data::Sample& sample = file->Samples().at(0);
    const auto ms1 = std::find_if(sample.experiments.begin(), sample.experiments.end(),
                                  [](const data::Experiment& e) { return e.msLevel == 1; });
    if (ms1 == sample.experiments.end()) return std::fprintf(stderr, "no MS1 experiment\n"), 1;
    // Both bounds take the same test, so they come from one source: an empty or reversed scan
    // window, such as 0 to 0, gives 100 to 2000.
    const double low = ms1->scanWindowHigh > ms1->scanWindowLow ? ms1->scanWindowLow : 100;
    const double high = ms1->scanWindowHigh > ms1->scanWindowLow ? ms1->scanWindowHigh : 2000;

    xic::ExtractionRequest request;
    request.file = file.get();
    request.scanPositions = ms1->scans;
    request.threads = threads;
    // The fixed seed draws the same masses again for the same window and count, so timings of
    // separate runs can be compared.
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> centre(low, high);
    for (size_t w = 0; w < count; ++w) {
        const double mz = centre(random);
        // At m/z 500 and 10 ppm the half width is 0.005, giving 499.995 to 500.005.
        request.windows.push_back({mz * (1 - ppm * 1e-6), mz * (1 + ppm * 1e-6)});
    }
    const auto keepGoing = [](size_t, size_t) { return true; };

    std::vector<double> served;
    std::optional<xic::ExtractionResult> fromIndex;
    for (size_t r = 0; r < repeat; ++r)
        served.push_back(Seconds([&] { fromIndex = xic::ExtractFromIndex(request, keepGoing); }));
    for (const std::string& notice : xic::TakeIndexNotices()) std::fprintf(stderr, "%s\n", notice.c_str());
    // Returning here also keeps an empty list of timings from reaching the median below.
    if (!fromIndex) return std::fprintf(stderr, "%s has no valid index: run halvorin index first\n", argv[1]), 1;
    xic::ExtractionResult decoded;
    const double decoding = Seconds([&] { decoded = xic::Extract(request, keepGoing); });
    bool same = true;
    // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different. After the first
    // mismatch the && skips the remaining comparisons.
    for (size_t w = 0; w < count; ++w)
        same = same && std::memcmp(decoded.intensities[w].data(), fromIndex->intensities[w].data(),
                                   decoded.intensities[w].size() * sizeof(double)) == 0;
    std::sort(served.begin(), served.end());
    std::printf("file %s scans=%zu xics=%zu ppm=%g threads=%u\n", argv[1], ms1->scans.size(), count, ppm, threads);
    // Of 5 sorted timings this is the third; of 4, the higher of the middle two.
    std::printf("xic_index_seconds %.4f (median of %zu)\n", served[served.size() / 2], repeat);
    std::printf("xic_decode_seconds %.4f\n", decoding);
    std::printf("same_bits %s\n", same ? "yes" : "NO");
    // Exit code 2 is kept for differing results, so a script can tell them from the 1 of a run
    // that could not be measured.
    return same ? 0 : 2;
}
