/*
 * Writes a run's requested files into a staging area of the output folder and publishes them
 * together at the end. The calling thread draws the tables and pictures one after another, while a
 * second thread writes the record. The two meet at a promise: the record's last field blocks until
 * the drawing side has handed over what became of its files. Failures of single files are turned
 * into fates by Attempt, whereas an interruption drops the whole set.
 */
#include "halvorin/run/RunOutputs.h"

#include <algorithm>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <thread>

#include "halvorin/render/WorkspaceSnapshot.h"
#include "halvorin/run/OutputBudget.h"
#include "halvorin/run/OutputFolder.h"
#include "halvorin/run/OutputFormats.h"
#include "halvorin/util/AtomicFile.h"

namespace halvorin::run {

namespace {

using namespace std::chrono_literals;

// Another run writing into the same folder is waited for this long.

bool Wanted(const RunOptions& options, std::string_view format) {
    return std::find(options.formats.begin(), options.formats.end(), format) != options.formats.end();
}

}  // namespace

// Turns a standard exception from `write` into a fate with a reason, so the caller can go on with
// the next file. Exceptions not derived from std::exception pass through.
OutputFate Attempt(const std::string& name, const std::string& path, const std::function<void()>& write) {
    OutputFate fate{name, path, false, {}};
    try {
        write();
        fate.written = true;
    } catch (const std::bad_alloc&) {
        fate.reason = "out of memory while writing " + name;
    } catch (const std::exception& e) {
        fate.reason = e.what();
    }
    return fate;
}

// Lists the failed files with their reasons and then the written ones. The record is left out of
// both, since it is still being written when this runs and cannot know its own fate.
void WriteOutputsField(render::JsonWriter& json, const OutputsReport& report) {
    json.BeginObject();
    json.Key("interrupted");
    json.Bool(report.interrupted);
    json.Key("notWritten");
    json.BeginArray();
    for (const OutputFate& fate : report.files) {
        if (fate.written || fate.name == RecordFormat().file) continue;
        json.BeginObject();
        json.Key("file");
        json.String(fate.name);
        json.Key("reason");
        json.String(fate.reason);
        json.EndObject();
    }
    json.EndArray();
    json.Key("written");
    json.BeginArray();
    for (const OutputFate& fate : report.files)
        if (fate.written && fate.name != RecordFormat().file) json.String(fate.name);
    json.EndArray();
    json.EndObject();
}

namespace {

// What an interrupted run reports: none of the requested files written, the folder untouched.
OutputsReport NothingWritten(const RunOptions& options, const std::string& reason) {
    OutputsReport report;
    report.interrupted = true;
    // Goes by file, not by format: asking for "csv" alone reports both traces.csv and peaks.csv.
    // The path stays empty because no folder is held.
    for (const OutputFormat& format : OutputFormats())
        if (Wanted(options, format.name)) report.files.push_back({std::string(format.file), {}, false, reason});
    return report;
}

}  // namespace

bool OutputsReport::AllWritten() const {
    // True for an empty list as well, so a caller that needs something written must look at
    // `files` too.
    return std::all_of(files.begin(), files.end(), [](const OutputFate& f) { return f.written; });
}

OutputsReport WriteRunOutputs(const RunResult& result, const RunOptions& options, bool runInterrupted,
                              const std::function<bool()>& stopRequested,
                              const std::function<void(const std::string&, double)>& progress,
                              const std::function<void(const std::string& holder)>& waiting) {
    if (runInterrupted) return NothingWritten(options, "the run was interrupted");
    const render::WorkspaceSnapshot snapshot = SnapshotOf(result);
    // Before the folder is touched: a set too large for the disk or the limit is not begun.
    CheckOutputBudget(EstimateOutputs(snapshot, options.formats), options.outDir);
    // Optional so that the folder can be built inside the try and still live to the end of the
    // function.
    std::optional<OutputFolder> held;
    try {
        held.emplace(options.outDir, system::LockWait{waiting ? FolderWaitLimit : 0s, stopRequested, waiting},
                     "halvorin run");
    } catch (const system::LockWaitStopped&) {
        return NothingWritten(options, "the wait for the output folder was interrupted");
    }
    OutputFolder& folder = *held;
    OutputsReport report;
    auto tell = [&](const std::string& message, double percent) {
        if (progress) progress(message, percent);
    };

    // The record is written meanwhile and learns the others' fate last.
    const std::string recordName(RecordFormat().file);
    // These are declared before `record` on purpose: the thread uses them by reference, and locals
    // are destroyed in reverse order, so the future from std::async waits for the thread while
    // they still exist.
    std::promise<OutputsReport> othersDone;
    std::future<OutputsReport> others = othersDone.get_future();
    std::future<OutputFate> record;
    if (Wanted(options, RecordFormat().name)) {
        // Everything is captured by reference, so this function must not leave before the thread
        // has ended. The thread blocks in others.get() until the promise is settled below, and
        // that get may happen only once.
        record = std::async(std::launch::async, [&] {
            return Attempt(recordName, folder.Final(recordName), [&] {
                util::AtomicFile file(folder.Staged(recordName));
                WriteRunRecord(file.Stream(), result, snapshot, {},
                               {{"outputs", [&](render::JsonWriter& json) { WriteOutputsField(json, others.get()); }}});
                file.Commit();
            });
        });
    }

    OutputsReport drawn;
    try {
        const OutputSource source{result, snapshot, options.csvLayout};
        std::vector<const OutputFormat*> steps;
        // The record drops out here through its null writer. A file that needs the overlay is
        // passed over when there is only one pane, and then it has no fate in the report at all.
        for (const OutputFormat& format : OutputFormats())
            if (format.write && Wanted(options, format.name) && (!format.needsOverlay || snapshot.panes.size() > 1))
                steps.push_back(&format);
        for (size_t i = 0; i < steps.size(); ++i) {
            const std::string name(steps[i]->file);
            if (!drawn.interrupted && (runInterrupted || stopRequested())) drawn.interrupted = true;
            // The loop goes on after an interruption so that each remaining file still gets a fate
            // and a reason.
            if (drawn.interrupted) {
                drawn.files.push_back({name, folder.Final(name), false,
                                       runInterrupted ? "the run was interrupted" : "the writing was interrupted"});
                continue;
            }
            // Percent counts the files already done: with four steps it tells 0, 25, 50 and 75.
            tell("Writing " + name, 100.0 * double(i) / double(steps.size()));
            drawn.files.push_back(
                Attempt(name, folder.Final(name), [&] { steps[i]->write(source, folder.Staged(name)); }));
        }
        drawn.interrupted = drawn.interrupted || runInterrupted;
        // Releases the record's thread with a copy; `drawn` itself is still needed for the report
        // below.
        othersDone.set_value(drawn);
    } catch (...) {
        // The promise must be settled before the wait, or the record's thread would block in
        // others.get() and this one in wait() for good. wait() does not rethrow, so the caller
        // gets the first exception.
        othersDone.set_exception(std::current_exception());
        if (record.valid()) record.wait();
        throw;
    }
    if (record.valid()) {
        tell("Writing " + recordName, 99);
        // Collected before the drawn files are appended, which keeps result.json first in the
        // report.
        report.files.push_back(record.get());
    }
    report.interrupted = drawn.interrupted;
    report.files.insert(report.files.end(), drawn.files.begin(), drawn.files.end());
    // An interrupted writing publishes nothing: the staging folder goes, the previous outputs stay.
    if (report.interrupted) {
        // Files already staged were marked as written, but they will not be moved in. Files that
        // failed earlier keep their own reason.
        for (OutputFate& fate : report.files)
            if (fate.written) {
                fate.written = false;
                fate.reason = "the writing was interrupted";
            }
        return report;
    }
    tell("Moving the outputs in", 100);
    // Reached also when single files failed: their fates say so, and the rest are still moved in.
    folder.Publish(RunOutputNames(), recordName);
    report.published = true;
    return report;
}

}  // namespace halvorin::run
