/*
 * Carries one run of the component from its settings to its index. OpenSource puts the chosen
 * experiment into the RunResult, which RunOnce then completes with any error, the settings in
 * force and the versions. An index build has to start before RunOnce so that the run's passes can
 * feed it, and is finished afterwards. A data file that cannot be opened leads to a fallback and a
 * failed index to a note, while a failed pick is kept in both RunResult and ComponentRun.
 */
#include "halvorin/run/RunSession.h"

#include "halvorin/data/DataFile.h"
#include "halvorin/objects/Interrupt.h"
#include "halvorin/objects/MemoryBudget.h"
#include "halvorin/run/ScriptMenu.h"
#include "halvorin/util/Cores.h"
#include "platform/MessageQueue.h"

namespace halvorin::run {

void ApplyRunSettings(const std::vector<SettingAssignment>& settings, std::optional<PrivateStore>& store,
                      std::ostream& notices) {
    // Comes ahead of the early return, so a run that sets nothing still clears the leftovers.
    RemoveStalePrivateStores();
    if (settings.empty()) return;
    // Must precede ApplySettings: the constructor redirects the store variable, and without that
    // SavePrefs would write to the user's own store.
    store.emplace();
    EnsureComponentRegistered(notices);
    ApplySettings(settings);
}

ExperimentChoice ChooseSourceExperiment(const RunOptions& options) {
    ExperimentRequest request{options.experiment, options.msLevel, options.polarity};
    std::shared_ptr<const data::DataFile> file;
    try {
        file = data::OpenDataFile(options.file);
    } catch (const std::exception&) {
        // Experiment 0 means no number was asked for and becomes 1, while a request for 3 stays 3.
        return {request.number == 0 ? 1 : request.number, {}, {}};
    }
    for (const data::Sample& sample : file->Samples()) {
        if (sample.number != options.sample) continue;
        // Outside the try, so a request the sample cannot meet throws to the caller instead of
        // taking the fallback.
        ExperimentChoice choice = ChooseExperiment(sample, request);
        // What the reader repaired comes first: it concerns every experiment.
        const std::vector<std::string> fileNotes = file->Notes();
        choice.notes.insert(choice.notes.begin(), fileNotes.begin(), fileNotes.end());
        if (!options.selections.empty())
            if (auto warning = SelectionWarning(sample, choice.number, options.selections.front()))
                choice.notes.push_back(*warning);
        return choice;
    }
    return {request.number == 0 ? 1 : request.number, {}, {}};
}

std::vector<std::string> OpenSource(objects::HostSession& session, const RunOptions& options, RunResult& result) {
    ExperimentChoice choice = ChooseSourceExperiment(options);
    result.experiment = choice.number;
    result.experimentName = choice.name;
    session.OpenSourcePane(options.file, options.sample, result.experiment, options.selections,
                           objects::TicSums::WhenRead);
    // A member is not moved implicitly on return, so without std::move the notes would be copied.
    return std::move(choice.notes);
}

ComponentRun RunOnce(RunResult& result, bool ctrl, bool shift, std::ostream& notices) {
    ComponentRun run;
    {
        // The component pumps between its steps; while it runs only the XIC engine (and a front end's own
        // dialogs, which say when they wait) post to this thread, so idle pumps need not wait.
        struct ExpectedPostsOnly {
            ExpectedPostsOnly() { platform::WaitOnlyForExpectedPosts(true); }
            ~ExpectedPostsOnly() { platform::WaitOnlyForExpectedPosts(false); }
        } expectedPostsOnly;
        try {
            // `created` is set part-way through the pick, so it stays true when ProcessActive
            // itself fails.
            PickScriptMenuItem(ctrl, shift, notices, &run.created);
        } catch (const platform::ScriptError& e) {
            result.error = RunError{e.Number(), e.Description()};
            run.failure = std::current_exception();
        } catch (const std::exception& e) {
            result.error = RunError{platform::status::Fail, e.what()};
            run.failure = std::current_exception();
            run.hostFailure = true;
        }
    }
    // A run refused for its size fails by that cause, whatever the component made of the refusal.
    run.memoryRefused = objects::TakeMemoryRefusal();
    // Read before the clear below, which would otherwise wipe the answer.
    run.interruptUnread = objects::InterruptRequested();
    objects::ClearInterrupt();
    run.unreadSettings = RecordRunContext(result);
    return run;
}

std::unique_ptr<xic::RunIndexBuild> StartRunIndex(const RunOptions& options, std::vector<std::string>& notes) {
    if (!options.index && !options.indexBeside) return nullptr;
    std::string why;
    std::unique_ptr<xic::RunIndexBuild> build = xic::RunIndexBuild::Start(options.file, options.indexBeside, why);
    if (!build) notes.push_back("note: " + why);
    return build;
}

RunIndexOutcome FinishRunIndex(xic::RunIndexBuild& build, const std::string& file,
                               const std::function<bool()>& keepGoing) {
    try {
        // A throw here becomes a note, so a failed index does not fail the run.
        return {build.Finish(util::UsableCores(), keepGoing), {}};
    } catch (const std::exception& e) {
        return {{}, "note: the index of " + data::FileName(file) + " is not built: " + e.what()};
    }
}

}  // namespace halvorin::run
