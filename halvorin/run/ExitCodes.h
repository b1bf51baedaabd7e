#pragma once
// The program's exit codes, and the one translation from a caught failure to the code a command ends with and
// the line standard error says of it. Every command's failures go through it.
#include <exception>
#include <initializer_list>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace halvorin::run {

namespace exit_code {
constexpr int Ok = 0;
constexpr int Usage = 1;      // bad usage, an unreadable file, an output not written, no memory for the run
constexpr int Component = 2;  // the component raised an error to the host
constexpr int Interrupted = 130;
}  // namespace exit_code

// Who raised a failure. The host's own work (the options, reading the files it was given, registering a
// library, writing the outputs) fails as bad usage; a call into the component (creating it, its methods, its
// settings object's checks) fails with the component's error.
enum class Raiser { Host, Component };

struct Failure {
    int exitCode = exit_code::Usage;
    std::string message;  // one line, without its line end
};

// `who` opens the messages the program writes in its own voice ("halvorin run"); the component's errors are
// written as `error NUMBER: DESCRIPTION`, so a script reads the number the host received:
//   a run refused for its size (MemoryRefused)        1  "WHO: what was refused and why"
//   running out of memory in the component (7)        1  "WHO: out of memory while the component ran"
//   running out of memory in the host (bad_alloc)     1  "WHO: out of memory (WHAT)"
//   ScriptError, raised by the component             2  "error NUMBER: DESCRIPTION"
//   ScriptError, raised by the host                  1  "WHO: DESCRIPTION"
//   any other exception                              1  "WHO: WHAT"
Failure DescribeFailure(std::exception_ptr caught, Raiser raiser, std::string_view who) noexcept;

// Writes the failure's line to `err` and returns its exit code.
int ReportFailure(std::exception_ptr caught, Raiser raiser, std::string_view who, std::ostream& err);

// The code of a command that went on after a failure: the first failure's code stands.
constexpr int FirstFailure(int code, int later) {
    return code == exit_code::Ok ? later : code;
}

struct ExitCodeMeaning {
    int code;
    std::string_view meaning;
};
std::span<const ExitCodeMeaning> ExitCodeMeanings();

// "Exit codes:" and a line for each code given (every code when none is), for a command's --help.
std::string ExitCodesHelp(std::initializer_list<int> codes = {});

}  // namespace halvorin::run
