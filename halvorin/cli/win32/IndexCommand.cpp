// The Windows build has no XIC index, so no `index` command.
#include "halvorin/cli/IndexCommand.h"

namespace halvorin::cli {

std::optional<Command> AddIndexCommand(CLI::App&) {
    return std::nullopt;
}

}  // namespace halvorin::cli
