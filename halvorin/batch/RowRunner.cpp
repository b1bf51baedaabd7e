#include "halvorin/batch/RowRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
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
#include <map>
#include <stdexcept>
#include <thread>

#include "halvorin/batch/Gather.h"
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

// Ctrl-C, SIGTERM and SIGHUP end the batch the same way for as long as it runs rows; each is counted and
// passed on to the rows.
bool OnStop(int) {
    stopRequested.fetch_add(1);
    return true;
}

// Each row's run leaves these; a new run of the row starts without the old ones.

// Each row runs in a process group of its own, so a Ctrl-C at the terminal reaches the batch alone, which
// passes it on once per Ctrl-C (the first asks the rows to stop, a second ends them at once); and a row ends
// with its batch, however the batch ends (a parent-death signal: its interrupt).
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
    const pid_t batch = ::getpid();
    // Everything the child needs is made before the fork: after it, only calls safe in a forked child.
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != batch) ::_exit(127);
        // No dialog can wait for an answer: standard input is empty.
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(err, STDERR_FILENO) < 0)
            ::_exit(127);
        // The batch's held or ignored signals are not the row's.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here, so it holds before the batch signals the group
    return pid;
}

void DrawProgress(size_t finished, size_t total, size_t failed, size_t running) {
    const int width = 30;
    // With 3 of 10 rows finished, 9 marks and 21 spaces are drawn. A total of zero cannot be
    // divided by, so it shows a full bar.
    const int filled = total ? static_cast<int>(finished * width / total) : width;
    std::fprintf(stderr, "\r\033[K[%.*s%*s] %zu/%zu rows", filled, "##############################", width - filled, "",
                 finished, total);
    if (running) std::fprintf(stderr, ", %zu running", running);
    if (failed) std::fprintf(stderr, ", %zu failed", failed);
    std::fflush(stderr);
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
    try {
        const std::optional<RowRecord> record = ReadRowRecord((dir / RowRecordName).string());
        if (!record || record->exitCode != 0 || record->fingerprint != row.fingerprint) return false;
        // The outputs as the run left them: a row whose peaks.csv is gone or emptied is not complete.
        if (!record->outputs || *record->outputs != OutputsFingerprint(dir.string())) return false;
        const std::optional<RecordHead> head = ReadRecordHead((dir / "result.json").string());
        return head && !head->error;
    } catch (const RowFileError&) {
        return false;
    }
}

RunnerCounts RunRows(const Plan& plan, const RunnerOptions& options) {
    RunnerCounts counts;
    std::vector<const PlanRow*> pending;
    for (const PlanRow& row : plan.rows) {
        if (!row.refused.empty()) continue;  // its failure is the plan's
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
    int forwarded = 0;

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
        // The rows are in groups of their own: each interrupt the batch gets, they get.
        for (const int stops = stopRequested; forwarded < stops; ++forwarded)
            for (const auto& [pid, r] : running) ::kill(-pid, SIGINT);
        if (running.empty()) break;
        // Polled, so an interrupt that comes just before the wait is passed on at once all the same.
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid == 0 || (pid < 0 && errno == EINTR)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (pid < 0) throw std::runtime_error(std::string("waiting for the rows failed: ") + std::strerror(errno));
        auto it = running.find(pid);
        if (it == running.end()) continue;
        const PlanRow& row = *it->second.row;
        const double seconds = std::chrono::duration<double>(Clock::now() - it->second.started).count();
        running.erase(it);
        const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        const fs::path dir = fs::path(plan.outDir) / row.label;
        const json record = {{"fingerprint", row.fingerprint},
                             {"exitCode", exitCode},
                             {"seconds", seconds},
                             {"outputs", OutputsFingerprint(dir.string())}};
        util::WriteFileAtomically((dir / RowRecordName).string(), record.dump(2) + "\n");
        ++finished;
        if (exitCode != 0) ++failed;
        if (options.progress) DrawProgress(finished, total, failed, running.size());
    }
    if (options.progress && total) std::fprintf(stderr, "\r\033[K");
    counts.interrupted = stopRequested != 0;
    return counts;
}

}  // namespace halvorin::batch
