// The table of texts the Windows build converts by the platform's own conversions: this build must read
// each of them as the same number or refuse it with the same error.
#include <gtest/gtest.h>

#include "tests/platform/ConversionTable.h"

namespace {

TEST(ConversionTableTest, EveryTextConvertsAsOnWindows) {
    const platform::RegionalSettings saved = platform::CurrentRegionalSettings();
    const auto rows = conversions::ReadTable(PELMORIX_SOURCE_DIR "/tests/platform/conversions.txt");
    ASSERT_FALSE(rows.empty());
    for (const conversions::Row& row : rows) {
        platform::SetRegionalSettings(*conversions::Profile(row.profile));
        for (const std::string& difference : conversions::Differences(row)) ADD_FAILURE() << difference;
    }
    platform::SetRegionalSettings(saved);
}

}  // namespace
