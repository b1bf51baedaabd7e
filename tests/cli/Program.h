#pragma once
// Runs the built `halvorin` program as a user would: its own store, its own folders, an explicit
// environment and no shell in between.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace cli_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct ProgramResult {
    int exitCode = -1;  // 128 + signal when the program was killed
    std::string out;
    std::string err;
};

// `standardOutput` that starts the program with its standard output closed.
inline constexpr const char* ClosedOutput = "<closed>";

// Runs `halvorin ARGS...` with PELMORIX_STORE=store, the C locale and standard input from /dev/null. Standard
// output goes to `standardOutput` when given (such as /dev/full, or ClosedOutput), and `out` stays empty then.
ProgramResult RunHalvorin(const std::vector<std::string>& args, const std::filesystem::path& store,
                          const std::string& standardOutput = "");
// The same for another program (an absolute path); `whileRunning`, when given, is called with the process id
// once it has started.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& store, const std::function<void(pid_t)>& whileRunning = {},
                         const std::string& standardOutput = "");
// The program's path on the PATH, or empty.
std::string FindOnPath(const std::string& name);

// Sets settings through the component's own settings object: `put p NAME VALUE` for each pair, in order, then
// SavePrefs. Fails the calling test when an answer is not "ok".
void SetPrefs(const std::filesystem::path& store, const std::vector<std::pair<std::string, std::string>>& values);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& text);

// The demo run's data file, written once per test program by `halvorin demo` into a folder of its own.
const std::filesystem::path& DemoFile();

// The shared real data folder, or empty when it is absent.
std::filesystem::path SharedData();

}  // namespace cli_test
