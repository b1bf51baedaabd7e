// Inputs the fuzzers found, each a reader fault now mended.
#include <gtest/gtest.h>

#include <string>

#include "halvorin/data/DataFile.h"
#include "tests/reliability/HostileFiles.h"

namespace reliability {
namespace {

// An MS level far beyond any integer (or NaN) was converted to int before it was checked.
class AbsurdMsLevelTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AbsurdMsLevelTest, IsReportedAsABadMsLevelInEitherFormat) {
    TempFolder folder;
    const std::string level = GetParam();
    const std::string mzxml = folder.Write("level.mzXML", Replaced(Mzxml("0", "compressionType=\"none\"", ""),
                                                                   "msLevel=\"1\"", "msLevel=\"" + level + "\""));
    const std::string mzml =
        folder.Write("level.mzML", Replaced(Mzml(MzmlSpectrum(0, 1.0, "0", "")), "name=\"ms level\" value=\"1\"",
                                            "name=\"ms level\" value=\"" + level + "\""));
    for (const std::string& path : {mzxml, mzml}) {
        SCOPED_TRACE(path);
        halvorin::data::ClearCache();
        try {
            ReadEverything(path);
            ADD_FAILURE() << "an MS level of " << level << " was accepted";
        } catch (const halvorin::data::DataError& e) {
            EXPECT_NE(std::string(e.what()).find(level), std::string::npos) << e.what();
        }
    }
    halvorin::data::ClearCache();
}

INSTANTIATE_TEST_SUITE_P(Levels, AbsurdMsLevelTest,
                         ::testing::Values("5555555555555555555555555555551", "nan", "1e300", "-inf"));

}  // namespace
}  // namespace reliability
