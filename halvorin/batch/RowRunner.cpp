#include "halvorin/batch/RowRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "halvorin/run/OutputFolder.h"
#include "halvorin/run/ScopedSignals.h"
#include "halvorin/util/AtomicFile.h"
#include "halvorin/util/Cores.h"

extern char** environ;

namespace halvorin::batch {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::atomic<int> stopRequested{0};

// Ctrl-C, SIGTERM and SIGHUP end the batch the same way for as long as it runs rows, however often they come.
bool OnStop(int) {
    stopRequested = 1;
    return true;
}

// Each row's run leaves these; a new run of the row starts without the old ones.

pid_t Spawn(const std::string& program, const PlanRow& row, const fs::path& dir, unsigned threads) {
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), row.args.begin(), row.args.end());
    std::vector<std::string> envStrings;
    bool threadsSet = false;
    for (char** e = environ; *e; ++e) {
        envStrings.emplace_back(*e);
        threadsSet = threadsSet || envStrings.back().starts_with("HALVORIN_XIC_THREADS=");
    }
    if (!threadsSet) envStrings.push_back("HALVORIN_XIC_THREADS=" + std::to_string(threads));
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> p;
        for (std::string& s : strings) p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<char*> argv = pointers(argStrings);
    std::vector<char*> envp = pointers(envStrings);
    const std::string errors = (dir / RowErrorsName).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // No dialog can wait for an answer: standard input is empty.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    return pid;
}

void DrawProgress(size_t finished, size_t total, size_t failed, size_t running) {
    const int width = 30;
    const int filled = total ? static_cast<int>(finished * width / total) : width;
    std::fprintf(stderr, "\r\033[K[%.*s%*s] %zu/%zu rows", filled, "##############################", width - filled, "",
                 finished, total);
    if (running) std::fprintf(stderr, ", %zu running", running);
    if (failed) std::fprintf(stderr, ", %zu failed", failed);
    std::fflush(stderr);
}

std::optional<json> ReadRecord(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    json doc = json::parse(in, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

}  // namespace

unsigned ThreadsPerRow(unsigned jobs) {
    const unsigned cores = util::UsableCores();
    return std::max(1u, cores / std::max(1u, jobs));
}

unsigned DefaultJobs() {
    const unsigned cores = util::UsableCores();
    return std::max(1u, cores / 4);
}

bool RowIsComplete(const Plan& plan, const PlanRow& row) {
    const fs::path dir = fs::path(plan.outDir) / row.label;
    const std::optional<json> record = ReadRecord(dir / RowRecordName);
    if (!record || record->value("exitCode", -1) != 0) return false;
    if (!record->contains("fingerprint") || (*record)["fingerprint"] != Fingerprint(row.file, row.args)) return false;
    const std::optional<json> result = ReadRecord(dir / "result.json");
    return result && (*result)["error"].is_null();
}

RunnerCounts RunRows(const Plan& plan, const RunnerOptions& options) {
    RunnerCounts counts;
    std::vector<const PlanRow*> pending;
    for (const PlanRow& row : plan.rows) {
        if (!options.force && RowIsComplete(plan, row))
            ++counts.skipped;
        else
            pending.push_back(&row);
    }
    const unsigned jobs = std::max(1u, options.jobs);
    const unsigned threads = ThreadsPerRow(jobs);
    const size_t total = pending.size();
    struct Running {
        const PlanRow* row;
        Clock::time_point started;
    };
    std::map<pid_t, Running> running;
    size_t next = 0, finished = 0, failed = 0;
    bool forwarded = false;

    stopRequested = 0;
    const run::ScopedSignals signals(OnStop);
    if (options.progress && total) DrawProgress(0, total, 0, 0);
    while (next < pending.size() || !running.empty()) {
        while (!stopRequested && running.size() < jobs && next < pending.size()) {
            const PlanRow& row = *pending[next++];
            const fs::path dir = fs::path(plan.outDir) / row.label;
            fs::create_directories(dir);
            for (const std::string& name : run::RunOutputNames()) fs::remove(dir / name);
            for (const char* name : {RowRecordName, RowErrorsName}) fs::remove(dir / name);
            const pid_t pid = Spawn(options.program, row, dir, threads);
            running.emplace(pid, Running{&row, Clock::now()});
            ++counts.ran;
            if (options.progress) DrawProgress(finished, total, failed, running.size());
        }
        if (stopRequested && !forwarded) {
            // Interrupted from outside the terminal's process group, the rows would not know: tell them.
            for (const auto& [pid, r] : running) ::kill(pid, SIGINT);
            forwarded = true;
        }
        if (running.empty()) break;
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("waiting for the rows failed: ") + std::strerror(errno));
        }
        auto it = running.find(pid);
        if (it == running.end()) continue;
        const PlanRow& row = *it->second.row;
        const double seconds = std::chrono::duration<double>(Clock::now() - it->second.started).count();
        running.erase(it);
        const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        const json record = {{"fingerprint", row.fingerprint}, {"exitCode", exitCode}, {"seconds", seconds}};
        util::WriteFileAtomically((fs::path(plan.outDir) / row.label / RowRecordName).string(), record.dump(2) + "\n");
        ++finished;
        if (exitCode != 0) ++failed;
        if (options.progress) DrawProgress(finished, total, failed, running.size());
    }
    if (options.progress && total) std::fprintf(stderr, "\r\033[K");
    counts.interrupted = stopRequested != 0;
    return counts;
}

}  // namespace halvorin::batch
