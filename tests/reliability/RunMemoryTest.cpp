// A run whose traces the machine cannot hold: one XIC per scan (every scan its own base peak, a tolerance of
// almost 0) on a run too long for the memory ends with a clear error naming what was being built, exit 1,
// and whole outputs only; never an abort or a kill by the system.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "halvorin/demo/MzmlWriter.h"
#include "tests/reliability/HostileFiles.h"
#include "tests/reliability/Processes.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// `scans` MS1 scans a second apart, scan i with its base peak at its own mass.
void WriteOneBasePeakPerScan(const std::string& path, size_t scans) {
    halvorin::data::Experiment ms1;
    ms1.number = 1;
    ms1.centroid = true;
    halvorin::demo::MzmlRun run;
    run.experiments = {ms1};
    run.spectrumCount = scans;
    halvorin::demo::MzmlWriter writer(path, run);
    for (size_t i = 0; i < scans; ++i) {
        halvorin::data::ScanInfo scan;
        scan.rtSeconds = double(i);
        halvorin::data::Spectrum spectrum;
        spectrum.mz = {150.0, 200.0 + 0.1 * double(i), 900.0};
        spectrum.intensity = {50.0, 1000.0, 50.0};
        writer.WriteSpectrum(scan, spectrum);
    }
    writer.Finish();
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RunMemoryTest, TracesTooLargeForTheMemoryEndWithAClearErrorAndWholeOutputs) {
    TempFolder folder;
    const std::string file = (folder.Path() / "long.mzML").string();
    constexpr size_t kScans = 3000;  // 3000 XICs of 3000 points: 72 MB of values
    WriteOneBasePeakPerScan(file, kScans);
    const std::string store = "PELMORIX_STORE=" + (folder.Path() / "store.ini").string();
    ASSERT_TRUE(WaitFor(Spawn(BinDir() + "/halvorin", {"register"}, {store}), 60s));
    const auto prefs = WaitFor(Spawn(BinDir() + "/halvorin", {"automate"}, {store},
                                     "new p Pelmorix.MScriptPrefs\nput p massTol 0.0001\ncall p SavePrefs\n"),
                               60s);
    ASSERT_TRUE(prefs && WIFEXITED(*prefs) && WEXITSTATUS(*prefs) == 0);

    const fs::path out = folder.Path() / "out";
    const std::string log = (folder.Path() / "log.txt").string();
    // A user's cap of 60 MB on what the run may hold stands for a machine with that much memory left.
    const auto status =
        WaitFor(Spawn(BinDir() + "/halvorin", {"run", file, "--select", "0:60", "--out", out.string(), "--quiet"},
                      {store, "HALVORIN_MEMORY_LIMIT=60"}, "", log),
                300s);
    ASSERT_TRUE(status) << "still running after 300 s";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    const std::string said = Read(log);
    EXPECT_NE(
        said.find("not enough memory for " + std::to_string(kScans) + " XICs of " + std::to_string(kScans) + " scans"),
        std::string::npos)
        << said;
    // The margin is part of what is needed, so the text never reads as if the memory were there.
    EXPECT_NE(said.find(" MB more for the rest of the run, but only "), std::string::npos) << said;
    // What was written is whole: the record parses and no temporary file is left.
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
        EXPECT_FALSE(name.starts_with(".halvorin-staging-")) << name;
    }
    EXPECT_NO_THROW(nlohmann::json::parse(Read(out / "result.json")));
}

}  // namespace
}  // namespace reliability
