// A run's guards: what it refuses before it starts, the output folder's lock, the bounds on what it inflates
// and writes, and what it leaves in the temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "Program.h"
#include "RunChecks.h"
#include "halvorin/run/OutputFolderSystem.h"
#include "halvorin/run/RunOutputs.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `halvorin ARGS…` with more variables in its environment.
ProgramResult RunWith(const std::vector<std::string>& variables, const std::vector<std::string>& args,
                      const fs::path& store, const std::function<void(pid_t)>& whileRunning = {}) {
    std::vector<std::string> all = variables;
    all.push_back(std::string(PELMORIX_BIN_DIR) + "/halvorin");
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", all, store, whileRunning);
}

class RunGuard : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RunHalvorin({"register"}, Store()).exitCode, 0); }
    fs::path Store() const { return dir_ / "store.ini"; }
    std::vector<std::string> Run(const fs::path& out, const std::string& select = "4:5") const {
        return {"run", DemoFile().string(), "--select", select, "--out", out.string(), "--quiet"};
    }
    TempDir dir_;
};

// An engine setting that cannot be used is refused before anything runs, in the engine's own words.
TEST_F(RunGuard, AnUnusableXicThreadsSettingIsRefusedBeforeTheRun) {
    for (const char* value : {"0", "-1", "abc", "100000"}) {
        SCOPED_TRACE(value);
        const fs::path out = dir_ / "out";
        const ProgramResult r = RunWith({std::string("HALVORIN_XIC_THREADS=") + value}, Run(out), Store());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, std::string("halvorin run: HALVORIN_XIC_THREADS must be a whole number from 1 to 256, not '") +
                             value + "'\n");
        EXPECT_FALSE(fs::exists(out));
        WriteFile(dir_ / "runs.tsv", "file\tstart\tend\n" + DemoFile().string() + "\t4\t5\n");
        const ProgramResult batch =
            RunWith({std::string("HALVORIN_XIC_THREADS=") + value},
                    {"batch", (dir_ / "runs.tsv").string(), "--out", (dir_ / "batch").string()}, Store());
        EXPECT_EQ(batch.exitCode, 1);
        EXPECT_NE(batch.err.find("HALVORIN_XIC_THREADS must be a whole number"), std::string::npos) << batch.err;
        EXPECT_FALSE(fs::exists(dir_ / "batch"));
    }
}

// The lock of an output folder is a file only those who may write the folder can open; a run that finds it
// held says by whom, and Ctrl-C ends its wait with nothing written.
TEST_F(RunGuard, TheFolderLockNamesItsHolderAndCtrlCEndsTheWait) {
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    fs::permissions(out, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    std::optional<halvorin::run::system::FolderLock> held;
    held.emplace(out.string(), halvorin::run::system::LockWait{}, "the test");
    const fs::path lockFile = out / ".halvorin.lock";
    struct stat info {};
    ASSERT_EQ(::stat(lockFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the folder's readers cannot open it";
    if (::geteuid() == 0) {
        // Another user who may read the folder cannot open the lock, so cannot hold it.
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            ::_exit(::open(lockFile.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    // The run waits: its descriptors include the lock file.
    auto waiting = [&](pid_t pid) {
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
            std::error_code error;
            if (fs::read_symlink(entry.path(), error) == lockFile) return true;
        }
        return false;
    };
    auto started = std::chrono::steady_clock::now();
    const ProgramResult r = RunProgram(std::string(PELMORIX_BIN_DIR) + "/halvorin", Run(out), Store(), [&](pid_t pid) {
        for (int i = 0; i < 6000 && !waiting(pid); ++i) std::this_thread::sleep_for(10ms);
        started = std::chrono::steady_clock::now();
        ::kill(pid, SIGINT);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "Ctrl-C ended the wait";
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("waiting for the output folder " + out.string() + ", in use by the test, process " +
                         std::to_string(::getpid()) + " of user "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("(Ctrl-C stops waiting)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out / "result.json"));

    // Without a listener to tell (the viewer's export), a folder in use is refused at once.
    halvorin::run::RunOptions options;
    options.outDir = out.string();
    started = std::chrono::steady_clock::now();
    try {
        halvorin::run::WriteRunOutputs(halvorin::run::RunResult{}, options, false);
        ADD_FAILURE() << "wrote into a folder in use";
    } catch (const halvorin::run::system::FolderBusy& e) {
        EXPECT_NE(std::string(e.what()).find("is in use by the test"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    held.reset();
    EXPECT_FALSE(fs::exists(lockFile)) << "the lock file goes with the lock";
}

// A gzip file that inflates beyond the user's memory cap is refused at the cap.
TEST_F(RunGuard, AGzipBombStopsAtTheUsersMemoryLimit) {
    // An mzML file's start, so the content check passes, then 64 MB of blanks.
    std::string zeros = "<?xml version=\"1.0\"?>\n<mzML xmlns=\"http://psi.hupo.org/ms/mzml\">\n";
    zeros.resize(64 << 20, ' ');
    std::vector<uint8_t> packed(compressBound(zeros.size()) + 32);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);
    WriteFile(dir_ / "bomb.mzML.gz", std::string(packed.begin(), packed.end()));
    const ProgramResult r = RunWith({"HALVORIN_MEMORY_LIMIT=8"}, {"info", (dir_ / "bomb.mzML.gz").string()}, Store());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("(HALVORIN_MEMORY_LIMIT=8 MB)"), std::string::npos) << r.err;
}

// Outputs larger than the limit are refused before anything is written, saying what they would take.
TEST_F(RunGuard, OutputsBeyondTheLimitAreRefusedBeforeWriting) {
    const fs::path out = dir_ / "out";
    ASSERT_EQ(RunHalvorin(Run(out, "1:9"), Store()).exitCode, 0);
    const std::string record = ReadFile(out / "result.json");
    const ProgramResult r = RunWith({"HALVORIN_OUTPUT_LIMIT=1"}, Run(out, "1:9"), Store());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("the outputs would take about "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("more than HALVORIN_OUTPUT_LIMIT allows (1 MB"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(out / "result.json"), record) << "the previous outputs stay";

    const ProgramResult bad = RunWith({"HALVORIN_OUTPUT_LIMIT=lots"}, Run(dir_ / "other"), Store());
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("HALVORIN_OUTPUT_LIMIT must be a whole number of megabytes"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(dir_ / "other"));
}

// `run --set` works on a private copy of the store named for its process and locked while in use; a killed
// run's copy goes with the next run. A copy whose process id this process cannot see but whose lock is held
// (a run in another process namespace sharing the folder, as in a container or a test cluster) stays, as do a
// live process's copy, a fresh copy without a lock and anything else.
TEST_F(RunGuard, StaleStoreCopiesAreRemovedByTheNextRun) {
    const fs::path temporary = dir_ / "tmp";
    fs::create_directories(temporary);
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string prefix = "halvorin-store-" + std::to_string(gone);
    const std::string killed = prefix + "-aaaaaa", elsewhere = prefix + "-bbbbbb", fresh = prefix + "-cccccc",
                      old = prefix + "-dddddd";
    const std::string live = "halvorin-store-" + std::to_string(::getpid()) + "-abcdef";
    for (const std::string& name : {killed, elsewhere, fresh, old, live, std::string("halvorin-store-abcdef")}) {
        fs::create_directories(temporary / name);
        WriteFile(temporary / name / "store.ini", "[x]\n");
    }
    WriteFile(temporary / killed / ".owner.lock", "");
    WriteFile(temporary / elsewhere / ".owner.lock", "");
    const int held = ::open((temporary / elsewhere / ".owner.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    fs::last_write_time(temporary / old, fs::file_time_type::clock::now() - std::chrono::hours(2));

    const ProgramResult r = RunWith({"TMPDIR=" + temporary.string()},
                                    {"run", DemoFile().string(), "--select", "4:5", "--out", (dir_ / "out").string(),
                                     "--quiet", "--set", "massTol=0.4"},
                                    Store());
    ::close(held);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(temporary / killed));
    EXPECT_FALSE(fs::exists(temporary / old));
    for (const std::string& name : {elsewhere, fresh, live, std::string("halvorin-store-abcdef")})
        EXPECT_TRUE(fs::exists(temporary / name)) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(temporary), fs::directory_iterator()), 4)
        << "the run's own copy is gone too";
}

}  // namespace
}  // namespace cli_test
