/*
 * Starts a program as a child process, waits for it to end and hands back its exit code and what
 * it wrote. RunProgram does the work: RunHalvorin only adds the program's path, and SetPrefs and
 * DemoFile go through RunHalvorin. Output travels through files in a temporary folder that lasts
 * for one call, so results are read into strings before the folder goes. State that must outlive a
 * call, such as settings, lies in the store whose path the caller passes each time.
 */
#include "Program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace cli_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("halvorin-cli-" + std::to_string(random()));
        // create_directory returns false for a folder that already exists, so a name in use leads
        // to another try and the destructor never deletes a folder this object did not create.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ignored);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

ProgramResult RunHalvorin(const std::vector<std::string>& args, const fs::path& store,
                          const std::string& standardOutput) {
    return RunProgram(std::string(PELMORIX_BIN_DIR) + "/halvorin", args, store, {}, standardOutput);
}

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        // Empty PATH entries are skipped, since joining one with the name would give a path
        // relative to the current folder.
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& store,
                         const std::function<void(pid_t)>& whileRunning, const std::string& standardOutput) {
    // Holds the child's output files and serves as its HOME, so each call starts with an empty
    // one. It is removed on return.
    const TempDir io;
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());

    // Only what the program needs, so that nothing of the developer's own settings leaks into a run.
    std::vector<std::string> envStrings{"PELMORIX_STORE=" + store.string(), "LC_ALL=C", "LANG=C",
                                        "HOME=" + io.Path().string(), "XDG_CONFIG_HOME=" + io.Path().string()};
    for (const char* name :
         {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PELMORIX_TEST", "HALVORIN_INDEX_CACHE"})
        if (const char* value = std::getenv(name)) envStrings.push_back(std::string(name) + "=" + value);

    // Builds the null-ended pointer array that posix_spawn expects. The pointers lead into the
    // strings themselves, so argStrings and envStrings must stay alive and unchanged until the
    // spawn.
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> p;
        for (std::string& s : strings) p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<char*> argv = pointers(argStrings);
    std::vector<char*> envp = pointers(envStrings);

    // Files rather than pipes: the parent reads only after the child has ended, and a child
    // filling an unread pipe would block forever.
    const std::string outPath = standardOutput.empty() ? (io / "stdout").string() : standardOutput;
    const std::string errPath = (io / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (standardOutput == ClosedOutput)
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message is made from that and not from
    // errno.
    if (spawned != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    // Called before waitpid, so the process id still belongs to the child even if it has already
    // ended.
    if (whileRunning) whileRunning(pid);

    int status = 0;
    // A signal arriving in this process can interrupt the wait with EINTR, which says nothing
    // about the child, so the wait is repeated.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid failed: " + std::string(std::strerror(errno)));
    ProgramResult result;
    // A child killed by SIGKILL, signal 9, gives 137, as a shell would report it.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (standardOutput.empty()) result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

void SetPrefs(const fs::path& store, const std::vector<std::pair<std::string, std::string>>& values) {
    const TempDir dir;
    std::string script = "new p Pelmorix.MScriptPrefs\n";
    for (const auto& [name, value] : values) script += "put p " + name + " " + value + "\n";
    script += "call p SavePrefs\n";
    WriteFile(dir / "prefs.txt", script);
    const ProgramResult registered = RunHalvorin({"register"}, store);
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    const ProgramResult r = RunHalvorin({"automate", (dir / "prefs.txt").string()}, store);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string expected;
    // One "ok" for each put, plus one for the new line and one for the call line: two settings
    // make four.
    for (size_t i = 0; i < values.size() + 2; ++i) expected += "ok\n";
    ASSERT_EQ(r.out, expected) << "setting the preferences";
}

const fs::path& DemoFile() {
    // Declared before the file so that it exists when the demo is written, and kept until the
    // program exits. If the demo fails, the exception leaves `file` uninitialized and the next
    // call tries again.
    static const TempDir dir;
    static const fs::path file = [] {
        const ProgramResult r = RunHalvorin({"demo", "--quiet", "--out", dir.Path().string()}, dir / "store.ini");
        if (r.exitCode != 0 || !fs::exists(dir / "demo.mzML"))
            throw std::runtime_error("halvorin demo failed (" + std::to_string(r.exitCode) + "): " + r.err);
        return dir / "demo.mzML";
    }();
    return file;
}

fs::path SharedData() {
    const fs::path path(PELMORIX_SHARED_DATA);
    return fs::is_directory(path) ? path : fs::path();
}

}  // namespace cli_test
