/*
 * Turns typed options into an XIC query, runs it, and writes the answer as tables, pictures and a
 * JSON record. AddXicCommand binds and converts the options, then XicMain checks the request, runs
 * the query, writes the outputs and chooses the exit code. The query runs on a worker while the
 * calling thread watches for an interrupt and draws progress. The signal handler and the rest
 * share one flag, `interrupted`, which is polled during the query and looked at again before each
 * table or picture. The record's thread waits for the other outputs through a promise, which has
 * to be settled on failure too.
 */
#include "halvorin/cli/XicCommand.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <system_error>

#include "halvorin/data/DataFile.h"
#include "halvorin/objects/PeakTable.h"
#include "halvorin/render/AxisTicks.h"
#include "halvorin/render/JsonWriter.h"
#include "halvorin/render/PeaksExport.h"
#include "halvorin/render/Renderer.h"
#include "halvorin/run/ComponentVersion.h"
#include "halvorin/run/ExitCodes.h"
#include "halvorin/run/OutputFolder.h"
#include "halvorin/run/RunOutputs.h"
#include "halvorin/run/ScopedSignals.h"
#include "halvorin/util/AtomicFile.h"
#include "halvorin/util/CsvOutput.h"
#include "halvorin/util/OrderedText.h"
#include "halvorin/xic/IndexNotices.h"

namespace halvorin::cli {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view XicVoice = "halvorin xic";

// Set by the signal handler and read by the calling thread and the output workers. XicMain clears
// it at the start of a request, so an earlier interrupt does not end a later one.
std::atomic<int> interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "written in a signal handler");

// Runs inside a signal handler, so it may do no more than touch a lock-free atomic: no allocation,
// locking or printing. The first interrupt returns true, and later ones return false until XicMain
// clears the flag.
bool OnInterrupt(int) {
    if (interrupted) return false;
    interrupted = 1;
    return true;
}

// Splits at the first colon, so "2:6" gives 2 and 6 minutes. Equal ends are accepted; a start
// after the end is refused.
xic::TimeRange ParseTimeRange(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) throw std::invalid_argument("--rt '" + text + "' is not START:END in minutes");
    const xic::TimeRange range{xic::ParseTypedNumber("--rt", text.substr(0, colon)),
                               xic::ParseTypedNumber("--rt", text.substr(colon + 1))};
    if (range.startMinutes > range.endMinutes)
        throw std::invalid_argument("--rt '" + text + "': the start is after the end");
    return range;
}

std::string ToleranceText(const xic::MassTolerance& tolerance) {
    return "\u00b1" + render::ShortestNumber(tolerance.value) +
           (tolerance.unit == xic::ToleranceUnit::Ppm ? " ppm" : " amu");
}

const char* AggregationName(xic::Aggregation aggregation) {
    return aggregation == xic::Aggregation::Max ? "max" : "sum";
}

// The time range a file's peaks are measured in: the one asked for, else the scans' own.
std::pair<double, double> PeakRange(const xic::XicQuery& query, const xic::FileXics& file) {
    if (query.time) return {query.time->startMinutes, query.time->endMinutes};
    // With no scans there is nothing to take a range from, and front() and back() on an empty
    // vector would be undefined. The first trace's times stand for the whole file.
    if (file.traces.empty() || file.traces.front().timesMinutes->empty()) return {0, 0};
    const std::vector<double>& times = *file.traces.front().timesMinutes;
    return {times.front(), times.back()};
}

std::vector<render::PeakGroup> PeaksOf(const xic::XicQuery& query, const xic::XicAnswer& answer) {
    std::vector<render::PeakGroup> groups;
    for (const xic::FileXics& file : answer.files) {
        // A failed file gets no group, so the groups can be fewer than the answer's files and must
        // not be matched to them by index.
        if (!file.error.empty()) continue;
        objects::PaneRecord pane;
        for (const xic::XicTrace& trace : file.traces) {
            objects::TraceRecord record;
            record.xicRangeAmu = objects::MassRangeAmu{trace.window.startMz, trace.window.endMz};
            // These hand over the trace's own pointers, so the points are not copied for the peak
            // search.
            record.sharedXMinutes = trace.timesMinutes;
            record.sharedY = trace.intensities;
            pane.traces.push_back(std::move(record));
        }
        // The same start and end go into the group's context and the peak table, so the range
        // reported is the one measured.
        const auto [start, end] = PeakRange(query, file);
        groups.push_back({{file.file, file.sample, file.experiment, start, end}, objects::PeakTable(pane, start, end)});
    }
    return groups;
}

// The rows of one trace: file, mass, window (START:END amu), time (minutes), intensity (counts); the first
// three cells are the same on each row and formatted once.
std::string TraceRows(const std::string& fileName, const xic::XicTrace& trace) {
    std::ostringstream head;
    util::CsvOutput cells(head);
    cells.Cell(fileName);
    cells.Append(',');
    cells.Number(trace.massAmu);
    cells.Append(',');
    cells.Number(trace.window.startMz);
    cells.Append(':');
    cells.Number(trace.window.endMz);
    cells.Append(',');
    const std::string prefix = head.str();
    const std::vector<double>& times = *trace.timesMinutes;
    const std::vector<double>& y = *trace.intensities;
    // Guards the indexing below should the two arrays differ in length; the surplus of the longer
    // one is dropped.
    const size_t count = std::min(times.size(), y.size());
    std::string rows;
    // Reserves room for the prefix plus 48 characters for two numbers, a comma and the line end,
    // to spare regrowth on long traces. It is an estimate and not a limit, as the string still
    // grows if a row is longer.
    rows.reserve(count * (prefix.size() + 48));
    for (size_t i = 0; i < count; ++i) {
        rows += prefix;
        util::AppendNumber(rows, times[i]);
        rows += ',';
        util::AppendNumber(rows, y[i]);
        rows += '\n';
    }
    return rows;
}

// One row per point, each trace's rows formatted on a worker and written in order.
void WriteTracesCsv(const std::string& path, const xic::XicAnswer& answer) {
    util::AtomicFile file(path);
    util::OrderedText out(file.Stream());
    out.Text("file,mass,window,time,intensity\n");
    // The tasks hold references into `answer`, so it must stay alive and unchanged until Finish. A
    // failed file that has no traces adds no rows.
    for (const xic::FileXics& f : answer.files)
        for (const xic::XicTrace& trace : f.traces) out.Later([&f, &trace] { return TraceRows(f.file, trace); });
    // Finish has to come before Commit, because rows may still be in the making on the workers
    // until then.
    out.Finish();
    file.Commit();
}

// One pane of every trace, titled "327.6 from FILE", so a single file's name is said once; the tolerance and
// the aggregation are the header's.
render::WorkspaceSnapshot OverlayOf(const XicOptions& options, const xic::XicAnswer& answer) {
    const xic::XicQuery& query = options.query;
    render::WorkspaceSnapshot workspace;
    render::PaneSnapshot pane;
    pane.active = true;
    // Set only for a typed range, so the picture spans what was asked for even where the scans
    // cover less of it.
    if (query.time) pane.xAxisMinutes = render::AxisRange{query.time->startMinutes, query.time->endMinutes};
    size_t filesShown = 0;
    for (const xic::FileXics& file : answer.files) {
        if (!file.error.empty()) continue;
        ++filesShown;
        // Overwritten by each file that did not fail, and kept only if there was exactly one. With
        // three files shown the header becomes "XIC of 3 files", and with none "XIC of 0 files".
        workspace.fileName = data::FileName(file.file);
        // The first name that is not empty stands for all the files shown.
        if (workspace.experimentName.empty()) workspace.experimentName = file.experimentName;
        for (const xic::XicTrace& trace : file.traces) {
            render::TraceSnapshot shown;
            shown.title = render::ShortestNumber(trace.massAmu) + " from " + data::FileName(file.file);
            shown.mode = 1;
            shown.points = render::TracePoints(*trace.timesMinutes, *trace.intensities);
            shown.massRange = render::MassRange{trace.window.startMz, trace.window.endMz};
            pane.traces.push_back(std::move(shown));
        }
    }
    if (filesShown != 1) workspace.fileName = "XIC of " + std::to_string(filesShown) + " files";
    // The separator appears only after an experiment name. With a 10 ppm tolerance and summing,
    // the part added reads "±10 ppm, sum".
    workspace.experimentName += std::string(workspace.experimentName.empty() ? "" : "  \u00b7  ") +
                                ToleranceText(query.tolerance) + ", " + AggregationName(query.aggregation);
    workspace.panes.push_back(std::move(pane));
    return workspace;
}

// Keys are written in alphabetical order except for "outputs", which comes last because its value
// is the one that has to be waited for. Everything before it is written while the tables and
// pictures are still being made.
void WriteRecord(std::ostream& stream, const XicOptions& options, const xic::XicAnswer& answer,
                 const std::vector<render::PeakGroup>& peaks, std::future<run::OutputsReport>& others) {
    const xic::XicQuery& query = options.query;
    render::JsonWriter json(stream);
    json.BeginObject();
    json.Key("aggregation");
    json.String(AggregationName(query.aggregation));
    // As a run's record says how it ended, so a batch reads either kind alike: the first file that failed.
    json.Key("endedQuietly");
    json.Bool(false);
    json.Key("error");
    const auto failed = std::find_if(answer.files.begin(), answer.files.end(),
                                     [](const xic::FileXics& file) { return !file.error.empty(); });
    if (failed == answer.files.end())
        json.Null();
    else
        json.String(failed->error);
    json.Key("experiment");
    json.BeginObject();
    json.Key("msLevel");
    json.Integer(query.msLevel);
    json.Key("polarity");
    // A zero character means no polarity was asked for and is written as null.
    if (query.polarity)
        json.String(std::string(1, query.polarity));
    else
        json.Null();
    json.EndObject();
    json.Key("files");
    json.BeginArray();
    for (const xic::FileXics& file : answer.files) {
        json.BeginObject();
        json.Key("error");
        if (file.error.empty())
            json.Null();
        else
            json.String(file.error);
        json.Key("experiment");
        json.Integer(file.experiment);
        json.Key("experimentName");
        json.String(file.experimentName);
        json.Key("file");
        json.String(file.file);
        json.Key("notes");
        json.BeginArray();
        for (const std::string& note : file.notes) json.String(note);
        json.EndArray();
        json.Key("sample");
        json.Integer(file.sample);
        json.Key("scans");
        // Counts the points of the first trace, which stands for the file's scans; a file without
        // traces reports 0.
        json.Integer(file.traces.empty() ? 0 : static_cast<int64_t>(file.traces.front().timesMinutes->size()));
        json.EndObject();
    }
    json.EndArray();
    json.Key("masses");
    json.BeginArray();
    for (double mass : query.massesAmu) json.Number(mass);
    json.EndArray();
    json.Key("peaks");
    render::WritePeaksJson(json, peaks);
    json.Key("time");
    if (query.time) {
        json.BeginArray();
        json.Number(query.time->startMinutes);
        json.Number(query.time->endMinutes);
        json.EndArray();
    } else {
        json.Null();
    }
    json.Key("tolerance");
    json.BeginObject();
    json.Key("unit");
    json.String(query.tolerance.unit == xic::ToleranceUnit::Ppm ? "ppm" : "amu");
    json.Key("value");
    json.Number(query.tolerance.value);
    json.EndObject();
    json.Key("version");
    json.BeginObject();
    json.Key("program");
    json.String(run::ProgramVersion());
    json.EndObject();
    json.Key("outputs");
    // Blocks until WriteXicOutputs settles the promise. If that ended in an exception, get()
    // rethrows it here, before the record's Commit, and the surrounding Attempt handles it. A
    // future can be read once, so nothing else may call get() on this one.
    run::WriteOutputsField(json, others.get());
    json.EndObject();
    json.Finish();
}

bool Wanted(const XicOptions& options, std::string_view format) {
    return std::find(options.formats.begin(), options.formats.end(), format) != options.formats.end();
}

// The drawing libraries set up their font caches on first use, publishing them in ways a race detector cannot
// see: done once, before the two pictures are drawn at once (and while the files are read). A failure here is
// the pictures' own to report.
void PrepareDrawing() noexcept {
    // The function is noexcept, so an exception that got past this block would end the program.
    try {
        render::LayoutWorkspace({});
        render::RenderWorkspace({}, render::ImageFormat::Svg);
    } catch (...) {
    }
}

// The record is written on a thread of its own while the tables and pictures are, and learns their fate last.
// The files and their formats are run's table of outputs, so a folder of either command reads the same.
run::OutputsReport WriteXicOutputs(const XicOptions& options, const xic::XicAnswer& answer, std::ostream& err) {
    auto waiting = [&](const std::string& holder) {
        err << run::WaitingForFolderLine("halvorin xic", options.outDir, holder);
    };
    run::OutputFolder folder(options.outDir,
                             run::system::LockWait{run::FolderWaitLimit, [] { return interrupted != 0; }, waiting},
                             "halvorin xic");
    // Worked out once, before any thread starts, because the record and peaks.csv both read it.
    const std::vector<render::PeakGroup> peaks = PeaksOf(options.query, answer);
    std::promise<run::OutputsReport> othersDone;
    std::future<run::OutputsReport> others = othersDone.get_future();
    auto wanted = [&](std::string_view format) { return Wanted(options, format); };
    const std::string recordName(run::RecordFormat().file);
    std::future<run::OutputFate> record;
    if (wanted(run::RecordFormat().name))
        record = std::async(std::launch::async, [&] {
            return run::Attempt(recordName, folder.Final(recordName), [&] {
                util::AtomicFile file(folder.Staged(recordName));
                WriteRecord(file.Stream(), options, answer, peaks, others);
                file.Commit();
            });
        });
    run::OutputsReport drawn;
    try {
        // Built inside the try so that a failure here also reaches the waiting record. It is
        // declared before `writing`, so the workers that draw from it have ended by the time it is
        // destroyed.
        const render::WorkspaceSnapshot overlay = OverlayOf(options, answer);
        // This command's writer of each file of the table; a file it has none for is a fault of this code.
        auto writerOf = [&](std::string_view file) -> std::function<void(const std::string&)> {
            if (file == "traces.csv") return [&](const std::string& path) { WriteTracesCsv(path, answer); };
            if (file == "peaks.csv") return [&](const std::string& path) { render::WritePeaksCsv(path, peaks); };
            if (file == "workspace.png")
                return [&](const std::string& path) {
                    render::WriteWorkspaceImage(path, overlay, render::ImageFormat::Png);
                };
            if (file == "workspace.svg")
                return [&](const std::string& path) {
                    render::WriteWorkspaceImage(path, overlay, render::ImageFormat::Svg);
                };
            throw std::logic_error("halvorin xic has no writer for " + std::string(file));
        };
        std::vector<std::pair<std::string, std::function<void(const std::string&)>>> steps;
        for (const run::OutputFormat& format : run::OutputFormats())
            if (&format != &run::RecordFormat() && wanted(format.name))
                steps.emplace_back(std::string(format.file), writerOf(format.file));
        // Each into a file of its own, all at once: the pictures cost as much as the table.
        std::vector<std::future<run::OutputFate>> writing;
        for (const auto& [name, write] : steps)
            writing.push_back(std::async(std::launch::async, [&, name = name, write = write]() -> run::OutputFate {
                if (interrupted) return {name, folder.Final(name), false, "the writing was interrupted"};
                return run::Attempt(name, folder.Final(name), [&] { write(folder.Staged(name)); });
            }));
        // Collected in the order of the steps, whichever file finishes first, so the report lists
        // them in the same order each time.
        for (auto& fate : writing) drawn.files.push_back(fate.get());
        // Read after the last worker has ended, so it can be true even though each file was
        // written.
        drawn.interrupted = interrupted != 0;
        othersDone.set_value(drawn);
    } catch (...) {
        // The record's thread may be blocked in others.get(). Without an exception in the promise,
        // the wait on the next line would never end.
        othersDone.set_exception(std::current_exception());
        if (record.valid()) record.wait();
        throw;
    }
    run::OutputsReport report;
    // The record leads the report, followed by the rest in step order. The get() waits until the
    // record is finished, so nothing is being written when Publish is called.
    if (record.valid()) report.files.push_back(record.get());
    report.interrupted = drawn.interrupted;
    report.files.insert(report.files.end(), drawn.files.begin(), drawn.files.end());
    folder.Publish(run::RunOutputNames(), recordName);
    return report;
}

bool StandardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

// "[#####     ]  50% 100 masses in 3 files" on standard error, redrawn in place.
void DrawProgress(double fraction, const xic::XicQuery& query) {
    // At a fraction of 0.5 the bar is 0.5 × 30 + 0.5 = 15.5, cut to 15 marks, and the other 15
    // columns are padded with blanks. The clamp keeps the count within 0 to 30, so neither printf
    // width goes negative.
    const int width = 30;
    const double percent = std::clamp(fraction, 0.0, 1.0) * 100;
    const int filled = static_cast<int>(percent / 100 * width + 0.5);
    const size_t masses = query.massesAmu.size(), files = query.files.size();
    // The carriage return and erase code clear the old line first, so a shorter text leaves no
    // remains of a longer one.
    std::fprintf(stderr, "\r\033[K[%.*s%*s] %3.0f%% %zu %s in %zu %s", filled, "##############################",
                 width - filled, "", percent, masses, masses == 1 ? "mass" : "masses", files,
                 files == 1 ? "file" : "files");
    std::fflush(stderr);
}

// Runs the request on a thread of its own, so this one can turn the user's interrupt into a stop and draw the
// progress.
xic::XicAnswer RunInterruptibly(const xic::XicQuery& query, bool showProgress) {
    std::stop_source stop;
    // Written by the query's thread and read by this one, hence atomic. It is declared before
    // `answer`, as are the callbacks, so the thread has ended before they are destroyed.
    std::atomic<double> done{0};
    xic::XicCallbacks callbacks;
    callbacks.stop = stop.get_token();
    callbacks.progress = [&](double fraction) { done = fraction; };
    std::future<xic::XicAnswer> answer =
        std::async(std::launch::async, [&] { return xic::RunXicQuery(query, callbacks); });
    // Wakes every 20 ms, which bounds how long an interrupt goes unnoticed here. Starting at -1
    // makes the first pass draw even at 0 progress, and later passes draw only when the value has
    // changed.
    for (double shown = -1; answer.wait_for(20ms) != std::future_status::ready;) {
        // Repeating the request on later passes does no harm. The loop still waits for the query
        // to return, so what follows never runs beside it.
        if (interrupted) stop.request_stop();
        if (showProgress && done != shown) DrawProgress(shown = done, query);
    }
    if (showProgress) std::fprintf(stderr, "\r\033[K");
    // Rethrows whatever the query threw, which XicMain then reports.
    return answer.get();
}

}  // namespace

int XicMain(const XicOptions& options, std::ostream& out, std::ostream& err) {
    // A bad request or folder is turned down here, before signals are taken over, threads started
    // or data files read.
    try {
        xic::CheckQuery(options.query);
        run::CheckOutputFolder(options.outDir);
    } catch (...) {
        return run::ReportFailure(std::current_exception(), run::Raiser::Host, XicVoice, err);
    }
    // Cleared before the handler is installed; the other way round, an interrupt arriving in
    // between would be lost.
    interrupted = 0;
    const run::ScopedSignals interruptHandler(OnInterrupt);
    std::future<void> drawingPrepared;
    if (Wanted(options, "png") || Wanted(options, "svg")) {
        try {
            // If a return below leaves early, the future's destructor still waits for this thread.
            drawingPrepared = std::async(std::launch::async, PrepareDrawing);
        } catch (const std::system_error&) {
            PrepareDrawing();  // no thread to spare: before the pass instead
        }
    }
    xic::XicAnswer answer;
    try {
        answer = RunInterruptibly(options.query, !options.quiet && StandardErrorIsTerminal());
    } catch (...) {
        return run::ReportFailure(std::current_exception(), run::Raiser::Host, XicVoice, err);
    }
    // Why a file's index was not used, as a run says it.
    for (const std::string& note : xic::TakeIndexNotices()) err << note << "\n";
    // Checks the flag as well as the answer, because an interrupt can come too late for the query
    // to have stopped for it. Nothing is written in either case.
    if (answer.stopped || interrupted) {
        err << "Interrupted: no XIC was written.\n";
        return run::exit_code::Interrupted;
    }
    // The drawing libraries must have finished their set-up before WriteXicOutputs draws two
    // pictures at once.
    if (drawingPrepared.valid()) drawingPrepared.wait();
    int code = run::exit_code::Ok;
    for (const xic::FileXics& file : answer.files) {
        for (const std::string& note : file.notes) err << note << "\n";
        // Only a time range can leave a trace without points: say so, rather than write empty traces silently.
        if (file.error.empty() && options.query.time && !file.traces.empty() && file.traces[0].timesMinutes->empty())
            err << "warning: " << data::FileName(file.file) << " holds no " << file.experimentName << " scan within "
                << render::ShortestNumber(options.query.time->startMinutes) << "\u2013"
                << render::ShortestNumber(options.query.time->endMinutes) << " min\n";
        if (file.error.empty()) continue;
        err << XicVoice << ": " << file.error << "\n";
        // One failed file makes the exit code non-zero but does not stop the loop, and the outputs
        // are still written for the files that could be read.
        code = run::exit_code::Usage;
    }
    try {
        const run::OutputsReport report = WriteXicOutputs(options, answer, err);
        for (const run::OutputFate& fate : report.files) {
            if (fate.written && !options.quiet) out << "wrote " << fate.path << "\n";
            // After an interrupt the single reasons are left out, and one line below speaks for
            // all of them.
            if (!fate.written && !report.interrupted)
                err << XicVoice << ": " << fate.name << " was not written: " << fate.reason << "\n";
        }
        if (report.interrupted) err << "Interrupted while writing the outputs.\n";
        if (!report.AllWritten()) code = run::FirstFailure(code, run::exit_code::Usage);
    } catch (...) {
        code = run::FirstFailure(code, run::ReportFailure(std::current_exception(), run::Raiser::Host,
                                                          std::string(XicVoice) + ": cannot write the results", err));
    }
    // Comes last so that an interrupt overrides any code set above, a failed file's included.
    if (interrupted) code = run::exit_code::Interrupted;
    return code;
}

std::optional<Command> AddXicCommand(CLI::App& program) {
    struct Options {
        XicOptions xic;
        std::vector<std::string> masses;
        std::string ppm, tolerance, time, polarity, aggregation = "sum", formats = run::OutputFormatList();
    };
    // CLI11 fills these variables through references after this function has returned. The
    // action's copy of the shared pointer keeps them alive, so the returned Command must outlive
    // the parsing.
    auto options = std::make_shared<Options>();
    CLI::App* command = program.add_subcommand("xic", "Extract the XICs of typed masses from one or more files");
    command->add_option("FILE", options->xic.query.files, "mzML, mzML.gz or mzXML files")->required();
    command
        ->add_option("--mz", options->masses,
                     "Masses in amu, or ions such as 'C8H10N4O2 [M+H]+', comma-separated (repeatable)")
        ->required()
        ->allow_extra_args(false);  // what follows may be a FILE
    // By this formula a mass of 327.6 at 10 ppm gets 327.6 × 10 / 1000000 = 0.003276 amu on either
    // side.
    auto* ppm = command->add_option("--ppm", options->ppm, "Window centre \u00b1 centre \u00d7 PPM / 10^6");
    command->add_option("--tol", options->tolerance, "Window centre \u00b1 TOL amu (default 0.25)")->excludes(ppm);
    command->add_option("--ms-level", options->xic.query.msLevel, "The scans of this MS level (default 1)")
        ->check(CLI::Range(1, 10));
    command->add_option("--polarity", options->polarity, "The scans of this polarity, + or - (default: the first)")
        ->check(CLI::IsMember({"+", "-"}));
    command->add_option("--rt", options->time, "Only the scans of START:END minutes (default: all)");
    command->add_option("--agg", options->aggregation, "Per scan, the window's 'sum' (default) or 'max'")
        ->check(CLI::IsMember({"sum", "max"}));
    command->add_option("--out", options->xic.outDir, "Output folder (default ./halvorin-out)");
    command->add_option("--format", options->formats,
                        "Outputs to write: " + run::OutputFormatList() + " (default all)");
    command->add_flag("--quiet", options->xic.quiet, "No progress bar and no list of written files");
    command->footer(
        "Writes traces.csv (file,mass,window,time,intensity: one row per point), peaks.csv, result.json,\n"
        "workspace.png and workspace.svg. The default window, \u00b10.25 amu, is the component's at its default\n"
        "massTol of 0.5: the same window gives the same numbers as the component's XIC.\n"
        "Examples:\n"
        "  halvorin xic run.mzML --mz 327.6,360.15 --ppm 10 --out xic\n"
        "  halvorin xic a.mzML b.mzML blank.mzML --mz 195.0877 --tol 0.01 --rt 2:6 --out caffeine\n"
        "  halvorin xic switching.mzML --mz 167.013 --polarity - --agg max\n"
        "  halvorin xic run.mzML blank.mzML --mz 'C8H10N4O2 [M+H]+' --ppm 5\n" +
        run::ExitCodesHelp({0, 1, 130}));
    return Command{
        command, [options] {
            // The typed texts are converted here and not while parsing, so a conversion that
            // throws, such as ParseTimeRange on a missing colon, does so out of this action and
            // not through XicMain's reporting. Masses are appended to the query, so the action is
            // meant to run once per parse.
            xic::XicQuery& query = options->xic.query;
            for (const std::string& list : options->masses)
                for (double mass : xic::ParseMassList(list)) query.massesAmu.push_back(mass);
            // An empty text means the option was not given. `--ppm` and `--tol` exclude each
            // other, so the order of the tests settles nothing between them; with neither, the
            // window is 0.25 amu to each side, so 327.6 covers 327.35 to 327.85.
            if (!options->ppm.empty())
                query.tolerance = {xic::ParseTypedPositive("--ppm", options->ppm), xic::ToleranceUnit::Ppm};
            else if (!options->tolerance.empty())
                query.tolerance = {xic::ParseTypedPositive("--tol", options->tolerance), xic::ToleranceUnit::Amu};
            else
                query.tolerance = {0.25, xic::ToleranceUnit::Amu};
            // The parser lets through only "+" or "-", so the first character is the whole value.
            if (!options->polarity.empty()) query.polarity = options->polarity[0];
            if (!options->time.empty()) query.time = ParseTimeRange(options->time);
            query.aggregation = options->aggregation == "max" ? xic::Aggregation::Max : xic::Aggregation::Sum;
            options->xic.formats = run::ParseFormatList(options->formats);
            return XicMain(options->xic, std::cout, std::cerr);
        }};
}

}  // namespace halvorin::cli
