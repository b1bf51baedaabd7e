#pragma once
// Child processes for the tests that kill, interrupt or race programs: spawned without a shell, with
// chosen arguments, environment additions and standard input.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace reliability {

struct Child {
    pid_t pid = -1;
};

// Starts `program` with `args` (argv[1...]), the parent's environment plus `env` ("NAME=value"), standard
// output and error to /dev/null unless `outputFile` names a file, and standard input from `input`.
Child Spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            const std::string& input = "", const std::string& outputFile = "");

// The raw wait status, waiting at most `limit` (nullopt when the child is still running then). `usage`, when
// given, receives the child's resource use (its peak memory, its time).
std::optional<int> WaitFor(Child child, std::chrono::milliseconds limit, struct rusage* usage = nullptr);
// Kills it with SIGKILL and reaps it.
void KillAndReap(Child child);

std::string BinDir();

}  // namespace reliability
