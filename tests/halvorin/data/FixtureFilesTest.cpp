// Hand-made files (fixtures/, written by make_fixtures.py with its own encoder as the oracle): every
// encoding decodes to the expected values, scan metadata is read as written, and each kind of damage
// gives a DataError naming the file and what is wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>

#include "halvorin/data/DataFile.h"
#include "halvorin/data/Tic.h"
#include "tests/halvorin/data/TestFiles.h"

namespace halvorin::data {
namespace {

using testing::Fixture;

const nlohmann::json& Expected() {
    static const nlohmann::json expected = [] {
        std::ifstream in(Fixture("expected.json"));
        return nlohmann::json::parse(in);
    }();
    return expected;
}

size_t PositionOf(const Sample& sample, const std::string& id) {
    for (size_t i = 0; i < sample.scans.size(); ++i)
        if (sample.scans[i].id == id) return i;
    ADD_FAILURE() << "no scan " << id;
    return 0;
}

// Every spectrum of `file` equals the expected values of `group` exactly (numpress slof up to rounding of
// exp in the last bit).
void ExpectSpectra(const std::string& file, const char* group) {
    SCOPED_TRACE(file);
    auto f = OpenDataFile(Fixture(file));
    const Sample& sample = f->Samples().at(0);
    const auto& spectra = Expected()[group];
    ASSERT_EQ(sample.scans.size(), spectra.size());
    Spectrum s;
    for (const auto& [id, values] : spectra.items()) {
        SCOPED_TRACE(id);
        f->ReadSpectrum(0, PositionOf(sample, id), s);
        auto mz = values["mz"].get<std::vector<double>>();
        auto intensity = values["intensity"].get<std::vector<double>>();
        ASSERT_EQ(s.mz.size(), mz.size());
        ASSERT_EQ(s.intensity.size(), intensity.size());
        for (size_t i = 0; i < mz.size(); ++i) {
            EXPECT_DOUBLE_EQ(s.mz[i], mz[i]) << i;
            EXPECT_DOUBLE_EQ(s.intensity[i], intensity[i]) << i;
        }
    }
}

class FixtureFiles : public ::testing::Test {
protected:
    void SetUp() override { ClearCache(); }
    void TearDown() override { ClearCache(); }
};

TEST_F(FixtureFiles, EveryEncodingDecodesExactly) {
    ExpectSpectra("encodings.mzML", "encodings");         // indexed
    ExpectSpectra("encodings.mzML.gz", "encodings");      // the same, gzip-compressed
    ExpectSpectra("encodings.mzXML", "encodings_mzxml");  // 32/64-bit, zlib/none, nested scans
    ExpectSpectra("features.mzML", "features");           // not indexed, unsorted m/z
}

TEST_F(FixtureFiles, MzmlScanTableExperimentsAndChromatograms) {
    auto f = OpenDataFile(Fixture("features.mzML"));
    ASSERT_EQ(f->Samples().size(), 1u);
    const Sample& s = f->Samples()[0];
    EXPECT_EQ(s.name, "run1");      // the run id with its _x0031_ escape undone
    EXPECT_EQ(s.otherSpectra, 1u);  // the UV spectrum
    ASSERT_EQ(s.scans.size(), 5u);
    EXPECT_DOUBLE_EQ(s.scans[0].rtSeconds, 90.0);  // seconds
    EXPECT_DOUBLE_EQ(s.scans[1].rtSeconds, 93.0);  // 1.55 minutes
    ASSERT_EQ(s.experiments.size(), 3u);
    // Level, polarity and profile of the MS2 scans come only from their referenceable param group, and
    // the precursor's own "positive scan" does not leak into them.
    EXPECT_EQ(s.experiments[0].Description(), "MS1 +, 100-1500 m/z, 2 scans");
    EXPECT_EQ(s.experiments[1].Description(), "MS2 -, 50-900 m/z, 2 scans");
    EXPECT_EQ(s.experiments[2].Description(), "MS1 -, 100-1500 m/z, 1 scan");
    EXPECT_TRUE(s.experiments[0].centroid);
    EXPECT_FALSE(s.experiments[1].centroid);
    EXPECT_EQ(s.experiments[1].scans, (std::vector<size_t>{1, 3}));
    EXPECT_EQ(s.scans[3].experiment, 2);
    // Non-MS chromatograms in file order; the base peak chromatogram is not an analog channel.
    ASSERT_EQ(s.channels.size(), 2u);
    EXPECT_EQ(s.channels[0].name, "Pump pressure");
    EXPECT_EQ(s.channels[0].timesMinutes, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(s.channels[0].values, (std::vector<double>{200, 210.5, 190.25}));
    EXPECT_EQ(s.channels[1].name, "UV 254");
    ASSERT_TRUE(s.storedTic.has_value());
    EXPECT_EQ(s.storedTic->intensities.size(), 5u);
}

TEST_F(FixtureFiles, TicUsesTheStoredOneOnlyWhenItHasTheSameScans) {
    auto f = OpenDataFile(Fixture("features.mzML"));
    // All five scans: the stored TIC (whose values are not the sums) is taken.
    Chromatogram all = TotalIonChromatogram(*f, 0, -1);
    EXPECT_EQ(all.intensities, (std::vector<double>{60, 110, 150, 190, 110}));
    // Experiment 1 has two scans: summed from the spectra (1+2+3, 7+8).
    Chromatogram first = TotalIonChromatogram(*f, 0, 1);
    EXPECT_EQ(first.timesMinutes, (std::vector<double>{1.5, 1.6}));
    EXPECT_EQ(first.intensities, (std::vector<double>{6, 15}));
    EXPECT_DATA_ERROR(TotalIonChromatogram(*f, 0, 4), "features.mzML", "has no experiment 4");
    EXPECT_DATA_ERROR(TotalIonChromatogram(*f, 1, -1), "features.mzML", "no sample 2");
}

TEST_F(FixtureFiles, MzxmlScanTable) {
    auto f = OpenDataFile(Fixture("encodings.mzXML"));
    const Sample& s = f->Samples().at(0);
    ASSERT_EQ(s.scans.size(), 4u);
    EXPECT_DOUBLE_EQ(s.scans[2].rtSeconds, 63.5);  // PT1M3.5S
    ASSERT_EQ(s.experiments.size(), 2u);
    EXPECT_EQ(s.experiments[0].Description(), "MS1 +, 50-1000 m/z, 2 scans");
    EXPECT_EQ(s.experiments[1].Description(), "MS2 +, 50-1000 m/z, 2 scans");
}

// What a reader's error must say, as fields. `at` is the text whose first occurrence in the file is the
// expected byte offset (empty: no offset).
struct ExpectedFault {
    DataFault::Item item;
    const char* id;
    const char* at;
    const char* reason;
};

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void ExpectFault(const std::function<void()>& read, const std::string& file, const ExpectedFault& expected) {
    const std::string path = Fixture(file);
    try {
        read();
        ADD_FAILURE() << "no DataError";
    } catch (const DataError& e) {
        const DataFault& fault = e.Fault();
        EXPECT_EQ(fault.file, path);
        EXPECT_EQ(fault.item, expected.item);
        EXPECT_EQ(fault.id, expected.id);
        EXPECT_EQ(fault.reason, expected.reason);
        if (*expected.at) {
            const size_t offset = Contents(path).find(expected.at);
            ASSERT_NE(offset, std::string::npos) << expected.at;
            EXPECT_EQ(fault.offset, std::optional<uint64_t>(offset));
        } else {
            EXPECT_EQ(fault.offset, std::nullopt);
        }
    }
}

using Item = DataFault::Item;

// Files that cannot be opened: the error names the file, the place where known, and what is wrong.
TEST_F(FixtureFiles, DamagedFilesFailToOpen) {
    struct Case {
        const char* file;
        ExpectedFault fault;
    } cases[] = {
        {"not_data.mzML", {Item::None, "", "", "not an mzML or mzXML file (the document is <html>)"}},
        {"make_fixtures.py", {Item::None, "", "", "not an mzML or mzXML file (not XML text)"}},
        {"truncated.mzML", {Item::Spectrum, "scan=2", "<spectrum index=\"1\"", "cut off (file truncated?)"}},
        {"no_such_file.mzML", {Item::None, "", "", "cannot open: No such file or directory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ExpectFault([&] { OpenDataFile(Fixture(c.file)); }, c.file, c.fault);
    }
    // The sentence is built from the fields, and a gzip file's fault is in its compressed bytes, not the text.
    const std::string sentence = Fixture("truncated.mzML") + ": spectrum 'scan=2' at byte ";
    EXPECT_DATA_ERROR(OpenDataFile(Fixture("truncated.mzML")), sentence.c_str(), ": cut off (file truncated?)");
    EXPECT_DATA_ERROR(OpenDataFile(Fixture("truncated.mzML.gz")), "truncated.mzML.gz: gzip file truncated");
}

// Files that open but hold a spectrum that cannot be decoded: the error names file, spectrum and fault.
TEST_F(FixtureFiles, DamagedSpectraFailToDecode) {
    struct Case {
        const char* file;
        size_t position;
        ExpectedFault fault;
    } cases[] = {
        {"bad_base64.mzML",
         0,
         {Item::Spectrum, "scan=1", "<spectrum index=\"0\"",
          "binary data array 1: invalid base64: character '!' at character 10"}},
        {"wrong_lengths.mzML",
         0,
         {Item::Spectrum, "scan=1", "<spectrum index=\"0\"",
          "binary data array 1: array holds 4 values, expected 5 values (defaultArrayLength 5)"}},
        {"wrong_lengths.mzML",
         1,
         {Item::Spectrum, "scan=2", "<spectrum index=\"1\"",
          "binary data array 1: zlib data short: inflated to 32 bytes, expected 40 bytes (defaultArrayLength 5)"}},
        {"wrong_lengths.mzML",
         2,
         {Item::Spectrum, "scan=3", "<spectrum index=\"2\"",
          "binary data array 1: zlib data long: inflates to more than the expected 40 bytes"}},
        {"unknown_compression.mzML",
         0,
         {Item::Spectrum, "scan=1", "<spectrum index=\"0\"",
          "binary data array 1: unsupported compression 'zstd compression (MS:1009999)'"}},
        {"bad_numpress.mzML",
         0,
         {Item::Spectrum, "scan=1", "<spectrum index=\"0\"",
          "binary data array 2: numpress pic: the last half-byte 0x3 is neither the encoder's zero padding nor a "
          "value"}},
        {"bad_numpress.mzML",
         1,
         {Item::Spectrum, "scan=2", "<spectrum index=\"1\"",
          "binary data array 1: numpress linear: the last half-byte 0xF is neither the encoder's zero padding nor "
          "a value"}},
        {"mzxml_wrong_count.mzXML",
         0,
         {Item::Scan, "1", "<scan num=\"1\"", "peaks: array holds 6 values, expected 8 values (peaksCount 4)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.position));
        auto f = OpenDataFile(Fixture(c.file));
        Spectrum s;
        ExpectFault([&] { f->ReadSpectrum(0, c.position, s); }, c.file, c.fault);
    }
}

// An index that points at the wrong place, or leaves a spectrum out, is not trusted: the table is rebuilt
// by scanning, with a note in the file's notes, and the data come out right.
TEST_F(FixtureFiles, WrongIndexIsRebuiltByScanning) {
    struct Case {
        const char* file;
        const char* note;
        size_t scans;
    } cases[] = {
        {"bad_index.mzML", "the spectrum index does not match the file (entry 'scan=2'", 3},
        {"short_index.mzML", "rebuilding it by scanning", 3},
        {"mzxml_bad_index.mzXML", "the scan index does not match the file (scan 3", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto f = OpenDataFile(Fixture(c.file));
        const std::vector<std::string> notes = f->Notes();
        ASSERT_EQ(notes.size(), 1u) << ::testing::PrintToString(notes);
        EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
        EXPECT_NE(notes[0].find(c.file), std::string::npos) << notes[0];
        const Sample& s = f->Samples().at(0);
        ASSERT_EQ(s.scans.size(), c.scans);
        Spectrum spectrum;
        for (size_t p = 0; p < s.scans.size(); ++p) EXPECT_NO_THROW(f->ReadSpectrum(0, p, spectrum));
    }
    // The three spectra of bad_index.mzML carry intensities scaled 1, 2, 3: each read finds its own.
    auto f = OpenDataFile(Fixture("bad_index.mzML"));
    Spectrum s;
    for (size_t p = 0; p < 3; ++p) {
        f->ReadSpectrum(0, p, s);
        EXPECT_EQ(s.intensity[1], 2000.5 * static_cast<double>(p + 1));
    }
}

}  // namespace
}  // namespace halvorin::data
