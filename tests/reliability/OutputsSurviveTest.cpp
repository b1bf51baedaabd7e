// A run's outputs appear together or not at all: under interrupts, a second run writing into the same
// folder, a disk that fills up, and the leftovers of runs that were killed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "halvorin/demo/DemoGenerator.h"
#include "tests/reliability/HostileFiles.h"
#include "tests/reliability/Processes.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class OutputsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder;
        halvorin::demo::DemoOptions options;
        options.durationMinutes = 30;
        options.noisePeaksPerScan = 200;
        largeFile_ = (folder_->Path() / "large.mzML").string();
        halvorin::demo::WriteDemoFile(largeFile_, options);
        options = {};
        options.cycleSeconds = 6;
        smallFile_ = (folder_->Path() / "small.mzML").string();
        halvorin::demo::WriteDemoFile(smallFile_, options);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override { store_ = (work_.Path() / "store.ini").string(); }

    std::vector<std::string> Env() const { return {"PELMORIX_STORE=" + store_}; }
    Child Start(const std::string& file, const std::string& select, const fs::path& out,
                const std::string& formats = "json,csv,png,svg") const {
        return Spawn(BinDir() + "/halvorin",
                     {"run", file, "--select", select, "--out", out.string(), "--format", formats, "--quiet"}, Env());
    }
    int Run(const std::string& file, const std::string& select, const fs::path& out,
            const std::string& formats = "json,csv,png,svg") const {
        const auto status = WaitFor(Start(file, select, out, formats), 300s);
        return status ? ExitCode(*status) : -1;
    }
    // Outputs of an earlier run, which a new run must replace or remove, never leave beside its own.
    static void PlantEarlierOutputs(const fs::path& out) {
        fs::create_directories(out);
        for (const char* name : {"result.json", "traces.csv", "workspace.png", "workspace.svg"})
            std::ofstream(out / name) << "earlier run";
    }
    // The folder holds exactly what the record says it wrote, no earlier output and nothing else.
    static void CheckRecordMatchesFolder(const fs::path& out, const json& record) {
        std::vector<std::string> expected{"result.json"};
        for (const auto& name : record["outputs"]["written"]) expected.push_back(name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(out), expected);
        for (const auto& name : expected) EXPECT_NE(Read(out / name), "earlier run") << name;
    }

    static TempFolder* folder_;
    static std::string largeFile_, smallFile_;
    TempFolder work_;
    std::string store_;
};
TempFolder* OutputsTest::folder_ = nullptr;
std::string OutputsTest::largeFile_, OutputsTest::smallFile_;

// An interrupt (Ctrl-C, a hang-up, a polite kill) once the writing has begun: the run ends with 130 and
// publishes nothing, so the folder keeps the earlier outputs as they were; or it came after the outputs were
// in, and then the run exits 0 with a record that agrees.
TEST_F(OutputsTest, AnInterruptWhileWritingPublishesNothingAndKeepsTheEarlierOutputs) {
    int interruptedWhileWriting = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path out = work_.Path() / ("out-" + std::to_string(signal));
        PlantEarlierOutputs(out);
        const std::vector<std::string> earlier = Names(out);
        Child run = Start(largeFile_, "2:28", out);
        // The staging folder appears when the writing begins.
        auto writing = [&] {
            for (const auto& entry : fs::directory_iterator(out))
                if (entry.path().filename().string().starts_with(".halvorin-staging-")) return true;
            return false;
        };
        std::optional<int> status;
        while (!(status = WaitFor(run, 1ms)) && !writing()) {
        }
        if (!status) {
            ::kill(run.pid, signal);
            status = WaitFor(run, 120s);
        }
        ASSERT_TRUE(status) << "still running 120 s after the signal";
        const int code = ExitCode(*status);
        ASSERT_TRUE(code == 130 || code == 0) << "exit " << code;
        if (code == 130) {
            ++interruptedWhileWriting;
            EXPECT_EQ(Names(out), earlier);
            for (const auto& name : earlier) EXPECT_EQ(Read(out / name), "earlier run") << name;
        } else {
            const json record = json::parse(Read(out / "result.json"));
            EXPECT_FALSE(record["outputs"]["interrupted"].get<bool>());
            CheckRecordMatchesFolder(out, record);
        }
    }
    EXPECT_GT(interruptedWhileWriting, 0);
}

// An interrupt that comes once the outputs are in changes nothing: the run exits as its record says (or, past
// its handler, by the signal), never 130 beside a record that says it was not interrupted.
TEST_F(OutputsTest, AnInterruptAfterTheOutputsAreInChangesNothing) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path out = work_.Path() / ("after-" + std::to_string(round));
        fs::create_directories(out);
        // The record is moved in last: the moment it lands, the outputs are in.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_MOVED_TO), 0);
        Child run = Start(largeFile_, "2:28", out);
        bool landed = false;
        for (int waited = 0; !landed && waited < 120000; waited += 100) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            alignas(inotify_event) char events[4096];
            const ssize_t n = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                landed = landed || (event->len && std::string(event->name) == "result.json");
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::close(watch);
        ASSERT_TRUE(landed);
        ::kill(run.pid, SIGINT);
        const std::optional<int> status = WaitFor(run, 120s);
        ASSERT_TRUE(status) << "still running 120 s after the signal";
        if (WIFSIGNALED(*status)) continue;  // past the run's handler: the outputs are whole all the same
        EXPECT_EQ(ExitCode(*status), 0);
        const json record = json::parse(Read(out / "result.json"));
        EXPECT_FALSE(record["outputs"]["interrupted"].get<bool>());
        CheckRecordMatchesFolder(out, record);
    }
}

// Two runs into one folder at once: the folder ends with one run's whole set, the pictures and the table
// those of the run whose record is there.
TEST_F(OutputsTest, TwoRunsIntoOneFolderLeaveOneRunsOutputs) {
    const fs::path alone[] = {work_.Path() / "alone-a", work_.Path() / "alone-b"};
    const char* selections[] = {"4:5", "6:7.5"};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(Run(smallFile_, selections[i], alone[i]), 0);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path out = work_.Path() / ("shared-" + std::to_string(round));
        Child a = Start(smallFile_, selections[0], out), b = Start(smallFile_, selections[1], out);
        const auto statusA = WaitFor(a, 300s), statusB = WaitFor(b, 300s);
        ASSERT_TRUE(statusA && statusB);
        EXPECT_EQ(ExitCode(*statusA), 0);
        EXPECT_EQ(ExitCode(*statusB), 0);
        const json record = json::parse(Read(out / "result.json"));
        const int winner = record["selections"][0][0] == 4.0 ? 0 : 1;
        EXPECT_EQ(Names(out), Names(alone[winner]));
        for (const char* name : {"traces.csv", "workspace.png", "workspace.svg"})
            EXPECT_EQ(Read(out / name), Read(alone[winner] / name)) << name << " is not from the same run";
    }
}

// A disk that fills up part way (here a file size limit the run cannot pass): the formats that fit are
// written, the record names the one that was not and why, no earlier output stays, and the run fails.
TEST_F(OutputsTest, AFormatThatCannotBeWrittenStopsNoOtherAndIsRecorded) {
    const fs::path out = work_.Path() / "out";
    PlantEarlierOutputs(out);
    Run(smallFile_, "4:5", work_.Path() / "sizes");
    const auto size = [&](const std::string& name) { return fs::file_size(work_.Path() / "sizes" / name); };
    // The largest of the other outputs is the one that will not fit; the record must.
    std::vector<std::string> others{"traces.csv", "peaks.csv", "workspace.png", "workspace.svg"};
    std::sort(others.begin(), others.end(), [&](const auto& a, const auto& b) { return size(a) < size(b); });
    const std::string tooLarge = others.back();
    const auto fitting = std::max(size("result.json"), size(others[others.size() - 2]));
    ASSERT_LT(fitting, size(tooLarge)) << "the record must be smaller than the largest picture or table";
    const std::string limit = std::to_string((fitting + size(tooLarge)) / 2);
    // SIGXFSZ ignored, so that a write beyond the limit fails as it would on a full disk.
    const auto status =
        WaitFor(Spawn("/bin/sh",
                      {"-c", "trap '' XFSZ; exec prlimit --fsize=" + limit + " \"$@\"", "sh", BinDir() + "/halvorin",
                       "run", smallFile_, "--select", "4:5", "--out", out.string(), "--quiet"},
                      Env()),
                300s);
    ASSERT_TRUE(status);
    EXPECT_EQ(ExitCode(*status), 1);
    const json record = json::parse(Read(out / "result.json"));
    EXPECT_FALSE(record["outputs"]["interrupted"].get<bool>());
    ASSERT_EQ(record["outputs"]["notWritten"].size(), 1u);
    EXPECT_EQ(record["outputs"]["notWritten"][0]["file"], tooLarge);
    EXPECT_NE(record["outputs"]["notWritten"][0]["reason"].get<std::string>().find("File too large"),
              std::string::npos);
    others.pop_back();
    std::sort(others.begin(), others.end());
    auto written = record["outputs"]["written"].get<std::vector<std::string>>();
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, others);
    CheckRecordMatchesFolder(out, record);
}

// What killed runs leave (their staging folders, temporary files) goes with the next run, but only what is
// of this program's exact naming and owned by no live process.
TEST_F(OutputsTest, LeftoversOfDeadRunsAreRemovedAndNothingElse) {
    const fs::path out = work_.Path() / "out";
    fs::create_directories(out);
    const Child gone = Spawn("/bin/true", {});
    ASSERT_TRUE(WaitFor(gone, 60s));
    const std::string dead = std::to_string(gone.pid), live = std::to_string(::getpid());
    const std::vector<std::string> stale{"result.json.tmp-" + dead + "-0", "workspace.svg.tmp-" + dead + "-12",
                                         ".halvorin-staging-" + dead + "-3"};
    const std::vector<std::string> kept{"result.json.tmp-important",        "result.json.tmp-" + dead + "-x",
                                        "result.json.tmp-" + live + "-0",   "notes.txt.tmp-" + dead + "-0",
                                        ".halvorin-staging-" + live + "-1", "demo.mzML"};
    for (const auto& name : stale) std::ofstream(out / name) << "stale";
    fs::remove(out / stale[2]);
    fs::create_directories(out / stale[2]);
    std::ofstream(out / stale[2] / "workspace.png.tmp-1-0") << "half";
    for (const auto& name : kept) std::ofstream(out / name) << "a user's";
    ASSERT_EQ(Run(smallFile_, "4:5", out), 0);
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(out / name)) << name;
    for (const auto& name : kept) EXPECT_EQ(Read(out / name), "a user's") << name;
}

}  // namespace
}  // namespace reliability
