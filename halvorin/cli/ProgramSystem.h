#pragma once
// What the program needs of its system around all its work.
#include <memory>
#include <string>
#include <vector>

namespace halvorin::cli {

// On Windows: the thread's apartment, which the component services need to register the host's objects and
// create the component, and a console that takes UTF-8 and the progress bar's terminal escapes; all put back
// as they were when the object goes. Nothing on POSIX systems.
class ProgramEnvironment {
public:
    ProgramEnvironment();
    ~ProgramEnvironment();
    ProgramEnvironment(const ProgramEnvironment&) = delete;
    ProgramEnvironment& operator=(const ProgramEnvironment&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// The program's command line as UTF-8, the program's own name first (on Windows from the wide command line:
// argv is in the ANSI code page there).
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace halvorin::cli
