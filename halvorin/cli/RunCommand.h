#pragma once
// `halvorin run`: the main job. Opens a file in a workspace like the host would, starts the component
// from the script menu, and writes what the user would see.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/objects/PaneObject.h"
#include "halvorin/run/ExitCodes.h"
#include "halvorin/run/RunOptions.h"
#include "halvorin/run/RunRecord.h"
#include "platform/ScriptError.h"

namespace halvorin::cli {

int RunMain(const run::RunOptions& options, std::ostream& out, std::ostream& err);

// "START:END" in minutes; throws std::invalid_argument with what is wrong.
objects::Selection ParseSelection(const std::string& text);

// The ways the host shows the component's two dialogs on request.
enum class HostRequest { ShowPrefs, ShowDesc };
int RequestMain(HostRequest request, const std::string& ui, std::ostream& out, std::ostream& err);

// The host's pick of the component's Script menu item on the calling (user-interface) thread, with Control
// and Shift held as asked: registers the component when needed, creates its script object and calls
// ProcessActive. The component's failure propagates as the ScriptError the host receives; `created`, when
// given, is set once the script object exists (a failure before it is one of finding the component).
void PickScriptMenuItem(bool ctrl, bool shift, std::ostream& out, bool* created = nullptr);

// Records what a run worked with: the settings read back through the component's public settings object
// (after the run, so a change made in its preferences dialog counts) and the program's and the component's
// versions. When the settings cannot be read the record holds null and the error is returned.
std::optional<platform::ScriptError> RecordRunContext(run::RunResult& result);

// Makes sure "Pelmorix.ProcessClass" is registered, registering the bundled library when it is not.
void EnsureComponentRegistered(std::ostream& out);

}  // namespace halvorin::cli
