// Files that made the readers loop, exhaust memory, wait forever or drop a spectrum without a word: each
// is read as the XML it is, or refused promptly saying why. Each runs first as `halvorin info` in a child
// process with a generous time limit, so that a regression fails the test instead of hanging the suite.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "tests/reliability/HostileFiles.h"
#include "tests/reliability/Processes.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;

struct InfoRun {
    bool finished = false;
    int exitCode = -1;
    long peakMegabytes = 0;
    std::string output;  // standard output and error
};

InfoRun RunInfo(const TempFolder& folder, const std::string& path, const std::vector<std::string>& options = {}) {
    const std::string outputFile = (folder.Path() / "info-output.txt").string();
    std::vector<std::string> args{"info", path};
    args.insert(args.end(), options.begin(), options.end());
    const Child child = Spawn(BinDir() + "/halvorin", args,
                              {"PELMORIX_STORE=" + (folder.Path() / "store.ini").string()}, "", outputFile);
    InfoRun run;
    struct rusage usage {};
    const auto status = WaitFor(child, 120s, &usage);
    if (!status) {
        KillAndReap(child);
        return run;
    }
    run.finished = true;
    run.exitCode = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    run.peakMegabytes = usage.ru_maxrss / 1024;
    std::ifstream in(outputFile);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

std::string Arrays() {
    const std::string one = Base64(DoublesLe({100.0}));
    return MzmlArray({"MS:1000523", "MS:1000576", "MS:1000514"}, one) +
           MzmlArray({"MS:1000523", "MS:1000576", "MS:1000515"}, one);
}

// A spectrum whose end tag is `endTag`.
std::string Spectrum(int index, const std::string& endTag) {
    std::string s = MzmlSpectrum(index, 1.0 + index, "1", Arrays());
    s.replace(s.rfind("</spectrum>"), std::string("</spectrum>").size(), endTag);
    return s;
}

// A chromatogram of one point of type `accession` whose end tag is `endTag`.
std::string Chromatogram(int index, const std::string& accession, const std::string& endTag) {
    const std::string one = Base64(DoublesLe({2.0}));
    const std::string doubles = "<cvParam cvRef=\"MS\" accession=\"MS:1000523\" name=\"64-bit float\" value=\"\"/>\n";
    return "<chromatogram index=\"" + std::to_string(index) + "\" id=\"c" + std::to_string(index) +
           "\" defaultArrayLength=\"1\">\n<cvParam cvRef=\"MS\" accession=\"" + accession +
           "\" name=\"a chromatogram\" value=\"\"/>\n<binaryDataArrayList count=\"2\">\n<binaryDataArray>\n" + doubles +
           "<cvParam cvRef=\"MS\" accession=\"MS:1000595\" name=\"time array\" value=\"\" "
           "unitAccession=\"UO:0000031\"/>\n<binary>" +
           one + "</binary>\n</binaryDataArray>\n<binaryDataArray>\n" + doubles +
           "<cvParam cvRef=\"MS\" accession=\"MS:1000515\" name=\"intensity array\" value=\"\"/>\n<binary>" + one +
           "</binary>\n</binaryDataArray>\n</binaryDataArrayList>\n" + endTag + "\n";
}

// An mzXML of one scan holding the peak (100, 100) as big-endian doubles.
std::string OnePeakMzxml() {
    return Mzxml("1", "", Base64(std::string("\x40\x59\0\0\0\0\0\0\x40\x59\0\0\0\0\0\0", 16)));
}

std::string WithChromatograms(std::string mzml, const std::vector<std::string>& chromatograms) {
    std::string list = "<chromatogramList count=\"" + std::to_string(chromatograms.size()) + "\">\n";
    for (const std::string& c : chromatograms) list += c;
    mzml.insert(mzml.find("</run>"), list + "</chromatogramList>\n");
    return mzml;
}

// The document wrapped in <indexedmzML> with a correct spectrum index; `offsetTag` is how the index
// offset's start tag is written.
std::string Indexed(const std::string& mzml, const std::string& offsetTag = "<indexListOffset>") {
    const size_t body = mzml.find("<mzML");
    std::string doc =
        mzml.substr(0, body) + "<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\">\n" + mzml.substr(body);
    std::string index = "<indexList count=\"1\">\n<index name=\"spectrum\">\n";
    for (size_t at = doc.find("<spectrum "); at != std::string::npos; at = doc.find("<spectrum ", at + 1)) {
        const size_t id = doc.find("id=\"", at) + 4;
        index +=
            "<offset idRef=\"" + doc.substr(id, doc.find('"', id) - id) + "\">" + std::to_string(at) + "</offset>\n";
    }
    const size_t indexOffset = doc.size();
    return doc + index + "</index>\n</indexList>\n" + offsetTag + std::to_string(indexOffset) +
           "</indexListOffset>\n</indexedmzML>\n";
}

// End tags with blanks before '>' are valid XML. Searching for the literal end tag once looped growing
// without bound (`</chromatogram >`), refused a whole file (`</spectrum\n>` last) or silently skipped a
// spectrum (`</spectrum >` before another spectrum's `</spectrum>`).
TEST(EndTagWithBlanksTest, IsReadAsTheXmlItIs) {
    const std::string analog = "MS:1003019";  // pressure chromatogram
    const std::string mzxml = OnePeakMzxml();
    struct Case {
        const char* name;
        std::string content;
        size_t scans, channels;
        bool storedTic;
    } cases[] = {
        {"spectrum-blank.mzML", Mzml(Spectrum(0, "</spectrum >") + Spectrum(1, "</spectrum>")), 2, 0, false},
        {"spectrum-newline-indexed.mzML", Indexed(Mzml(Spectrum(0, "</spectrum\n>")), "<indexListOffset >"), 1, 0,
         false},
        {"chromatogram-blank.mzML",
         WithChromatograms(Mzml(Spectrum(0, "</spectrum>")), {Chromatogram(0, "MS:1000235", "</chromatogram >"),
                                                              Chromatogram(1, analog, "</chromatogram\n>")}),
         1, 1, true},
        {"chromatogram-blank-indexed.mzML",
         Indexed(WithChromatograms(Mzml(Spectrum(0, "</spectrum\t>")),
                                   {Chromatogram(0, "MS:1000235", "</chromatogram >")})),
         1, 0, true},
        {"blanks.mzXML",
         Replaced(Replaced(Replaced(mzxml, "</peaks>", "</peaks >"), "</scan>", "</scan\n>"), "</msRun>", "</msRun >"),
         1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.Write(c.name, c.content);
        const InfoRun run = RunInfo(folder, path);
        ASSERT_TRUE(run.finished) << "halvorin info did not finish within the limit";
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("rebuilding"), std::string::npos) << run.output;

        halvorin::data::ClearCache();
        auto file = halvorin::data::OpenDataFile(path);
        const halvorin::data::Sample& sample = file->Samples().at(0);
        EXPECT_EQ(sample.scans.size(), c.scans);
        EXPECT_EQ(sample.channels.size(), c.channels);
        EXPECT_EQ(sample.storedTic.has_value(), c.storedTic);
        halvorin::data::ClearCache();
        EXPECT_EQ(ReadEverything(path), c.scans);
    }
}

// A gzip member holding `bytes`; members concatenated make one gzip file, so a large inflated size costs
// the test one compression.
std::string GzipMember(const std::string& bytes) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

std::string Repeated(const std::string& member, size_t times) {
    std::string out;
    out.reserve(member.size() * times);
    for (size_t i = 0; i < times; ++i) out += member;
    return out;
}

// A small gzip file that inflates to hundreds of megabytes: once inflated in full (and copied once more)
// before its first byte was looked at. Now a file that is not XML is refused from its first kilobytes,
// and one that starts like mzML is cut off at 256 times its compressed size.
TEST(GzipBombTest, IsRefusedEarlyWithBoundedMemory) {
    const std::string mebibyteOfZeros(1 << 20, '\0'), mebibyteOfBlanks(1 << 20, ' ');
    // Bounds over the peak of the same program refusing a small file at once: the program alone (most of it
    // the sanitizer build's runtime and binary) grows with the code, the cost of a bomb must not.
    TempFolder baselineFolder;
    const InfoRun baseline = RunInfo(baselineFolder, baselineFolder.Write("small.mzML", "no spectra\n"));
    ASSERT_TRUE(baseline.finished);
    struct Case {
        const char* name;
        std::string content;
        const char* says;
        // Generous: the sanitizer doubles what the inflated bytes cost. Inflating all 256 MiB took 525 MB, and
        // growing a buffer to the bound 250 MB; counting through a window costs the window.
        long extraMegabytes;
    } cases[] = {
        {"zeros.mzML.gz", Repeated(GzipMember(mebibyteOfZeros), 256), "not an mzML or mzXML file (not XML text)", 50},
        {"blanks.mzML.gz",
         GzipMember("<?xml version=\"1.0\"?>\n<mzML>\n") + Repeated(GzipMember(mebibyteOfBlanks), 256),
         "256 times its compressed size", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const InfoRun run = RunInfo(folder, folder.Write(c.name, c.content));
        ASSERT_TRUE(run.finished) << "halvorin info did not finish within the limit";
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_LT(run.peakMegabytes, baseline.peakMegabytes + c.extraMegabytes)
            << "for a file of " << c.content.size() << " bytes; a small file took " << baseline.peakMegabytes << " MB";
    }
}

// `halvorin info FIFO` once waited forever for a writer: only a regular file is opened.
TEST(NotARegularFileTest, IsRefusedWithoutWaiting) {
    TempFolder folder;
    const std::string fifo = (folder.Path() / "pipe.mzML").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = (folder.Path() / "folder.mzML").string();
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    struct Case {
        std::string path;
        const char* says;
    } cases[] = {
        {fifo, "is a named pipe (FIFO), not a regular file"},
        {dir, "is a folder, not a regular file"},
        {"/dev/zero", "is a device, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const InfoRun run = RunInfo(folder, c.path);
        ASSERT_TRUE(run.finished) << "halvorin info did not finish within the limit";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.output.find(c.path + ": " + c.says), std::string::npos) << run.output;
    }
}

// An mzXML whose index was cut off is read by scanning, with the note an mzML gets.
TEST(TruncatedIndexTest, MzxmlIsRescannedWithANote) {
    TempFolder folder;
    std::string doc = OnePeakMzxml();
    const size_t scan = doc.find("<scan ");
    doc = Replaced(doc, "</mzXML>\n", "<index name=\"scan\">\n<offset id=\"1\">" + std::to_string(scan) + "</off");
    const InfoRun run = RunInfo(folder, folder.Write("cut-index.mzXML", doc));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("indexed mzXML without a readable index offset (truncated?); rebuilding the index"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("1 scans"), std::string::npos) << run.output;
}

// A run id with a byte that is not UTF-8, or a character reference to a lone surrogate, once made every
// JSON output fail; the reader hands on valid text, each fault replaced by U+FFFD.
TEST(InvalidTextTest, RunIdsBecomeValidUtf8) {
    struct Case {
        const char* runId;
        std::string name;
    } cases[] = {
        {"run\xFF"
         "1",
         "run\xEF\xBF\xBD"
         "1"},
        {"run&#xD800;1",
         "run\xEF\xBF\xBD"
         "1"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},  // valid UTF-8 stays as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runId);
        TempFolder folder;
        const std::string path = folder.Write("text.mzML", Replaced(Mzml(Spectrum(0, "</spectrum>")), "<run id=\"r\"",
                                                                    std::string("<run id=\"") + c.runId + "\""));
        const InfoRun run = RunInfo(folder, path, {"--json"});
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const nlohmann::json info = nlohmann::json::parse(run.output);
        EXPECT_EQ(info["samples"][0]["name"], c.name);
    }
}

}  // namespace
}  // namespace reliability
