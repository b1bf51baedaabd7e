/*
 * Writes a run's results to the output folder as tables, pictures and a JSON record, and reports
 * what became of each file. WriteRunOutputs draws the tables and pictures one after another on the
 * calling thread, while a second thread writes the record and ends by waiting on a promise for the
 * others' fates. Attempt turns a failed write into an OutputFate, so one bad file does not stop
 * the next. Publishing comes last, once both threads have finished.
 */
#include "halvorin/cli/RunOutputs.h"

#include <algorithm>
#include <exception>
#include <future>
#include <new>
#include <thread>

#include "halvorin/cli/OutputFolder.h"
#include "halvorin/render/AtomicFile.h"
#include "halvorin/render/Exports.h"
#include "halvorin/render/PeaksExport.h"
#include "halvorin/render/Renderer.h"
#include "halvorin/render/WorkspaceSnapshot.h"

namespace halvorin::cli {

namespace {

using namespace std::chrono_literals;

constexpr const char* RecordName = "result.json";
// Another run writing into the same folder is waited for this long.
constexpr auto LockWait = 600s;

bool Wanted(const RunOptions& options, const char* format) {
    return std::find(options.formats.begin(), options.formats.end(), format) != options.formats.end();
}

}  // namespace

// `written` is set only after `write` returns, so a throw leaves it false with the reason filled
// in. bad_alloc is caught first because it is itself a std::exception. Anything not derived from
// std::exception passes through to the caller.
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

void WriteOutputsField(render::JsonWriter& json, const OutputsReport& report) {
    json.BeginObject();
    json.Key("interrupted");
    json.Bool(report.interrupted);
    json.Key("notWritten");
    json.BeginArray();
    for (const OutputFate& fate : report.files) {
        // The record is left out of both lists, since its own fate is not settled while it is
        // still being written.
        if (fate.written || fate.name == RecordName) continue;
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
        if (fate.written && fate.name != RecordName) json.String(fate.name);
    json.EndArray();
    json.EndObject();
}

// True for an empty list as well. A file skipped because of an interrupt counts as not written.
bool OutputsReport::AllWritten() const {
    return std::all_of(files.begin(), files.end(), [](const OutputFate& f) { return f.written; });
}

OutputsReport WriteRunOutputs(const RunResult& result, const RunOptions& options, bool runInterrupted,
                              const std::function<bool()>& stopRequested,
                              const std::function<void(const std::string&, double)>& progress) {
    OutputFolder folder(options.outDir, LockWait);
    const render::WorkspaceSnapshot snapshot = SnapshotOf(result);
    OutputsReport report;
    report.interrupted = runInterrupted;
    auto tell = [&](const std::string& message, double percent) {
        if (progress) progress(message, percent);
    };

    // The record is written meanwhile and learns the others' fate last.
    std::promise<OutputsReport> othersDone;
    std::future<OutputsReport> others = othersDone.get_future();
    std::future<OutputFate> record;
    if (Wanted(options, "json")) {
        // The thread uses folder, snapshot and others by reference, so it has to end before this
        // frame does.
        record = std::async(std::launch::async, [&] {
            return Attempt(RecordName, folder.Final(RecordName), [&] {
                render::AtomicFile file(folder.Staged(RecordName));
                WriteRunRecord(file.Stream(), result, snapshot, {},
                               {{"outputs", [&](render::JsonWriter& json) { WriteOutputsField(json, others.get()); }}});
                file.Commit();
            });
        });
    }

    OutputsReport drawn;
    try {
        std::vector<std::pair<const char*, std::function<void(const std::string&)>>> steps;
        if (Wanted(options, "csv") && snapshot.panes.size() > 1) {
            steps.emplace_back("traces.csv", [&](const std::string& path) {
                render::WriteTracesCsv(path, snapshot, options.csvLayout);
            });
            steps.emplace_back("peaks.csv", [&](const std::string& path) {
                const RunPeaks peaks = PeaksOf(result);
                render::WritePeaksCsv(path, peaks.context, peaks.rows);
            });
        }
        if (Wanted(options, "png"))
            steps.emplace_back("workspace.png", [&](const std::string& path) {
                render::WriteWorkspaceImage(path, snapshot, render::ImageFormat::Png);
            });
        if (Wanted(options, "svg"))
            steps.emplace_back("workspace.svg", [&](const std::string& path) {
                render::WriteWorkspaceImage(path, snapshot, render::ImageFormat::Svg);
            });
        for (size_t i = 0; i < steps.size(); ++i) {
            const std::string name = steps[i].first;
            // Once set, the flag stays set, so the remaining files are listed with a reason
            // instead of being drawn. stopRequested is not asked when the run itself was
            // interrupted.
            if (!drawn.interrupted && (runInterrupted || stopRequested())) drawn.interrupted = true;
            if (drawn.interrupted) {
                drawn.files.push_back({name, folder.Final(name), false,
                                       runInterrupted ? "the run was interrupted" : "the writing was interrupted"});
                continue;
            }
            // With four steps the percentages are 0, 25, 50 and 75, which leaves 99 and 100 for
            // the record and the publishing.
            tell("Writing " + name, 100.0 * double(i) / double(steps.size()));
            drawn.files.push_back(Attempt(name, folder.Final(name), [&] { steps[i].second(folder.Staged(name)); }));
        }
        drawn.interrupted = drawn.interrupted || runInterrupted;
        // Releases the record's thread, so `drawn` must be complete by now. The promise takes a
        // copy, and `drawn` is used again below.
        othersDone.set_value(drawn);
    } catch (...) {
        // Without this the record's thread would wait for the others for good, and the wait on the
        // next line would never return.
        othersDone.set_exception(std::current_exception());
        if (record.valid()) record.wait();
        throw;
    }
    if (record.valid()) {
        tell("Writing result.json", 99);
        report.files.push_back(record.get());
    }
    report.interrupted = drawn.interrupted;
    report.files.insert(report.files.end(), drawn.files.begin(), drawn.files.end());
    tell("Moving the outputs in", 100);
    // Reached even when single files failed, as Attempt turned those failures into fates, but not
    // when the drawing block threw.
    folder.Publish(RunOutputNames(), RecordName);
    return report;
}

}  // namespace halvorin::cli
