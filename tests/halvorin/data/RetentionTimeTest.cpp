// A scan's time must be a finite number: an infinite one sorted first or last and was written as null.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TestFiles.h"

namespace halvorin::data {
namespace {

namespace fs = std::filesystem;

// Writes one-scan mzML and mzXML documents to a temporary folder and opens them through
// OpenDataFile, expecting an error for a bad time and the time in seconds for a good one. The scan
// holds no peaks, so within a format the time is all that varies. The value goes in unescaped: a
// bare number for mzML, a whole duration such as PT90S for mzXML.
std::string MzmlWithTime(const std::string& value) {
    return "<?xml version=\"1.0\"?>\n<mzML><run id=\"r\"><spectrumList count=\"1\"><spectrum index=\"0\" id=\"s0\" "
           "defaultArrayLength=\"0\"><cvParam accession=\"MS:1000511\" name=\"ms level\" value=\"1\"/><scanList><scan>"
           "<cvParam accession=\"MS:1000016\" name=\"scan start time\" value=\"" +
           value +
           "\" unitAccession=\"UO:0000010\"/></scan></scanList><binaryDataArrayList count=\"0\"/></spectrum>"
           "</spectrumList></run></mzML>\n";
}

std::string MzxmlWithTime(const std::string& value) {
    return "<?xml version=\"1.0\"?>\n<mzXML><msRun scanCount=\"1\"><scan num=\"1\" msLevel=\"1\" peaksCount=\"0\" "
           "retentionTime=\"" +
           value +
           "\"><peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\"></peaks></scan></msRun>"
           "</mzXML>\n";
}

TEST(RetentionTime, AnInfiniteOrUndefinedTimeIsRefusedInEitherFormat) {
    // The process id keeps test processes running side by side out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("halvorin-rt-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Case {
        std::string name, text, says;
    } cases[] = {
        {"a.mzML", MzmlWithTime("-inf"), "has value '-inf', not a finite time"},
        {"b.mzML", MzmlWithTime("inf"), "has value 'inf', not a finite time"},
        {"c.mzML", MzmlWithTime("nan"), "has value 'nan', not a finite time"},
        {"d.mzXML", MzxmlWithTime("-PTinfS"), "retentionTime '-PTinfS' is not a finite duration"},
        {"e.mzXML", MzxmlWithTime("PTnanS"), "retentionTime 'PTnanS' is not a finite duration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the next line opens the file.
        std::ofstream(dir / c.name) << c.text;
        EXPECT_DATA_ERROR(OpenDataFile((dir / c.name).string()), c.says.c_str());
    }
    // The same files with a time in range open.
    std::ofstream(dir / "f.mzML") << MzmlWithTime("1.5");
    std::ofstream(dir / "g.mzXML") << MzxmlWithTime("PT90S");
    // The unit in the document is UO:0000010, the second, so 1.5 comes back unscaled; read as
    // minutes it would be 90.
    EXPECT_EQ(OpenDataFile((dir / "f.mzML").string())->Samples().at(0).scans.at(0).rtSeconds, 1.5);
    EXPECT_EQ(OpenDataFile((dir / "g.mzXML").string())->Samples().at(0).scans.at(0).rtSeconds, 90);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace halvorin::data
