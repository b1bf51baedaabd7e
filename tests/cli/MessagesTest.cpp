// What the program tells the user when the component cannot be created, and what a scripted dialog showed.
#include <gtest/gtest.h>

#include "Program.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

// Registers a copy of the library, deletes that copy, then checks that run and prefs both exit
// with 2 and name the missing path.
TEST(Messages, AStoredLibraryThatCannotBeLoadedIsNamedWithTheWayOut) {
    const TempDir dir;
    const fs::path moved = dir / "libpelmorix.so";
    fs::copy_file(fs::path(PELMORIX_BIN_DIR) / "libpelmorix.so", moved);
    ASSERT_EQ(RunHalvorin({"register", moved.string()}, dir / "store.ini").exitCode, 0);
    // The copy has to exist while register runs. Deleting it only afterwards leaves the store
    // pointing to a file that is gone.
    fs::remove(moved);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", DemoFile().string(), "--select", "4:5", "--out", (dir / "out").string()},
          {"prefs", "--ui", "script:/dev/null"}}) {
        const ProgramResult r = RunHalvorin(args, dir / "store.ini");
        EXPECT_EQ(r.exitCode, 2) << args[0];
        const size_t error = r.err.find("error 429");
        ASSERT_NE(error, std::string::npos) << r.err;
        const std::string after = r.err.substr(error);
        EXPECT_NE(after.find('\n'), after.size() - 1) << "a hint follows the error: " << r.err;
        // Searching from the first line break makes the path count only when it stands below the
        // error line, in the hint.
        EXPECT_NE(after.find(moved.string(), after.find('\n')), std::string::npos) << r.err;
        EXPECT_NE(after.find("halvorin register"), std::string::npos) << r.err;
    }
}

// The script types letters into massTol and clicks SaveBtn; the box text must reach standard error
// ahead of the error line, and the exit code must be 2.
TEST(Messages, AScriptedPreferencesDialogPrintsTheBoxesItMet) {
    const TempDir dir;
    WriteFile(dir / "ui.txt", "type massTol letters\nclick SaveBtn\n");
    const ProgramResult r = RunHalvorin({"prefs", "--ui", "script:" + (dir / "ui.txt").string()}, dir / "store.ini");
    EXPECT_EQ(r.exitCode, 2);
    const size_t box = r.err.find("Pelmorix Nilo Error: ");
    const size_t error = r.err.find("error 5");
    ASSERT_NE(box, std::string::npos) << r.err;
    EXPECT_LT(box, error) << r.err;
}

}  // namespace
}  // namespace cli_test
