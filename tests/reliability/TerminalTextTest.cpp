// Control characters in a data file's texts and in file names (ESC, BEL, CR: a window title set, the screen
// cleared) reach the terminal escaped, in descriptions, notes and errors alike.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/reliability/HostileFiles.h"
#include "tests/reliability/Processes.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;

constexpr const char* kControls = "\x1b]0;owned\x07\x1b[2J\rX";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What `halvorin ARGS` wrote to standard output and error.
std::string Terminal(const TempFolder& dir, const std::vector<std::string>& args) {
    const std::string output = (dir.Path() / "terminal.txt").string();
    const std::optional<int> status = WaitFor(
        Spawn(BinDir() + "/halvorin", args, {"PELMORIX_STORE=" + (dir.Path() / "store.ini").string()}, "", output),
        60s);
    EXPECT_TRUE(status.has_value()) << "halvorin did not end";
    return ReadAll(output);
}

void ExpectNoControls(const std::string& shown, const std::string& what) {
    for (char c : shown)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) {
            ADD_FAILURE() << what << ": a raw control character " << static_cast<int>(c) << " in:\n" << shown;
            return;
        }
    EXPECT_NE(shown.find("\\x1b]0;owned\\x07\\x1b[2J\\x0dX"), std::string::npos) << what << ":\n" << shown;
}

TEST(TerminalText, ControlCharactersFromFilesAndNamesAreShownEscaped) {
    const TempFolder dir;
    const std::string spectrum =
        MzmlSpectrum(0, 1.0, "1",
                     MzmlArray({"MS:1000523", "MS:1000576", "MS:1000514"}, Base64(DoublesLe({100.0}))) +
                         MzmlArray({"MS:1000523", "MS:1000576", "MS:1000515"}, Base64(DoublesLe({5.0}))));
    const std::string file = dir.Write(std::string("run") + kControls + ".mzML",
                                       Replaced(Mzml(spectrum, "", std::string("sample") + kControls), "<run id=\"r\"",
                                                std::string("<run id=\"r") + kControls + "\""));
    ExpectNoControls(Terminal(dir, {"info", file}), "info");
    // A file that cannot be read is named in the error.
    const std::string missing = (dir.Path() / (std::string("none") + kControls + ".mzML")).string();
    ExpectNoControls(Terminal(dir, {"info", missing}), "an error naming the file");
}

}  // namespace
}  // namespace reliability
