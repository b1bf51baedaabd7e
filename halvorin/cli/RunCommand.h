#pragma once
// `halvorin run`: the main job. Opens a file in a workspace like the host would, starts the component
// from the script menu, and writes what the user would see.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/cli/ExitCodes.h"
#include "halvorin/cli/RunSettings.h"
#include "halvorin/objects/PaneObject.h"
#include "halvorin/render/Exports.h"
#include "platform/ScriptError.h"

namespace halvorin::cli {

struct RunOptions {
    std::string file;
    std::vector<objects::Selection> selections;  // minutes
    int32_t sample = 1;
    // The experiment by number (-1: all), or 0: the first of `msLevel` (0: MS1) and `polarity` (0: any).
    int32_t experiment = 0;
    int msLevel = 0;
    char polarity = 0;
    bool ctrl = false;
    bool shift = false;
    std::string ui;  // "", "terminal", "script:FILE"
    std::string outDir = "halvorin-out";
    std::vector<std::string> formats{"png", "svg", "json", "csv"};
    bool quiet = false;
    std::vector<SettingAssignment> settings;  // --set, in the order given
    render::CsvLayout csvLayout = render::CsvLayout::Long;
    // Build the file's XIC index from the spectra the run decodes (in the cache, or beside the file).
    bool index = false;
    bool indexBeside = false;
};

int RunMain(const RunOptions& options, std::ostream& out, std::ostream& err);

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

struct RunResult;
// Records what a run worked with: the settings read back through the component's public settings object
// (after the run, so a change made in its preferences dialog counts) and the program's and the component's
// versions. When the settings cannot be read the record holds null and the error is returned.
std::optional<platform::ScriptError> RecordRunContext(RunResult& result);

// Makes sure "Pelmorix.ProcessClass" is registered, registering the bundled library when it is not.
void EnsureComponentRegistered(std::ostream& out);

}  // namespace halvorin::cli
