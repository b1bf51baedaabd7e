#pragma once
// `halvorin index FILE|FOLDER…`: builds the XIC index of each data file, so that later runs, the viewer and
// `halvorin xic` read only the points of their windows.
#include <optional>

#include "halvorin/cli/Command.h"

namespace halvorin::cli {

// Nothing on a system whose build has no XIC index.
std::optional<Command> AddIndexCommand(CLI::App& program);

}  // namespace halvorin::cli
