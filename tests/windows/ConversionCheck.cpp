// The table of texts of tests/platform/conversions.txt converted by this build's runtime, which uses the
// platform's own conversions: the Linux tests check the same table.
// Usage: ConversionCheck.exe TABLE locale PROFILE   the rows of PROFILE under the user's locale as it is
//        ConversionCheck.exe TABLE set              every row with its profile set as the regional settings
// Prints "N passed, N failed".
#include <cstdio>
#include <string>

#include "tests/platform/ConversionTable.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[2] : "";
    if (argc < 3 || (mode == "locale" && argc != 4) || (mode != "locale" && mode != "set")) {
        std::fprintf(stderr, "usage: ConversionCheck TABLE locale PROFILE | TABLE set\n");
        return 2;
    }
    int passed = 0, failed = 0;
    try {
        for (const conversions::Row& row : conversions::ReadTable(argv[1])) {
            if (mode == "locale" && row.profile != argv[3]) continue;
            if (mode == "set") platform::SetRegionalSettings(*conversions::Profile(row.profile));
            auto differences = conversions::Differences(row);
            for (const std::string& difference : differences) std::printf("FAIL %s\n", difference.c_str());
            differences.empty() ? ++passed : ++failed;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ConversionCheck: %s\n", e.what());
        return 2;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
