#pragma once
// A command of the `halvorin` program: it adds its sub-command and options to the program's parser and
// returns what runs it once the command line has been read.
#include <CLI/CLI.hpp>
#include <functional>
#include <optional>

namespace halvorin::cli {

struct Command {
    CLI::App* app = nullptr;   // the sub-command; true once parsed when it was given
    std::function<int()> run;  // its work, ending with its exit code; throws what the exit-code map reports
};

// Adds a command, or nothing where the system has no such command.
using CommandMaker = std::optional<Command> (*)(CLI::App& program);

// A command that does `action` with one component library: LIB, or the bundled library when none is given.
std::optional<Command> AddLibraryCommand(CLI::App& program, const std::string& name, const std::string& description,
                                         const std::string& examples,
                                         void (*action)(const std::string& library, std::ostream& out));

// The commands of the POSIX build only: the runtime's own type library format, and runs over many files as
// processes of their own.
std::optional<Command> AddTypelibCommand(CLI::App& program);
std::optional<Command> AddBatchCommand(CLI::App& program);

}  // namespace halvorin::cli
