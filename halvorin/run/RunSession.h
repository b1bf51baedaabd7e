#pragma once
// The steps of one run of the component, shared by every front end: the run's own settings, the source pane
// on the chosen experiment, and the run itself (the Script menu pick, waiting for the component, the memory
// refusal, recording what it worked with). The front ends add only what they show: a progress bar and
// messages, or the page.
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/objects/HostSession.h"
#include "halvorin/run/ExperimentChoice.h"
#include "halvorin/run/RunOptions.h"
#include "halvorin/run/RunRecord.h"
#include "halvorin/run/RunSettings.h"
#include "halvorin/xic/IndexedExtraction.h"
#include "platform/ScriptError.h"

namespace halvorin::run {

// The run's settings (`--set`), applied through the component's public settings class to a private copy of
// the store that `store` holds for as long as the run lasts; first the copies of runs that were killed are
// removed. Nothing else happens when there are none. Throws what the copy or the component raises.
void ApplyRunSettings(const std::vector<SettingAssignment>& settings, std::optional<PrivateStore>& store,
                      std::ostream& notices);

// The experiment asked for, and the notes about it and the selection; std::invalid_argument when the sample
// has none of the kind asked for. A file or sample that cannot be read is left to the host to report.
ExperimentChoice ChooseSourceExperiment(const RunOptions& options);

// Opens the run's source pane on the experiment chosen for it, its TIC summed when first read, and records
// which experiment that is. Returns what the user should hear before the run starts. Throws what the host's
// opening throws.
std::vector<std::string> OpenSource(objects::HostSession& session, const RunOptions& options, RunResult& result);

// What became of the component's run.
struct ComponentRun {
    std::exception_ptr failure;  // what the pick raised, or null
    bool hostFailure = false;    // `failure` is none of the component's errors but a failure of the host's
    bool created = false;        // the script object existed (a failure before it is one of finding the component)
    std::optional<std::string> memoryRefused;             // why the host refused the run's traces, if it did
    std::optional<platform::ScriptError> unreadSettings;  // the settings could not be read back
    // The user's interrupt was still pending at the end: no progress call took it, so it stopped nothing.
    bool interruptUnread = false;
};

// One run: picks the Script menu item with the keys held as asked on the calling (user-interface) thread and
// waits inside the pick for the component to end, pumping only for expected posts; then takes the memory
// refusal, notes and clears the user's pending interrupt and records what the run worked with. The component's
// error is the record's error; a failure of the host's own is recorded with E_FAIL. `notices` hears the
// registration.
ComponentRun RunOnce(RunResult& result, bool ctrl, bool shift, std::ostream& notices);

// The XIC index the run's passes feed (`--index`, `--index-beside`), started before the component runs;
// null when none is asked, or none is needed or possible, with a note in `notes` saying why.
std::unique_ptr<xic::RunIndexBuild> StartRunIndex(const RunOptions& options, std::vector<std::string>& notes);

// The run's index completed with the scans its passes did not decode, and published, stopping when
// `keepGoing` returns false. Either the index's path, or the note saying why it was not built.
struct RunIndexOutcome {
    std::string path;
    std::string note;
};
RunIndexOutcome FinishRunIndex(xic::RunIndexBuild& build, const std::string& file,
                               const std::function<bool()>& keepGoing);

}  // namespace halvorin::run
