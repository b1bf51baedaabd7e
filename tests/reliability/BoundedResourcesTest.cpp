// Hostile data files: entity tricks, deep and enormous elements, and the honest extremes (a spectrum of millions of
// points, a run of very many scans).
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <string>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "halvorin/demo/MzmlWriter.h"
#include "tests/reliability/HostileFiles.h"

namespace reliability {
namespace {

using halvorin::data::DataError;

constexpr const char* k64Bit = "MS:1000523";
constexpr const char* kPlain = "MS:1000576";
constexpr const char* kMz = "MS:1000514";
constexpr const char* kIntensity = "MS:1000515";

std::string TwoArrays(const std::vector<std::string>& params, const std::string& base64) {
    std::vector<std::string> mz = params, intensity = params;
    mz.push_back(kMz);
    intensity.push_back(kIntensity);
    return MzmlArray(mz, base64) + MzmlArray(intensity, base64);
}

std::string OnePointSpectrum() {
    const std::string one = Base64(DoublesLe({100.0}));
    return MzmlSpectrum(0, 1.0, "1", TwoArrays({k64Bit, kPlain}, one));
}

// Entities other than XML's five are never defined by a document: neither a nest of them that expands
// exponentially nor one naming an outside file may be expanded or fetched.
TEST(EntityTest, ABillionLaughsIsRefusedOrLeftUnexpanded) {
    TempFolder folder;
    std::string doctype = "<!DOCTYPE mzML [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        doctype += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) doctype += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        doctype += "\">\n";
    }
    doctype += "]>\n";
    const std::string path = folder.Write("laughs.mzML", Mzml(OnePointSpectrum(), doctype, "&lol9;"));
    try {
        halvorin::data::ClearCache();
        auto file = halvorin::data::OpenDataFile(path);
        EXPECT_EQ(file->Samples().at(0).name.find("lollol"), std::string::npos);
        EXPECT_LT(file->Samples().at(0).name.size(), 100u);
    } catch (const DataError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    halvorin::data::ClearCache();
}

TEST(EntityTest, AnExternalEntityIsNeverFetched) {
    TempFolder folder;
    const std::string secret = folder.Write("secret.txt", "SECRET-MARKER-7f3a");
    const std::string doctype = "<!DOCTYPE mzML [\n<!ENTITY xxe SYSTEM \"file://" + secret + "\">\n]>\n";
    const std::string path = folder.Write("external.mzML", Mzml(OnePointSpectrum(), doctype, "&xxe;"));
    try {
        halvorin::data::ClearCache();
        auto file = halvorin::data::OpenDataFile(path);
        EXPECT_EQ(file->Samples().at(0).name.find("SECRET"), std::string::npos);
    } catch (const DataError& e) {
        EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
    }
    halvorin::data::ClearCache();
}

// Structure no writer produces: it is read or refused with an error, never a crash or a stack overflow.
TEST(ElementTest, DeepNestingAndEnormousElementsAreReadOrRefused) {
    TempFolder folder;
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<userParam>";
    for (int i = 0; i < 200000; ++i) deep += "</userParam>";
    std::string spectrum = OnePointSpectrum();
    spectrum.insert(spectrum.find("<binaryDataArrayList"), deep);
    const std::string nested = folder.Write("nested.mzML", Mzml(spectrum));
    try {
        EXPECT_EQ(ReadEverything(nested), 1u);
    } catch (const DataError& e) {
        EXPECT_NE(std::string(e.what()).find(nested), std::string::npos) << e.what();
    }

    // A 32 MB attribute whose quote never closes: the tag runs to the end of the file.
    std::string unterminated = Mzml(OnePointSpectrum());
    unterminated.insert(unterminated.find("<run"), "<userParam name=\"" + std::string(32 << 20, 'x'));
    const std::string cutOff = folder.Write("unterminated.mzML", unterminated);
    EXPECT_THROW(ReadEverything(cutOff), DataError);
}

halvorin::demo::MzmlRun MzmlRunOf(const halvorin::data::Experiment& experiment, size_t spectra) {
    halvorin::demo::MzmlRun run;
    run.experiments = {experiment};
    run.spectrumCount = spectra;
    return run;
}

// The honest extremes: a spectrum of millions of points decodes in full.
TEST(ExtremeTest, ASpectrumOfMillionsOfPointsDecodes) {
    TempFolder folder;
    const std::string path = (folder.Path() / "wide.mzML").string();
    constexpr size_t kPoints = 2'000'000;
    halvorin::data::Spectrum wide;
    wide.mz.resize(kPoints);
    wide.intensity.resize(kPoints);
    for (size_t i = 0; i < kPoints; ++i) {
        wide.mz[i] = 100.0 + 0.0004 * double(i);
        wide.intensity[i] = double(i % 1000);
    }
    halvorin::data::Experiment ms1;
    ms1.number = 1;
    halvorin::demo::MzmlWriter writer(path, MzmlRunOf(ms1, 1));
    halvorin::data::ScanInfo scan;
    scan.rtSeconds = 60;
    writer.WriteSpectrum(scan, wide);
    writer.Finish();

    halvorin::data::ClearCache();
    auto file = halvorin::data::OpenDataFile(path);
    halvorin::data::Spectrum read;
    file->ReadSpectrum(0, 0, read);
    ASSERT_EQ(read.mz.size(), kPoints);
    EXPECT_DOUBLE_EQ(read.mz.back(), wide.mz.back());
    EXPECT_DOUBLE_EQ(read.intensity[999], 999.0);
    halvorin::data::ClearCache();
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapMeasurable = false;  // the sanitizer's allocator is not glibc's
#else
constexpr bool kHeapMeasurable = true;
#endif

// A run of very many scans opens with memory for its scan table, not for its spectra.
TEST(ExtremeTest, ARunOfVeryManyScansOpensWithMemoryBoundedByTheScanTable) {
    TempFolder folder;
    const std::string path = (folder.Path() / "long.mzML").string();
    constexpr size_t kScans = 60'000;
    constexpr size_t kPointsPerScan = 40;
    halvorin::data::Experiment ms1;
    ms1.number = 1;
    {
        halvorin::demo::MzmlWriter writer(path, MzmlRunOf(ms1, kScans));
        halvorin::data::Spectrum spectrum;
        for (size_t p = 0; p < kPointsPerScan; ++p) {
            spectrum.mz.push_back(100.0 + double(p));
            spectrum.intensity.push_back(1000.0 + double(p));
        }
        halvorin::data::ScanInfo scan;
        for (size_t i = 0; i < kScans; ++i) {
            scan.rtSeconds = 0.1 * double(i);
            writer.WriteSpectrum(scan, spectrum);
        }
        writer.Finish();
    }
    const auto fileBytes = std::filesystem::file_size(path);
    halvorin::data::ClearCache();
    const size_t heapBefore = mallinfo2().uordblks;
    auto file = halvorin::data::OpenDataFile(path);
    const size_t heapGrowth = mallinfo2().uordblks - heapBefore;
    ASSERT_EQ(file->Samples().at(0).scans.size(), kScans);
    if (kHeapMeasurable) {
        // About a hundred bytes of table a scan; the decoded spectra alone would be 640 bytes a scan.
        EXPECT_LT(heapGrowth, kScans * 400) << "heap grew by " << heapGrowth << " for a file of " << fileBytes;
    }
    halvorin::data::Spectrum last;
    file->ReadSpectrum(0, kScans - 1, last);
    EXPECT_EQ(last.mz.size(), kPointsPerScan);
    halvorin::data::ClearCache();
}

}  // namespace
}  // namespace reliability
