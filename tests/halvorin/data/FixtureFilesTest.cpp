// Hand-made files (fixtures/, written by make_fixtures.py with its own encoder as the oracle): every
// encoding decodes to the expected values, scan metadata is read as written, and each kind of damage
// gives a DataError naming the file and what is wrong.
#include <gtest/gtest.h>

#include <fstream>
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

// Files that cannot be opened: the error names the file and what is wrong.
TEST_F(FixtureFiles, DamagedFilesFailToOpen) {
    struct Case {
        const char* file;
        const char* what;
    } cases[] = {
        {"not_data.mzML", "not an mzML or mzXML file (the document is <html>)"},
        {"make_fixtures.py", "not an mzML or mzXML file (not XML text)"},
        {"truncated.mzML", "spectrum 'scan=2' is cut off (file truncated?)"},
        {"truncated.mzML.gz", "gzip file truncated"},
        {"no_such_file.mzML", "cannot open: No such file or directory"},
    };
    for (const Case& c : cases) EXPECT_DATA_ERROR(OpenDataFile(Fixture(c.file)), c.file, c.what);
}

// Files that open but hold a spectrum that cannot be decoded: the error names file, spectrum and fault.
TEST_F(FixtureFiles, DamagedSpectraFailToDecode) {
    struct Case {
        const char* file;
        size_t position;
        const char* what;
    } cases[] = {
        {"bad_base64.mzML", 0, "spectrum 'scan=1' at byte "},
        {"bad_base64.mzML", 0, "binary data array 1: invalid base64: character '!' at character 10"},
        {"wrong_lengths.mzML", 0, "array holds 4 values, expected 5 values (defaultArrayLength 5)"},
        {"wrong_lengths.mzML", 1, "spectrum 'scan=2'"},
        {"wrong_lengths.mzML", 1, "zlib data short: inflated to 32 bytes, expected 40 bytes"},
        {"wrong_lengths.mzML", 2, "zlib data long"},
        {"unknown_compression.mzML", 0, "unsupported compression 'zstd compression (MS:1009999)'"},
        {"mzxml_wrong_count.mzXML", 0, "scan 1 at byte "},
        {"mzxml_wrong_count.mzXML", 0, "peaks: array holds 6 values, expected 8 values (peaksCount 4)"},
    };
    for (const Case& c : cases) {
        auto f = OpenDataFile(Fixture(c.file));
        Spectrum s;
        EXPECT_DATA_ERROR(f->ReadSpectrum(0, c.position, s), c.file, c.what);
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
