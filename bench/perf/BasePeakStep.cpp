// perf_basepeaks: the host's side of the component's base peak step on one file: a spectrum data object
// asked for every MS1 scan of a time range in order, each followed by the FindMinMax the component makes,
// against the same scans decoded one by one on the calling thread. Medians of --repeat runs.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "halvorin/objects/SpectrumDataObject.h"
#include "halvorin/objects/SpectrumReadAhead.h"
#include "platform/Object.h"

namespace {

using namespace halvorin;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Processor seconds of all threads so far: on a shared machine they show the work done better than the
// wall clock does.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Median wall seconds of `repeat` runs of the job; `cpu` gets the median processor seconds.
double Time(int repeat, const std::function<void()>& job, double* cpu = nullptr) {
    std::vector<double> seconds, cpuSeconds;
    for (int r = 0; r < repeat; ++r) {
        const double cpuStart = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        job();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpuSeconds.push_back(CpuSeconds() - cpuStart);
    }
    if (cpu) *cpu = Median(cpuSeconds);
    return Median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: perf_basepeaks FILE [--from MINUTES] [--to MINUTES] [--repeat R]\n");
        return 2;
    }
    const std::string path = argv[1];
    double fromMinutes = 0, toMinutes = 1e9;
    int repeat = 3;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--from") fromMinutes = std::atof(argv[i + 1]);
        if (a == "--to") toMinutes = std::atof(argv[i + 1]);
        if (a == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    }
    try {
        auto file = data::OpenDataFile(path);
        const data::Sample& sample = file->Samples()[0];
        std::vector<size_t> scans;
        for (size_t p : sample.experiments[0].scans)
            if (sample.scans[p].rtSeconds >= fromMinutes * 60 && sample.scans[p].rtSeconds <= toMinutes * 60)
                scans.push_back(p);
        double checksum = 0;
        double serialCpu = 0, objectCpu = 0, readAheadCpu = 0, callerCpu = 0;
        const double serial = Time(
            repeat,
            [&] {
                data::Spectrum spectrum;
                for (size_t p : scans) {
                    file->ReadSpectrum(0, p, spectrum);
                    checksum += spectrum.mz.empty() ? 0 : spectrum.mz.front();
                }
            },
            &serialCpu);
        const double object = Time(
            repeat,
            [&] {
                auto spectrum = platform::MakeObject<objects::SpectrumDataObject>();
                spectrum->SetDataFile(path);
                const double callerStart = ThreadCpuSeconds();
                for (size_t p : scans) {
                    const auto seconds = static_cast<float>(sample.scans[p].rtSeconds);
                    spectrum->LoadSpectrum(1, 1, 1, seconds, seconds);
                    int32_t minIndex = 0, maxIndex = 0;
                    spectrum->FindMinMax(100, 1000, minIndex, maxIndex);
                    checksum += maxIndex;
                }
                callerCpu = ThreadCpuSeconds() - callerStart;
            },
            &objectCpu);
        size_t hits = 0;
        const double readAhead = Time(
            repeat,
            [&] {
                objects::SpectrumReadAhead ahead(
                    scans,
                    [&](size_t p) {
                        data::Spectrum spectrum;
                        file->ReadSpectrum(0, p, spectrum);
                        return objects::LoadedSpectrum{
                            objects::SeriesPoints::Checked(std::move(spectrum.mz), std::move(spectrum.intensity), ""),
                            std::nullopt};
                    },
                    size_t{64} << 20, 14);
                for (size_t p : scans) checksum += ahead.Take(p).points.X().size();
                hits = ahead.Hits();
            },
            &readAheadCpu);
        std::printf("read_ahead_alone %.4f cpu %.4f (hits %zu)\n", readAhead, readAheadCpu, hits);
        std::printf(
            "file %s\nscans %zu\ndecode_serial %.4f cpu %.4f\nspectrum_object_with_findminmax %.4f cpu %.4f\n"
            "ratio %.2f\n",
            path.c_str(), scans.size(), serial, serialCpu, object, objectCpu, serial / object);
        // The caller's own share is what the workers cannot take off it (the last repeat's).
        std::printf("caller_thread_cpu %.4f\n", callerCpu);
        if (checksum == 0) std::printf("(no points)\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "perf_basepeaks: %s\n", e.what());
        return 1;
    }
    return 0;
}
