#include "halvorin/batch/BatchCommand.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>

#include "halvorin/batch/Gather.h"
#include "halvorin/batch/RowRunner.h"
#include "halvorin/run/ExitCodes.h"
#include "halvorin/run/OutputFolderSystem.h"
#include "halvorin/run/ScriptMenu.h"
#include "halvorin/util/Utf8Text.h"
#include "halvorin/xic/FastXicEngine.h"
#include "platform/ScriptError.h"

namespace halvorin::batch {

namespace {

namespace fs = std::filesystem;

// Linux keeps a link to the running binary here, so the rows are run by this same program and not
// by whichever one the PATH finds.
std::string OwnProgram() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("cannot find the halvorin program itself: " + error.message());
    return self.string();
}

std::string Said(const platform::ScriptError& e) {
    return "error " + std::to_string(e.Number()) + ": " + e.Description();
}

// Every value the rows would set, through the component's own checks, before anything runs: the batch's
// --set first, then each row's setting columns.
void CheckRowSettings(const std::string& manifest, const std::vector<ManifestRow>& rows,
                      const std::vector<run::SettingAssignment>& settings) {
    for (size_t i = 0; i < settings.size(); ++i) {
        try {
            run::CheckSettings({settings.begin(), settings.begin() + static_cast<long>(i) + 1});
        } catch (const platform::ScriptError& e) {
            throw ManifestError("--set " + settings[i].name + "=" + settings[i].value + ": " + Said(e));
        } catch (const std::invalid_argument& e) {
            throw ManifestError(e.what());
        }
    }
    for (const ManifestRow& row : rows) {
        std::vector<run::SettingAssignment> all = settings;
        for (const run::SettingAssignment& own : row.settings) {
            all.push_back(own);
            const std::string at = manifest + " line " + std::to_string(row.line) + ", column " + own.name + ": ";
            try {
                run::CheckSettings(all);
            } catch (const platform::ScriptError& e) {
                throw ManifestError(at + Said(e));
            } catch (const std::invalid_argument&) {
                throw ManifestError(at + "'" + own.value + "' is not a value of " + own.name);
            }
        }
    }
}

// Returns 0 only when the done rows equal all rows, which also holds for a plan without rows;
// otherwise 1. The files are written before the counts are printed, and each row not done gets a
// line of its own.
int Summarise(const Plan& plan, std::ostream& out) {
    const std::vector<RowOutcome> outcomes = ReadOutcomes(plan);
    WriteBatchFiles(plan, outcomes);
    size_t done = 0;
    for (const RowOutcome& o : outcomes) done += o.status == RowStatus::Done;
    out << done << " of " << outcomes.size() << " rows done";
    if (done < outcomes.size()) out << ", " << outcomes.size() - done << " not";
    out << "; wrote " << (fs::path(plan.outDir) / "summary.tsv").string() << ", peaks.csv and report.html\n";
    for (const RowOutcome& o : outcomes)
        if (o.status != RowStatus::Done)
            out << "  " << o.row->label << ": " << StatusName(o.status) << (o.error.empty() ? "" : ": ") << o.error
                << "\n";
    return done == outcomes.size() ? 0 : 1;
}

}  // namespace

int BatchMain(const BatchOptions& options, std::ostream& out, std::ostream& err) {
    try {
        // Every row would fail on it, each only once its component runs.
        if (const std::string problem = xic::ThreadsVariableProblem(); !problem.empty())
            throw std::invalid_argument(problem);
        // The steps a workflow calls, each briefly and maybe several at once, wait for one another; a whole
        // batch into a folder in use is refused.
        auto waiting = [&](const std::string& holder) {
            err << "halvorin batch: waiting for the output folder, in use by " << holder << "\n";
        };
        const run::system::LockWait briefly{std::chrono::seconds(60), nullptr, waiting};
        if (!options.gatherDir.empty()) {
            const Plan plan = ReadPlan(options.gatherDir);
            const run::system::FolderLock lock(options.gatherDir, briefly, "halvorin batch --gather");
            return Summarise(plan, out);
        }
        if (options.manifest.empty() || options.outDir.empty())
            throw std::invalid_argument("give a MANIFEST and --out DIR, or --gather DIR");
        if (fs::exists(options.outDir) && !fs::is_directory(options.outDir))
            throw std::invalid_argument("--out " + options.outDir + " is a file, not a folder");
        if (util::ValidUtf8(options.outDir) != options.outDir)
            throw std::invalid_argument("--out " + util::ValidUtf8(options.outDir) +
                                        ": the path is not valid UTF-8, which the plan and the rows' records need");
        const std::vector<ManifestRow> rows = ReadManifest(options.manifest);
        run::EnsureComponentRegistered(out);
        CheckRowSettings(options.manifest, rows, options.settings);
        // One batch at a time in a folder: two would mix their rows in one peaks.csv.
        fs::create_directories(options.outDir);
        const run::system::FolderLock lock(options.outDir, options.planOnly ? briefly : run::system::LockWait{},
                                           options.planOnly ? "halvorin batch --plan" : "halvorin batch");
        const Plan plan = MakePlan(options.manifest, rows, options.outDir, options.settings);
        WritePlan(plan);
        if (options.planOnly) {
            out << (fs::path(plan.outDir) / PlanFileName).string() << "\n";
            return 0;
        }
        RunnerOptions runner;
        runner.program = OwnProgram();
        runner.jobs = options.jobs ? options.jobs : DefaultJobs();
        runner.force = options.force;
        runner.progress = !options.quiet && ::isatty(STDERR_FILENO);
        const RunnerCounts counts = RunRows(plan, runner);
        if (counts.skipped)
            out << counts.skipped << " rows complete and unchanged, not run again (--force runs them)\n";
        const int code = Summarise(plan, out);
        if (counts.interrupted) {
            err << "Interrupted: rows not started are not run; run the batch again to go on.\n";
            return run::exit_code::Interrupted;
        }
        return code;
    } catch (...) {
        return run::ReportFailure(std::current_exception(), run::Raiser::Host, "halvorin batch", err);
    }
}

}  // namespace halvorin::batch
