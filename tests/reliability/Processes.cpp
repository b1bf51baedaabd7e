/*
 * Starts child programs with posix_spawn, polls for their end under a time limit and kills those
 * that overrun. Spawn hands back only a pid, so the child has to be collected afterwards, either
 * by WaitFor returning a status or by KillAndReap. When WaitFor returns nullopt the child is still
 * running and still the caller's to reap.
 */
#include "tests/reliability/Processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace reliability {

std::string BinDir() {
    return PELMORIX_BIN_DIR;
}

Child Spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& input, const std::string& outputFile) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    // A name given in `env` replaces the inherited one. For "A=1" the entries starting with "A="
    // go first; keeping the '=' in the prefix spares a variable named "AB".
    for (const auto& e : env) {
        const std::string name = e.substr(0, e.find('=') + 1);
        std::erase_if(environment, [&](const std::string& x) { return x.rfind(name, 0) == 0; });
        environment.push_back(e);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken only once `environment` is complete: a later push_back could move the strings and
    // leave these pointers dangling.
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps the write end out of the child, which would otherwise never see the end
    // of its input. The dup2 copy on descriptor 0 does not inherit the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    const std::string out = outputFile.empty() ? "/dev/null" : outputFile;
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open, so that standard error shares the file and its offset with standard
    // output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    if (rc != 0) {
        ::close(pipeFds[1]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    // Small inputs fit the pipe; the child reads them at its pace.
    if (!input.empty() && ::write(pipeFds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("cannot write the input of " + program);
    ::close(pipeFds[1]);
    return {pid};
}

std::optional<int> WaitFor(Child child, std::chrono::milliseconds limit, struct rusage* usage) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::wait4(child.pid, &status, WNOHANG, usage);
        // With WNOHANG, wait4 gives 0 while the child runs. The status is polled before the
        // deadline, so even a limit of 0 gets one look.
        if (r == child.pid) return status;
        if (r < 0) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void KillAndReap(Child child) {
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
}

}  // namespace reliability
