#pragma once
// `halvorin run`: the main job. Opens a file in a workspace like the host would, starts the component
// from the script menu, and writes what the user would see.
#include <iosfwd>
#include <string>

#include "halvorin/objects/PaneObject.h"
#include "halvorin/run/RunOptions.h"

namespace halvorin::cli {

int RunMain(const run::RunOptions& options, std::ostream& out, std::ostream& err);

// "START:END" in minutes; throws std::invalid_argument with what is wrong.
objects::Selection ParseSelection(const std::string& text);

// The ways the host shows the component's two dialogs on request.
enum class HostRequest { ShowPrefs, ShowDesc };
int RequestMain(HostRequest request, const std::string& ui, std::ostream& out, std::ostream& err);

}  // namespace halvorin::cli
