/*
 * Writes a small sample with WriteMzml or MzmlWriter, reads the file back and compares it with the
 * input; spoiled input has to end in a WriteError and an empty folder instead. SmallSample
 * supplies the data, and many expected counts, sums and messages are literals that follow from it,
 * so a change there has to be carried into the tests. Where a test checks what an unfinished
 * writer leaves behind, the writer sits in an inner scope, so that its destructor has run before
 * the folder is listed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <ostream>

#include "halvorin/demo/MzmlWriter.h"
#include "tests/halvorin/demo/MzmlParse.h"

#if HALVORIN_DEMO_READ_BACK
#include "halvorin/data/DataFile.h"
#endif

namespace halvorin::demo {
namespace {

using namespace halvorin::demo::testing;
namespace fs = std::filesystem;

// Owns a fresh folder for one test and removes it with its contents at the end. Declare it before
// a writer that uses it, so that the writer is destroyed first and can still reach its files.
class TempFolder {
public:
    TempFolder() {
        // The process id separates test programs running at the same time, the counter separates
        // folders within one program.
        static int counter = 0;
        path_ = fs::path(::testing::TempDir()) /
                ("mzml-writer-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // The overload with an error code is used because an exception leaving a destructor would
        // end the program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    // Lists whatever lies in the folder, temporary files included, which is how the tests notice
    // leftovers. The order of directory_iterator is unspecified, so compare whole lists only when
    // one name is expected.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
        return names;
    }

private:
    fs::path path_;
};

// Two MS1 scans and one MS2 scan, with values that 32-bit floats cannot hold exactly.
data::InMemorySample SmallSample() {
    data::InMemorySample in;
    data::Sample& s = in.sample;
    // The angle brackets, ampersand and quotes have to be escaped in an XML attribute, so the
    // comparison of the run id also covers escaping.
    s.name = "Run <1> & \"co\"";
    data::Experiment ms1;
    ms1.number = 1;
    ms1.polarity = '+';
    ms1.scanWindowLow = 100;
    ms1.scanWindowHigh = 1000;
    ms1.centroid = true;
    // The copy carries over the scan window, so both experiments expect 100 to 1000.
    data::Experiment ms2 = ms1;
    ms2.number = 2;
    ms2.msLevel = 2;
    ms2.polarity = '-';
    ms2.centroid = false;
    ms2.filter = "ms2 <CID>";
    s.experiments = {ms1, ms2};
    // Keeps three lists in step: scans and spectra share one position, and the experiment notes
    // that position in its own list. Experiment numbers start at 1, hence the - 1, while positions
    // start at 0. The position is taken from s.scans.size() before the scan is appended; the other
    // way round it would be one too high.
    auto add = [&](double rtSeconds, int32_t experiment, data::Spectrum spectrum) {
        data::ScanInfo scan;
        scan.rtSeconds = rtSeconds;
        scan.experiment = experiment;
        s.experiments[experiment - 1].scans.push_back(s.scans.size());
        s.scans.push_back(scan);
        in.spectra.push_back(std::move(spectrum));
    };
    add(1.5, 1, {{100.1, 195.08772113, 609.28066}, {1e3, 2.5e6 + 0.1, 333.333333}});
    add(2.0, 2, {{50.5, 120.0000001}, {7.77, 1e-3}});
    // An empty spectrum covers arrays of length zero and gives the total ion chromatogram a point
    // of value 0.
    add(2.5, 1, {});
    // Channel times are in minutes, unlike the scans, whose times are in seconds.
    s.channels.push_back({"UV 254 nm", {0, 0.01, 0.02}, {1.5, 1.75, 2.000000001}});
    return in;
}

// The name becomes the last part of the test name, where gtest accepts letters, digits and
// underscores.
struct WriteCase {
    const char* name;
    MzmlWriterOptions options;
};

// Named in test listings by its case, not by a dump of its bytes.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class MzmlWriterRoundTrip : public ::testing::TestWithParam<WriteCase> {};

TEST_P(MzmlWriterRoundTrip, ParsesBackToTheSameValues) {
    const MzmlWriterOptions& options = GetParam().options;
    TempFolder folder;
    std::string path = folder.File("small.mzML");
    data::InMemorySample in = SmallSample();
    WriteMzml(path, in, options);
    std::string text = ReadAll(path);

    pugi::xml_document doc;
    // Parsing the text that was read, and not the file again, keeps the markup and the byte
    // offsets checked below on the same data.
    ASSERT_TRUE(doc.load_string(text.c_str())) << "not well-formed XML";
    // The indexed form wraps the mzML element in an indexedmzML element; the plain form has mzML
    // as its root.
    pugi::xml_node mzml = options.indexed ? doc.child("indexedmzML").child("mzML") : doc.child("mzML");
    // pugixml returns null nodes for missing elements and goes on quietly, so stopping here gives
    // a clearer failure than a row of empty attributes.
    ASSERT_TRUE(mzml);
    EXPECT_STREQ(mzml.attribute("version").value(), "1.1.0");
    EXPECT_EQ(std::string(mzml.attribute("id").value()), in.sample.name);
    pugi::xml_node run = mzml.child("run");
    pugi::xml_node list = run.child("spectrumList");
    EXPECT_STREQ(list.attribute("count").value(), "3");

    std::vector<pugi::xml_node> spectra;
    for (auto spectrum : list.children("spectrum")) spectra.push_back(spectrum);
    ASSERT_EQ(spectra.size(), 3u);
    for (size_t i = 0; i < spectra.size(); ++i) {
        SCOPED_TRACE("spectrum " + std::to_string(i));
        pugi::xml_node spectrum = spectra[i];
        const data::Spectrum& expected = in.spectra[i];
        // The scan names its experiment by number, starting at 1, while the vector starts at 0.
        const data::Experiment& experiment = in.sample.experiments[in.sample.scans[i].experiment - 1];
        EXPECT_EQ(spectrum.attribute("index").as_int(), int(i));
        EXPECT_EQ(std::string(spectrum.attribute("id").value()), "scan=" + std::to_string(i + 1));
        EXPECT_EQ(Param(spectrum, "MS:1000511").attribute("value").as_int(), experiment.msLevel);
        EXPECT_EQ(HasParam(spectrum, "MS:1000130"), experiment.polarity == '+');
        EXPECT_EQ(HasParam(spectrum, "MS:1000129"), experiment.polarity == '-');
        EXPECT_EQ(HasParam(spectrum, "MS:1000127"), experiment.centroid);
        EXPECT_EQ(HasParam(spectrum, "MS:1000128"), !experiment.centroid);

        pugi::xml_node scan = spectrum.child("scanList").child("scan");
        pugi::xml_node start = Param(scan, "MS:1000016");
        double rtSeconds = in.sample.scans[i].rtSeconds;
        if (options.timeUnit == TimeUnit::Minutes) {
            EXPECT_STREQ(start.attribute("unitAccession").value(), "UO:0000031");
            // This is an exact comparison, so the written decimal text needs enough digits to give
            // back the same double. For the first scan that is 1.5 / 60 = 0.025.
            EXPECT_EQ(start.attribute("value").as_double(), rtSeconds / 60);
        } else {
            EXPECT_STREQ(start.attribute("unitAccession").value(), "UO:0000010");
            EXPECT_EQ(start.attribute("value").as_double(), rtSeconds);
        }
        pugi::xml_node window = scan.child("scanWindowList").child("scanWindow");
        EXPECT_EQ(Param(window, "MS:1000501").attribute("value").as_double(), experiment.scanWindowLow);
        EXPECT_EQ(Param(window, "MS:1000500").attribute("value").as_double(), experiment.scanWindowHigh);
        if (!experiment.filter.empty()) {
            EXPECT_EQ(std::string(Param(scan, "MS:1000512").attribute("value").value()), experiment.filter);
        }

        // The m/z values are compared exactly for both intensity widths. Since 100.1 has no exact
        // 32-bit form, the m/z array has to hold 64-bit values even in the Bits32 cases.
        EXPECT_EQ(ArrayOf(spectrum, "MS:1000514"), expected.mz);
        std::vector<double> intensities = ArrayOf(spectrum, "MS:1000515");
        ASSERT_EQ(intensities.size(), expected.intensity.size());
        // With 32-bit intensities the expected value is rounded the same way first. Floats near
        // 2.5 million are 0.25 apart, so 2500000.1 comes back as 2500000.
        for (size_t k = 0; k < intensities.size(); ++k)
            EXPECT_EQ(intensities[k], options.intensityWidth == FloatWidth::Bits64
                                          ? expected.intensity[k]
                                          : double(float(expected.intensity[k])));
    }

    std::vector<pugi::xml_node> chromatograms;
    for (auto c : run.child("chromatogramList").children("chromatogram")) chromatograms.push_back(c);
    // The total ion chromatogram comes first, followed by the one analog channel of the sample.
    ASSERT_EQ(chromatograms.size(), 2u);
    pugi::xml_node tic = chromatograms[0];
    EXPECT_TRUE(HasParam(tic, "MS:1000235"));
    std::vector<double> ticTimes = ArrayOf(tic, "MS:1000595");
    double scale = options.timeUnit == TimeUnit::Minutes ? 1.0 / 60 : 1.0;
    // Comparing the vectors is exact, with no tolerance for rounding in the conversion to minutes.
    EXPECT_EQ(ticTimes, (std::vector<double>{1.5 * scale, 2.0 * scale, 2.5 * scale}));
    std::vector<double> ticValues = ArrayOf(tic, "MS:1000515");
    ASSERT_EQ(ticValues.size(), 3u);
    // The sum is about 2501333.43. As a 32-bit float it can be off by up to 0.125, so a tolerance
    // of 0.5 fits both intensity widths.
    EXPECT_NEAR(ticValues[0], 1e3 + 2.5e6 + 0.1 + 333.333333, 0.5);
    EXPECT_EQ(ticValues[2], 0);

    pugi::xml_node uv = chromatograms[1];
    EXPECT_STREQ(uv.attribute("id").value(), "UV 254 nm");
    EXPECT_TRUE(HasParam(uv, "MS:1000812"));
    std::vector<double> uvTimes = ArrayOf(uv, "MS:1000595");
    ASSERT_EQ(uvTimes.size(), 3u);
    // The channel starts out in minutes, so here it is the seconds case that converts: 0.02 * 60 =
    // 1.2.
    EXPECT_EQ(uvTimes[2], options.timeUnit == TimeUnit::Minutes ? 0.02 : 0.02 * 60);
    // This is exact in the Bits32 cases too. The value 2.000000001 would not survive as a float,
    // so intensityWidth must not apply to analog channels.
    EXPECT_EQ(ArrayOf(uv, "MS:1000515"), in.sample.channels[0].values);

    pugi::xml_node precursor = spectra[1].child("precursorList").child("precursor");
    EXPECT_FALSE(precursor) << "the in-memory overload has no precursor information";

    // The plain form has neither offsets nor a checksum, so the rest of the test applies to the
    // indexed form.
    if (!options.indexed) {
        EXPECT_EQ(text.find("<indexList"), std::string::npos);
        return;
    }
    pugi::xml_node indexed = doc.child("indexedmzML");
    // Offsets count bytes from the start of the file. ReadAll opens the file in binary mode, so
    // they serve directly as positions in text.
    uint64_t indexListOffset = std::stoull(indexed.child("indexListOffset").text().get());
    EXPECT_EQ(text.compare(indexListOffset, 10, "<indexList"), 0);
    int indexes = 0;
    for (auto index : indexed.child("indexList").children("index")) {
        ++indexes;
        std::string element =
            std::string(index.attribute("name").value()) == "spectrum" ? "<spectrum " : "<chromatogram ";
        for (auto offset : index.children("offset")) {
            uint64_t at = std::stoull(offset.text().get());
            // The leading space makes this match the attribute named id and not the end of a
            // longer name. The id from pugixml is unescaped while text is raw, so the search works
            // as long as the ids in SmallSample need no escaping.
            std::string id = std::string(" id=\"") + offset.attribute("idRef").value() + '"';
            // This has to stop the test, because compare throws for a position beyond the end of
            // the string.
            ASSERT_LT(at, text.size());
            EXPECT_EQ(text.compare(at, element.size(), element), 0) << "offset " << at;
            // The search for the id stays within the start tag found at the offset, so an id in a
            // later element cannot satisfy it.
            size_t end = text.find('>', at);
            EXPECT_NE(text.substr(at, end - at).find(id), std::string::npos) << id;
        }
    }
    EXPECT_EQ(indexes, 2);
    // The checksum covers the file from its first byte through the opening fileChecksum tag, the
    // tag included, so the tag's length is added to its position.
    size_t checksumAt = text.find("<fileChecksum>") + std::strlen("<fileChecksum>");
    Sha1 sha1;
    sha1.Update(std::string_view(text).substr(0, checksumAt));
    EXPECT_EQ(std::string(indexed.child("fileChecksum").text().get()), sha1.FinishHex());
}

// Each setting of indexing, intensity width, compression and time unit occurs in two of the four
// cases. Compression and time unit change together here: zlib goes with minutes, no compression
// with seconds. The test with the host reader runs those combinations separately.
INSTANTIATE_TEST_SUITE_P(
    Options, MzmlWriterRoundTrip,
    ::testing::Values(
        WriteCase{"IndexedZlib32Minutes", {true, FloatWidth::Bits32, Compression::Zlib, 6, TimeUnit::Minutes}},
        WriteCase{"IndexedPlain64Seconds", {true, FloatWidth::Bits64, Compression::None, 6, TimeUnit::Seconds}},
        WriteCase{"PlainZlib64Minutes", {false, FloatWidth::Bits64, Compression::Zlib, 1, TimeUnit::Minutes}},
        WriteCase{"PlainNone32Seconds", {false, FloatWidth::Bits32, Compression::None, 6, TimeUnit::Seconds}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MzmlWriter, WritesPrecursorsAndEscapesTexts) {
    TempFolder folder;
    std::string path = folder.File("escape.mzML");
    data::InMemorySample in = SmallSample();
    in.sample.channels[0].name = "UV <254> & 'pump' \"A\"";
    // This overload asks the callback for one spectrum at a time by its position, starting at 0.
    // The precursor is optional: the callback fills it for position 1 and leaves it alone for the
    // others.
    WriteMzml(path, in.sample,
              [&](size_t position, data::Spectrum& spectrum, std::optional<PrecursorIon>& precursor) {
                  spectrum = in.spectra[position];
                  // Each number differs from the others, so two swapped fields would show below.
                  // The last field is the id of the spectrum the ion was selected from.
                  if (position == 1) precursor = PrecursorIon{609.28066, 2, 1.5e5, 0.75, 25, "scan=1"};
              },
              {});
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path.c_str()));
    // The empty options passed above select the indexed form, so the run lies below indexedmzML.
    pugi::xml_node run = doc.child("indexedmzML").child("mzML").child("run");
    EXPECT_EQ(std::string(doc.child("indexedmzML").child("mzML").attribute("id").value()), in.sample.name);
    pugi::xml_node ms2 = run.child("spectrumList").find_child_by_attribute("spectrum", "id", "scan=2");
    pugi::xml_node precursor = ms2.child("precursorList").child("precursor");
    EXPECT_STREQ(precursor.attribute("spectrumRef").value(), "scan=1");
    pugi::xml_node ion = precursor.child("selectedIonList").child("selectedIon");
    EXPECT_EQ(Param(ion, "MS:1000744").attribute("value").as_double(), 609.28066);
    EXPECT_EQ(Param(ion, "MS:1000041").attribute("value").as_int(), 2);
    EXPECT_EQ(Param(ion, "MS:1000042").attribute("value").as_double(), 1.5e5);
    EXPECT_EQ(Param(precursor.child("isolationWindow"), "MS:1000828").attribute("value").as_double(), 0.75);
    EXPECT_EQ(Param(precursor.child("activation"), "MS:1000045").attribute("value").as_double(), 25);
    // A spectrum whose precursor was left unset gets no precursorList at all, not an empty one.
    EXPECT_FALSE(run.child("spectrumList").find_child_by_attribute("spectrum", "id", "scan=1").child("precursorList"));
    // Index 0 belongs to the total ion chromatogram, so the channel has index 1.
    pugi::xml_node uv = run.child("chromatogramList").find_child_by_attribute("chromatogram", "index", "1");
    EXPECT_EQ(std::string(uv.attribute("id").value()), in.sample.channels[0].name);
    // The channel is the last chromatogram, so its offset is the last child. Its idRef repeats the
    // name and needs the same escaping as the id.
    pugi::xml_node offset = doc.child("indexedmzML")
                                .child("indexList")
                                .find_child_by_attribute("index", "name", "chromatogram")
                                .last_child();
    EXPECT_EQ(std::string(offset.attribute("idRef").value()), in.sample.channels[0].name);
}

// Each broken input fails with a message naming the file and the spectrum, and leaves no file behind.
struct BadInput {
    const char* name;
    // Changes a fresh and otherwise valid sample, so each case breaks one thing. A plain function
    // pointer is enough because the lambdas capture nothing.
    void (*spoil)(data::InMemorySample&);
    // The test looks for this as a part of the message, so a case may leave out the file name or
    // other wording.
    const char* message;
};

class MzmlWriterRefuses : public ::testing::TestWithParam<BadInput> {};

TEST_P(MzmlWriterRefuses, WithAClearMessageAndNoFile) {
    TempFolder folder;
    std::string path = folder.File("bad.mzML");
    data::InMemorySample in = SmallSample();
    GetParam().spoil(in);
    try {
        WriteMzml(path, in, {});
        // FAIL returns from the test, so a write that succeeds is reported here. An exception of
        // another type passes the handler and gtest reports it as a failure.
        FAIL() << "no error";
    } catch (const WriteError& error) {
        std::string text = error.what();
        EXPECT_NE(text.find(GetParam().message), std::string::npos) << text;
    }
    // The text after << is evaluated when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(folder.Names().empty()) << folder.Names().front();
}

// Messages count scans and points from 1, while the lambdas index from 0: spectra[1] is scan=2,
// and its intensity[0] is point 1. The numbers follow from SmallSample. TimeGoesBack sets the
// third scan to 1 s, below the 2 s of the second, and UnknownExperiment names experiment 3 where
// there are 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, MzmlWriterRefuses,
    ::testing::Values(
        BadInput{"DescendingMz",
                 [](data::InMemorySample& s) {
                     // Three values again, so the lengths still match the intensities and the
                     // order is what fails. The first drop is from 5 to 4, at point 2.
                     s.spectra[0].mz = {5, 4, 3};
                 },
                 "bad.mzML: spectrum scan=1 m/z values descend at point 2"},
        BadInput{"LengthMismatch", [](data::InMemorySample& s) { s.spectra[1].intensity.pop_back(); },
                 "spectrum scan=2 has 2 m/z values and 1 intensities"},
        BadInput{"NotANumber", [](data::InMemorySample& s) { s.spectra[1].intensity[0] = std::nan(""); },
                 "spectrum scan=2 holds a value that is not a finite number at point 1"},
        BadInput{"UnknownExperiment", [](data::InMemorySample& s) { s.sample.scans[2].experiment = 3; },
                 "spectrum scan=3 names experiment 3 of 2"},
        BadInput{"TimeGoesBack", [](data::InMemorySample& s) { s.sample.scans[2].rtSeconds = 1; },
                 "spectrum scan=3 has retention time 1 s"},
        BadInput{"SpectraMissing", [](data::InMemorySample& s) { s.spectra.pop_back(); }, "3 scans but 2 spectra"},
        BadInput{"ChannelLengths", [](data::InMemorySample& s) { s.sample.channels[0].values.pop_back(); },
                 "chromatogram \"UV 254 nm\" has 3 times and 2 values"},
        BadInput{"ChannelNamedLikeTheTic", [](data::InMemorySample& s) { s.sample.channels[0].name = "TIC"; },
                 "an analog channel needs a name of its own"},
        BadInput{"ControlCharacter", [](data::InMemorySample& s) { s.sample.channels[0].name = "UV\x01"; },
                 "holds the control character U+0001"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers both ways to miss the announced count: one spectrum too many fails in WriteSpectrum, one
// too few fails in Finish.
TEST(MzmlWriter, CountsSpectraAgainstTheAnnouncedNumber) {
    TempFolder folder;
    std::string path = folder.File("count.mzML");
    data::InMemorySample in = SmallSample();
    MzmlRun run;
    run.experiments = in.sample.experiments;
    run.spectrumCount = 1;
    {
        // Both writers use the same path one after the other. The scopes end the first before the
        // second begins, and the second before the folder is checked.
        MzmlWriter writer(path, run);
        writer.WriteSpectrum(in.sample.scans[0], in.spectra[0]);
        EXPECT_THROW(writer.WriteSpectrum(in.sample.scans[1], in.spectra[1]), WriteError);
    }
    run.spectrumCount = 2;
    {
        MzmlWriter writer(path, run);
        writer.WriteSpectrum(in.sample.scans[0], in.spectra[0]);
        try {
            writer.Finish();
            FAIL() << "no error";
        } catch (const WriteError& error) {
            EXPECT_NE(std::string(error.what()).find("1 spectra written of the 2 announced"), std::string::npos);
        }
    }
    // An abandoned writer takes its temporary file with it.
    EXPECT_TRUE(folder.Names().empty());
}

// An unfinished rewrite has to leave the earlier file as it was. The first WriteMzml makes that
// file, and the writer below goes out of scope after one of three spectra, without Finish.
TEST(MzmlWriter, ReplacesAnOldFileOnlyWhenComplete) {
    TempFolder folder;
    std::string path = folder.File("keep.mzML");
    data::InMemorySample in = SmallSample();
    WriteMzml(path, in, {});
    std::string before = ReadAll(path);
    MzmlRun run;
    run.experiments = in.sample.experiments;
    run.spectrumCount = 3;
    {
        MzmlWriter writer(path, run);
        writer.WriteSpectrum(in.sample.scans[0], in.spectra[0]);
        // Checked while the writer is alive: the folder holds the old file and the temporary one.
        // After the scope ends, the old name alone remains.
        EXPECT_EQ(folder.Names().size(), 2u) << "the new file is written beside the old one";
    }
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"keep.mzML"});
}

TEST(MzmlWriter, ReportsAFolderThatCannotHoldTheFile) {
    try {
        // The constructor creates the temporary file, so a folder that does not exist is reported
        // at once and not at the first spectrum. The end of the temporary name is left out of the
        // expected text.
        MzmlWriter writer("/nonexistent-folder/x.mzML", MzmlRun{});
        FAIL() << "no error";
    } catch (const WriteError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot create /nonexistent-folder/x.mzML.tmp-"), std::string::npos)
            << error.what();
    }
}

#if HALVORIN_DEMO_READ_BACK
// Reads the files with the host's own reader instead of MzmlParse.h, in all eight combinations of
// indexing, compression and time unit. It is built when HALVORIN_DEMO_READ_BACK is set.
TEST(MzmlWriter, ReadsBackThroughTheHostReader) {
    for (bool indexed : {true, false})
        for (auto compression : {Compression::Zlib, Compression::None})
            for (auto timeUnit : {TimeUnit::Minutes, TimeUnit::Seconds}) {
                SCOPED_TRACE(std::string(indexed ? "indexed" : "plain") +
                             (compression == Compression::Zlib ? " zlib" : " uncompressed") +
                             (timeUnit == TimeUnit::Minutes ? " minutes" : " seconds"));
                TempFolder folder;
                std::string path = folder.File("readback.mzML");
                data::InMemorySample in = SmallSample();
                // 64-bit intensities allow the exact comparison with the input further down.
                MzmlWriterOptions options{indexed, FloatWidth::Bits64, compression, 6, timeUnit};
                WriteMzml(path, in, options);
                // Clearing the cache before the open and again at the end of the round keeps the
                // rounds independent of each other.
                data::ClearCache();
                auto file = data::OpenDataFile(path);
                ASSERT_EQ(file->Samples().size(), 1u);
                const data::Sample& sample = file->Samples()[0];
                ASSERT_EQ(sample.scans.size(), 3u);
                ASSERT_EQ(sample.experiments.size(), 2u);
                EXPECT_EQ(sample.experiments[0].msLevel, 1);
                EXPECT_EQ(sample.experiments[0].polarity, '+');
                EXPECT_TRUE(sample.experiments[0].centroid);
                EXPECT_EQ(sample.experiments[0].scanWindowHigh, 1000);
                EXPECT_EQ(sample.experiments[1].msLevel, 2);
                EXPECT_EQ(sample.experiments[1].polarity, '-');
                // Scans are listed by position from 0: experiment 1 has the first and the third
                // scan.
                EXPECT_EQ(sample.experiments[0].scans, (std::vector<size_t>{0, 2}));
                data::Spectrum spectrum;
                for (size_t i = 0; i < 3; ++i) {
                    // Times may have gone to minutes and back, which can change the last bits, so
                    // this allows a small rounding difference. The arrays below are not converted
                    // and must match exactly.
                    EXPECT_DOUBLE_EQ(sample.scans[i].rtSeconds, in.sample.scans[i].rtSeconds);
                    EXPECT_EQ(sample.scans[i].experiment, in.sample.scans[i].experiment);
                    file->ReadSpectrum(0, i, spectrum);
                    EXPECT_EQ(spectrum.mz, in.spectra[i].mz);
                    EXPECT_EQ(spectrum.intensity, in.spectra[i].intensity);
                }
                // The file holds two chromatograms, but the total ion chromatogram must come back
                // as storedTic and not as a second channel.
                ASSERT_EQ(sample.channels.size(), 1u);
                EXPECT_EQ(sample.channels[0].name, "UV 254 nm");
                EXPECT_EQ(sample.channels[0].values, in.sample.channels[0].values);
                ASSERT_EQ(sample.channels[0].timesMinutes.size(), 3u);
                EXPECT_DOUBLE_EQ(sample.channels[0].timesMinutes[2], 0.02);
                ASSERT_TRUE(sample.storedTic);
                EXPECT_EQ(sample.storedTic->intensities.size(), 3u);
                data::ClearCache();
            }
}
#endif

}  // namespace
}  // namespace halvorin::demo
