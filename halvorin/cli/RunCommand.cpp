#include "halvorin/cli/RunCommand.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "halvorin/objects/HostSession.h"
#include "halvorin/objects/Interrupt.h"
#include "halvorin/objects/MemoryBudget.h"
#include "halvorin/run/ExitCodes.h"
#include "halvorin/run/OutputBudget.h"
#include "halvorin/run/OutputFolder.h"
#include "halvorin/run/RecordingUi.h"
#include "halvorin/run/RunOutputs.h"
#include "halvorin/run/RunSession.h"
#include "halvorin/run/ScopedSignals.h"
#include "halvorin/run/ScriptMenu.h"
#include "halvorin/run/UiBackendScope.h"
#include "halvorin/util/Utf8Text.h"
#include "halvorin/xic/FastXicEngine.h"
#include "halvorin/xic/IndexNotices.h"
#include "platform/TerminalUi.h"

namespace halvorin::cli {

namespace {

// Set by the interrupt's handler, which may run in a signal handler or on a thread of the console's.
std::atomic<int> interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "written in a signal handler");

// Ctrl-C (and a terminal hang-up, a polite kill) asks the run to stop at its next point that can stop, for as
// long as the run works; a second one ends the program at once.
bool OnInterrupt(int) {
    if (interrupted) return false;
    interrupted = 1;
    objects::RequestInterrupt();
    return true;
}

#ifdef _WIN32
bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}
#else
bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) != 0;
}
#endif

std::shared_ptr<platform::UiBackend> ChooseUi(const std::string& ui) {
#ifdef _WIN32
    // The component shows its dialogs as windows, through its own copy of the runtime.
    if (!ui.empty()) throw std::invalid_argument("--ui is not available on Windows: the dialogs are windows");
    return nullptr;
#endif
    if (ui.rfind("script:", 0) == 0) {
        const std::string path = ui.substr(7);
        std::ifstream in(path);
        if (!in) throw std::invalid_argument("cannot read the UI script '" + path + "'");
        std::stringstream text;
        text << in.rdbuf();
        return std::make_shared<platform::ScriptedUi>(platform::ParseUiScript(text.str()));
    }
    if (ui == "terminal") return platform::TerminalUi::OpenControllingTerminal();
    if (!ui.empty()) throw std::invalid_argument("--ui takes 'terminal' or 'script:FILE', not '" + ui + "'");
    if (IsTerminal(stdin)) return platform::TerminalUi::OpenControllingTerminal();
    return nullptr;
}

void DrawProgress(const objects::ProgressEvent& e) {
    using Kind = objects::ProgressEvent::Kind;
    if (e.kind == Kind::Close) {
        std::fprintf(stderr, "\r\033[K");
        return;
    }
    const int width = 30;
    const double percent = e.kind == Kind::Show ? 0 : std::clamp(e.percent, 0.0, 100.0);
    const int filled = static_cast<int>(percent / 100 * width + 0.5);
    std::fprintf(stderr, "\r\033[K[%.*s%*s] %3.0f%% %s", filled, "##############################", width - filled, "",
                 percent, e.message.c_str());
    std::fflush(stderr);
}

// The host's own steps (reading the file, writing the outputs) on the same bar as the component's.
void DrawStep(const std::string& message, double percent) {
    objects::ProgressEvent e;
    e.kind = objects::ProgressEvent::Kind::Update;
    e.message = message;
    e.percent = percent;
    DrawProgress(e);
}

void ClearProgress() {
    objects::ProgressEvent e;
    e.kind = objects::ProgressEvent::Kind::Close;
    DrawProgress(e);
}

constexpr std::string_view ProgramVoice = "halvorin";
constexpr std::string_view RunVoice = "halvorin run";

}  // namespace

objects::Selection ParseSelection(const std::string& text) {
    const size_t colon = text.find(':');
    // Plain decimal minutes in the C locale, as a user types them on a command line; no hex, no infinities.
    auto number = [&](const std::string& part) {
        double value = 0;
        const char* end = part.data() + part.size();
        auto [stop, fault] = std::from_chars(part.data(), end, value, std::chars_format::general);
        if (part.empty() || fault != std::errc() || stop != end || !std::isfinite(value))
            throw std::invalid_argument("--select '" + text + "': '" + part + "' is not a number of minutes");
        return value;
    };
    if (colon == std::string::npos) throw std::invalid_argument("--select '" + text + "' is not START:END");
    objects::Selection s{number(text.substr(0, colon)), number(text.substr(colon + 1))};
    if (s.startMinutes > s.endMinutes)
        throw std::invalid_argument("--select '" + text + "': the start is after the end");
    return s;
}

namespace {

// Opens the run's source pane under the bar's "Reading FILE" step and hands back what the user should hear
// before the run starts; the exit code when the pane cannot be opened.
std::optional<int> OpenSource(objects::HostSession& session, const run::RunOptions& options, run::RunResult& result,
                              bool showProgress, std::vector<std::string>& notes, std::ostream& err) {
    try {
        if (showProgress) DrawStep("Reading " + options.file, 0);
        notes = run::OpenSource(session, options, result);
        if (showProgress) ClearProgress();
    } catch (...) {
        if (showProgress) ClearProgress();
        return run::ReportFailure(std::current_exception(), run::Raiser::Host, RunVoice, err);
    }
    return std::nullopt;
}

// How the run ended, told before its outputs are written: a failure by its cause (a refusal for the run's size
// first), an interrupt, or a run that found nothing. Returns the exit code so far.
int ReportRunEnd(const run::RunResult& result, const run::ComponentRun& ended, bool interruptedRun, std::ostream& out,
                 std::ostream& err) {
    int code = run::exit_code::Ok;
    if (ended.memoryRefused)
        code = run::ReportFailure(std::make_exception_ptr(objects::MemoryRefused(*ended.memoryRefused)),
                                  run::Raiser::Host, RunVoice, err);
    else if (ended.failure)
        code = run::ReportComponentFailure(ended.failure, ended.created, RunVoice, err);
    else if (interruptedRun)
        err << "Interrupted: the run ended without a result.\n";
    else if (result.endedQuietly)
        out << "The run ended without a result (cancelled or aborted).\n";
    if (ended.unreadSettings && !result.error)
        err << "halvorin run: cannot read the settings back: error " << ended.unreadSettings->Number() << ": "
            << ended.unreadSettings->Description() << "\n";
    return code;
}

// Writes the outputs and lists them. An interrupt while they are written ends the writing after the file at
// hand, and an interrupted run or writing publishes nothing: the folder keeps the previous run's outputs.
// Another run's folder in use is waited for, saying so. `published` says whether this run's outputs are in.
// Returns the exit code of the writing.
int WriteOutputs(const run::RunResult& result, const run::RunOptions& options, bool interruptedRun, bool showProgress,
                 bool& published, std::ostream& out, std::ostream& err) {
    try {
        auto progress = [&](const std::string& message, double percent) {
            if (showProgress) DrawStep(message, percent);
        };
        auto waiting = [&](const std::string& holder) {
            if (showProgress) ClearProgress();
            err << run::WaitingForFolderLine("halvorin run", options.outDir, holder);
        };
        const run::OutputsReport report = run::WriteRunOutputs(
            result, options, interruptedRun, [] { return interrupted != 0; }, progress, waiting);
        if (showProgress) ClearProgress();
        published = report.published;
        for (const run::OutputFate& fate : report.files) {
            if (fate.written && !options.quiet) out << "wrote " << fate.path << "\n";
            if (!fate.written && !report.interrupted)
                err << "halvorin run: " << fate.name << " was not written: " << fate.reason << "\n";
        }
        if (report.interrupted)
            err << (interruptedRun ? "The outputs were not written" : "Interrupted before the outputs were in") << "; "
                << options.outDir << " keeps what it held.\n";
        return report.AllWritten() ? run::exit_code::Ok : run::exit_code::Usage;
    } catch (...) {
        if (showProgress) ClearProgress();
        return run::ReportFailure(std::current_exception(), run::Raiser::Host,
                                  std::string(RunVoice) + ": cannot write the results", err);
    }
}

}  // namespace

int RunMain(const run::RunOptions& options, std::ostream& out, std::ostream& err) {
    run::RunResult result;
    result.file = options.file;
    result.sample = options.sample;
    result.selections = options.selections;

    // Whatever stands in the way of the outputs is found before the work, not after it.
    std::shared_ptr<run::RecordingUi> ui;
    try {
        // The engine would refuse its threads only once the component runs, which then fails with another error.
        if (const std::string problem = xic::ThreadsVariableProblem(); !problem.empty())
            throw std::invalid_argument(problem);
        run::OutputLimitBytes();  // a limit that is no number is refused now, not once the run is done
        run::CheckOutputFolder(options.outDir);
        ui = std::make_shared<run::RecordingUi>(ChooseUi(options.ui));
    } catch (...) {
        return run::ReportFailure(std::current_exception(), run::Raiser::Host, RunVoice, err);
    }
    const run::UiBackendScope uiScope(ui);

    // The run's own settings, on a private copy of the store, before any work starts.
    std::optional<run::PrivateStore> privateStore;
    try {
        run::ApplyRunSettings(options.settings, privateStore, out);
    } catch (...) {
        return run::ReportFailure(std::current_exception(), run::Raiser::Component, RunVoice, err);
    }

    // From here to the end an interrupt stops the run, or the writing, at the next point that can stop.
    interrupted = 0;
    const run::ScopedSignals interruptHandler(OnInterrupt);
    const bool showProgress = !options.quiet && IsTerminal(stderr);
    objects::HostSession session;
    platform::ClassRegistration engine = xic::RegisterFastXicClass();
    std::vector<std::string> notes;
    if (const std::optional<int> failed = OpenSource(session, options, result, showProgress, notes, err))
        return *failed;
    if (interrupted) {
        err << "Interrupted before the run started.\n";
        return run::exit_code::Interrupted;
    }
    std::unique_ptr<xic::RunIndexBuild> indexBuild = run::StartRunIndex(options, notes);
    // Before the component starts, so a run that will find nothing says why first.
    for (const std::string& note : notes) err << util::ShownLines(note) << "\n";

    if (showProgress) session.SetProgressListener(DrawProgress);
    const run::ComponentRun ended = run::RunOnce(result, options.ctrl, options.shift, out);
    const bool interruptedRun = interrupted != 0;
    for (const std::string& note : xic::TakeIndexNotices()) err << note << "\n";
    if (indexBuild && !interruptedRun) {
        const run::RunIndexOutcome indexed =
            run::FinishRunIndex(*indexBuild, options.file, [] { return interrupted == 0; });
        if (!indexed.note.empty())
            err << indexed.note << "\n";
        else if (!options.quiet)
            out << "indexed " << options.file << ": " << indexed.path << "\n";
    }
    indexBuild.reset();
    session.SetProgressListener(nullptr);
    // The host's own failure is the program's to report, as any other of its failures.
    if (ended.hostFailure) std::rethrow_exception(ended.failure);

    result.shown = ui->Shown();
    try {
        result.workspace = session.Snapshot(objects::PointsInRecord::Shared);
    } catch (const platform::ScriptError& e) {
        // The source pane's TIC, summed only now that it is shown, meets a spectrum it cannot read: nothing
        // of the run can be shown without it, as when a pane cannot be opened.
        err << "halvorin run: " << util::ShownLines(e.Description()) << "\n";
        return run::exit_code::Usage;
    }
    if (!result.error && result.workspace.panes.size() < 2) result.endedQuietly = true;
    if (result.settings && result.workspace.panes.size() >= 2)
        if (const std::string note = SettingsNote(*result.settings); !note.empty())
            err << RunVoice << ": " << note << "\n";

    int code = ReportRunEnd(result, ended, interruptedRun, out, err);
    bool published = false;
    code = run::FirstFailure(code, WriteOutputs(result, options, interruptedRun, showProgress, published, out, err));
    // Once the outputs are in, the run is over: an interrupt that comes later changes neither them nor the
    // exit code their record agrees with.
    if (interrupted && !published) code = run::exit_code::Interrupted;
    return code;
}

int RequestMain(HostRequest request, const std::string& uiChoice, std::ostream& out, std::ostream& err) {
    std::shared_ptr<run::RecordingUi> ui;
    try {
        std::shared_ptr<platform::UiBackend> chosen = ChooseUi(uiChoice);
        if (chosen) ui = std::make_shared<run::RecordingUi>(std::move(chosen));
    } catch (...) {
        return run::ReportFailure(std::current_exception(), run::Raiser::Host, ProgramVoice, err);
    }
    const run::UiBackendScope uiScope(ui);
    // A scripted showing is seen by nobody: the message boxes it met are printed, before any error.
    const bool scripted = uiChoice.rfind("script:", 0) == 0;
    auto printBoxes = [&] {
        if (!ui || !scripted) return;
        for (const platform::UiEvent& e : ui->Shown())
            if (e.messageBox) err << "[" << e.messageBox->caption << "] " << e.messageBox->text << "\n";
    };
    bool created = false;
    try {
        run::EnsureComponentRegistered(out);
        platform::Ref<platform::Dispatch> script = run::CreateProcessClass();
        created = true;
        platform::InvokeByName(*script, request == HostRequest::ShowPrefs ? "ShowPrefs" : "ShowDesc",
                               platform::InvokeKind::Method);
        printBoxes();
    } catch (...) {
        printBoxes();
        return run::ReportComponentFailure(std::current_exception(), created, ProgramVoice, err);
    }
    return run::exit_code::Ok;
}

}  // namespace halvorin::cli
