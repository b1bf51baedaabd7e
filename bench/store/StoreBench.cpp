// Reading settings from a large store (STORE_BENCH_MB, default 45: a registry grown by many registrations or
// by hand): while the file is unchanged a read reuses the parsed store; after a change by another writer the
// first read parses it again.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Store.h"

namespace {

const std::string& LargeStore() {
    static const std::string path = [] {
        char pattern[] = "/tmp/pelmorix-store-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        std::string file = std::string(pattern) + "/store.ini";
        const char* mb = std::getenv("STORE_BENCH_MB");
        const long bytes = (mb ? std::atol(mb) : 45) * 1024L * 1024L;
        std::ofstream out(file);
        out << "; bench\n";
        for (long i = 0, written = 0; written < bytes; ++i) {
            std::string block = "\n[Software/Junk/Key " + std::to_string(i) + "]\n\"Name\"=\"value number " +
                                std::to_string(i) + " with some padding text\"\n\"Other\"=\"" + std::to_string(i * 7) +
                                "\"\n";
            out << block;
            written += static_cast<long>(block.size());
        }
        out.close();
        platform::UserStore(file).Write(platform::SettingsKey("Pelmorix Nilo", "Script Settings"), "Start Mass", "100");
        std::atexit([] { std::filesystem::remove_all(std::filesystem::path(LargeStore()).parent_path()); });
        return file;
    }();
    return path;
}

void ReadSixSettings() {
    platform::Setting settings[] = {{"Mass Tolerance", "0.5"},    {"Start Mass", "100"}, {"Stop Mass", "1000"},
                                    {"Threshold (counts)", "10"}, {"Overlay ADC", "0"},  {"ADC Channel", "1"}};
    platform::ReadSettings("Pelmorix Nilo", "Script Settings", settings);
    benchmark::DoNotOptimize(settings);
}

void BM_ReadSettingsUnchanged(benchmark::State& state) {
    setenv("PELMORIX_STORE", LargeStore().c_str(), 1);
    ReadSixSettings();
    for (auto _ : state) ReadSixSettings();
}
BENCHMARK(BM_ReadSettingsUnchanged)->Unit(benchmark::kMicrosecond);

// A write by "another program" (outside the timing), then the read that has to parse the new version.
void BM_ReadSettingsAfterAChange(benchmark::State& state) {
    setenv("PELMORIX_STORE", LargeStore().c_str(), 1);
    platform::UserStore store(LargeStore());
    long n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        store.Write("Software/Bench", "n", std::to_string(++n));
        std::filesystem::path copy = LargeStore() + ".copy";
        std::filesystem::copy_file(LargeStore(), copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(copy, LargeStore());  // a new file that this process has not parsed
        state.ResumeTiming();
        ReadSixSettings();
    }
}
BENCHMARK(BM_ReadSettingsAfterAChange)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
