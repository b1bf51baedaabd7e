// Nothing is lost: the store under kill -9 and concurrent writers, a store that cannot be written, and
// `halvorin run` interrupted at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "halvorin/demo/DemoGenerator.h"
#include "platform/ScriptError.h"
#include "platform/Store.h"
#include "settings/MScriptPrefs.h"
#include "tests/reliability/HostileFiles.h"
#include "tests/reliability/Processes.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

long Number(const std::optional<std::string>& text) {
    return text ? std::stol(*text) : 0;
}

// A writer killed at any moment leaves the values of one generation or of the one before, and the next
// writer finds the store readable and its lock free.
TEST(StoreKillTest, KilledWritersLeaveThePreviousOrTheNewValues) {
    TempFolder folder;
    const std::string store = (folder.Path() / "store.ini").string();
    // Kill moments span the writer's start-up (much longer under the sanitizers) and some writing after it.
    const auto startupStart = std::chrono::steady_clock::now();
    {
        Child writer = Spawn(BinDir() + "/reliability_store_writer", {"loop", store});
        const auto deadline = startupStart + std::chrono::seconds(30);
        while (!platform::UserStore(store).Read("Software/Kill Test", "A")) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writer never wrote";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        KillAndReap(writer);
    }
    const auto startupUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - startupStart);
    std::mt19937 random(20240611);
    std::uniform_int_distribution<long> delayUs(0, startupUs.count() + 25000);
    constexpr int kKills = 400;
    long lastA = 0;
    for (int round = 0; round < kKills; ++round) {
        Child writer = Spawn(BinDir() + "/reliability_store_writer", {"loop", store});
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        KillAndReap(writer);
        SCOPED_TRACE("kill " + std::to_string(round + 1));
        platform::UserStore view(store);
        long a = 0, b = 0, c = 0;
        ASSERT_NO_THROW({
            a = Number(view.Read("Software/Kill Test", "A"));
            b = Number(view.Read("Software/Kill Test", "B"));
            c = Number(view.Read("Software/Kill Test", "C"));
        });
        // Written in the order A, B, C: a generation is complete, or A (and perhaps B) are one ahead.
        EXPECT_TRUE(a - 1 <= c && c <= b && b <= a) << a << " " << b << " " << c;
        EXPECT_GE(a, lastA) << "a value went back";
        lastA = a;
    }
    EXPECT_GT(lastA, kKills / 4) << "writers made too little progress: a lock left behind?";
    RecordProperty("kills", kKills);
}

// Several processes writing at once, some through the component's own settings object, lose no key.
TEST(StoreConcurrencyTest, ConcurrentWritersAndSavePrefsLoseNoKey) {
    TempFolder folder;
    const std::string store = (folder.Path() / "store.ini").string();
    const std::vector<std::string> env = {"PELMORIX_STORE=" + store};
    ASSERT_EQ(WaitFor(Spawn(BinDir() + "/halvorin", {"register"}, env), 30s).value_or(-1), 0);
    constexpr int kWriters = 6, kKeysEach = 30, kSavers = 4;
    std::vector<Child> children;
    for (int w = 0; w < kWriters; ++w)
        children.push_back(Spawn(BinDir() + "/reliability_store_writer",
                                 {"distinct", store, "w" + std::to_string(w), std::to_string(kKeysEach)}));
    std::set<std::string> tolerances;
    for (int s = 0; s < kSavers; ++s) {
        const std::string tolerance = "0." + std::to_string(s + 1);
        tolerances.insert(tolerance);
        children.push_back(Spawn(BinDir() + "/halvorin", {"automate"}, env,
                                 "new p Pelmorix.MScriptPrefs\nput p massTol " + tolerance + "\nput p MinMass 1" +
                                     std::to_string(s) + "\ncall p SavePrefs\nrelease p\n"));
    }
    for (Child child : children) {
        const auto status = WaitFor(child, 60s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    platform::UserStore view(store);
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kKeysEach; ++i)
            EXPECT_TRUE(view.Read("Software/Concurrent", "w" + std::to_string(w) + "-" + std::to_string(i)))
                << "lost w" << w << "-" << i;
    const std::string settings = platform::SettingsKey("Pelmorix Nilo", "Script Settings");
    EXPECT_EQ(view.Values(settings).size(), 6u);
    const auto tolerance = view.Read(settings, "Mass Tolerance");
    ASSERT_TRUE(tolerance);
    EXPECT_TRUE(tolerances.count(*tolerance)) << *tolerance;
}

// A store whose folder is a regular file: saving fails with the file error naming that folder, and the file
// in the folder's place keeps every byte.
TEST(StoreUnwritableTest, SavePrefsFailsClearlyAndLeavesTheOldFileIntact) {
    TempFolder folder;
    const std::string blocker = folder.Write("not-a-folder", "old contents\n");
    const std::string store = blocker + "/store.ini";
    ::setenv("PELMORIX_STORE", store.c_str(), 1);
    {
        auto prefs = pelmorix::MScriptPrefs::Create();
        try {
            prefs->SavePrefs();
            ADD_FAILURE() << "SavePrefs succeeded";
        } catch (const platform::ScriptError& e) {
            EXPECT_EQ(e.Number(), platform::errors::FileAccess);
            EXPECT_NE(e.Description().find(blocker), std::string::npos) << e.Description();
        }
    }
    ::unsetenv("PELMORIX_STORE");
    EXPECT_EQ(ReadFile(blocker), "old contents\n");
}

// `halvorin run` interrupted at random moments of a run on a larger demo file.
class InterruptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder;
        halvorin::demo::DemoOptions options;
        options.durationMinutes = 30;
        options.noisePeaksPerScan = 200;
        demoFile_ = (folder_->Path() / "large.mzML").string();
        halvorin::demo::WriteDemoFile(demoFile_, options);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    std::vector<std::string> RunArgs(const std::string& out) const {
        return {"run", demoFile_, "--select", "2.0:28.0", "--out", out, "--format", "json,png,svg,csv", "--quiet"};
    }
    std::vector<std::string> Env() const { return {"PELMORIX_STORE=" + (folder_->Path() / "store.ini").string()}; }

    static TempFolder* folder_;
    static std::string demoFile_;
};
TempFolder* InterruptTest::folder_ = nullptr;
std::string InterruptTest::demoFile_;

// Every output is absent or whole: parseable JSON whose progress ends with a close, a PNG signature, a
// complete SVG, CSV that ends with its line; nothing half-written is left under another name.
void CheckOutputs(const std::filesystem::path& out) {
    if (!std::filesystem::exists(out)) return;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        const std::string bytes = ReadFile(entry.path());
        SCOPED_TRACE(name);
        if (name == "result.json") {
            nlohmann::json result;
            ASSERT_NO_THROW(result = nlohmann::json::parse(bytes));
            const auto& progress = result.at("progress");
            if (!progress.empty()) {
                EXPECT_EQ(progress.back().at("kind"), "close");
            }
        } else if (name.ends_with(".png")) {
            EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
            EXPECT_NE(bytes.find("IEND"), std::string::npos);
        } else if (name.ends_with(".svg")) {
            EXPECT_NE(bytes.find("</svg>"), std::string::npos);
        } else if (name.ends_with(".csv")) {
            EXPECT_TRUE(!bytes.empty() && bytes.back() == '\n');
        } else {
            ADD_FAILURE() << "unexpected file " << name;
        }
    }
}

// A second in a real build; the sanitizers make everything several times slower.
#ifdef PELMORIX_SANITIZED
constexpr std::chrono::seconds kInterruptBound{5};
#else
constexpr std::chrono::seconds kInterruptBound{1};
#endif

TEST_F(InterruptTest, SigintAtRandomMomentsEndsTheRunCleanly) {
    TempFolder outputs;
    const auto start = std::chrono::steady_clock::now();
    const auto clean =
        WaitFor(Spawn(BinDir() + "/halvorin", RunArgs((outputs.Path() / "clean").string()), Env()), 120s);
    ASSERT_TRUE(clean && WIFEXITED(*clean) && WEXITSTATUS(*clean) == 0);
    const auto runTime =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    CheckOutputs(outputs.Path() / "clean");

    std::mt19937 random(7);
    std::uniform_int_distribution<long> moment(0, runTime.count());
    int interrupted = 0;
    for (int round = 0; round < 12; ++round) {
        const auto out = outputs.Path() / ("run" + std::to_string(round));
        Child run = Spawn(BinDir() + "/halvorin", RunArgs(out.string()), Env());
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(run.pid, SIGINT);
        const auto status = WaitFor(run, kInterruptBound);
        SCOPED_TRACE("round " + std::to_string(round));
        if (!status) {
            KillAndReap(run);
            ADD_FAILURE() << "still running " << kInterruptBound.count() << " s after SIGINT";
            continue;
        }
        // 130 from the run's own handler; outside it (start-up, writing) SIGINT's default action ends the
        // program, which a shell reports as 130 too. A run that had finished already exits 0.
        const bool byHandler = WIFEXITED(*status) && WEXITSTATUS(*status) == 130;
        const bool bySignal = WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT;
        const bool finished = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
        EXPECT_TRUE(byHandler || bySignal || finished) << "wait status " << *status;
        if (byHandler || bySignal) ++interrupted;
        CheckOutputs(out);
    }
    EXPECT_GT(interrupted, 0);
}

}  // namespace
}  // namespace reliability
