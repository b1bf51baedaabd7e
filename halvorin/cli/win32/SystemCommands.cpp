// The Windows form: the component carries a type library of the platform's own there, and a run over many
// files is left to the Linux program.
#include "halvorin/cli/Command.h"

namespace halvorin::cli {

std::optional<Command> AddTypelibCommand(CLI::App&) {
    return std::nullopt;
}

std::optional<Command> AddBatchCommand(CLI::App&) {
    return std::nullopt;
}

}  // namespace halvorin::cli
