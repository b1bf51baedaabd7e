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

#include "halvorin/automation/Registrar.h"
#include "halvorin/cli/ComponentVersion.h"
#include "halvorin/cli/ExperimentChoice.h"
#include "halvorin/cli/OutputFolder.h"
#include "halvorin/cli/RecordingUi.h"
#include "halvorin/cli/RunOutputs.h"
#include "halvorin/cli/ScopedSignals.h"
#include "halvorin/cli/UiBackendScope.h"
#include "halvorin/data/DataFile.h"
#include "halvorin/data/Utf8Text.h"
#include "halvorin/objects/HostSession.h"
#include "halvorin/objects/Interrupt.h"
#include "halvorin/objects/MemoryBudget.h"
#include "halvorin/xic/FastXicEngine.h"
#include "platform/Creation.h"
#include "platform/ErrorDetail.h"
#include "platform/KeyState.h"
#include "platform/MessageQueue.h"
#include "platform/TerminalUi.h"

namespace halvorin::cli {

namespace {

// The component is found only through the registry, never linked in.
constexpr std::string_view ProcessClassProgId = "Pelmorix.ProcessClass";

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

// The experiment asked for, and the notes about it and the selection; std::invalid_argument when the sample
// has none of the kind asked for. A file or sample that cannot be read is left to the host to report.
ExperimentChoice ChooseSourceExperiment(const RunOptions& options) {
    ExperimentRequest request{options.experiment, options.msLevel, options.polarity};
    std::shared_ptr<const data::DataFile> file;
    try {
        file = data::OpenDataFile(options.file);
    } catch (const std::exception&) {
        return {request.number == 0 ? 1 : request.number, {}, {}};
    }
    for (const data::Sample& sample : file->Samples()) {
        if (sample.number != options.sample) continue;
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

platform::Ref<platform::Dispatch> CreateProcessClass() {
    return platform::CreateObject(ProcessClassProgId).As<platform::Dispatch>();
}

constexpr std::string_view ProgramVoice = "halvorin";
constexpr std::string_view RunVoice = "halvorin run";

// A failure of a call into the component, as the exit-code map tells it, then what the host knows beside the
// component's error: how to mend a component that could not be created, and what the component left beside
// its error (a stored setting that does not convert: which, where, what), since the error keeps the
// platform's text.
int ReportComponentFailure(std::exception_ptr caught, bool created, std::string_view who, std::ostream& err) {
    const Failure failure = DescribeFailure(caught, Raiser::Component, who);
    err << data::ShownLines(failure.message) << "\n";
    if (failure.exitCode != exit_code::Component) return failure.exitCode;
    const int32_t number = platform::ToErrorInfo(caught).number;
    if (!created)
        if (const std::string hint = automation::CreationHint(std::string(ProcessClassProgId), number); !hint.empty())
            err << hint << "\n";
    if (auto detail = platform::TakeErrorDetail(number)) err << "halvorin: " << *detail << "\n";
    return failure.exitCode;
}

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

void EnsureComponentRegistered(std::ostream& out) {
    try {
        platform::ClassIdFromProgId(ProcessClassProgId);
    } catch (const platform::ScriptError&) {
        const std::string library = automation::DefaultLibraryPath();
        out << "The component is not registered yet; registering " << library << "\n";
        automation::Register(library, out);
    }
}

void PickScriptMenuItem(bool ctrl, bool shift, std::ostream& out, bool* created) {
    EnsureComponentRegistered(out);
    platform::Ref<platform::Dispatch> script = CreateProcessClass();
    if (created) *created = true;
    // The modifier keys are held for the menu pick, as the host dispatches it.
    std::optional<platform::HeldKey> control, shiftKey;
    if (ctrl) control.emplace(platform::VirtualKeyControl);
    if (shift) shiftKey.emplace(platform::VirtualKeyShift);
    platform::InvokeByName(*script, "ProcessActive", platform::InvokeKind::Method);
}

std::optional<platform::ScriptError> RecordRunContext(RunResult& result) {
    std::optional<platform::ScriptError> unreadSettings;
    try {
        result.settings = ReadSettings();
    } catch (const platform::ScriptError& e) {
        unreadSettings = e;
    }
    result.programVersion = ProgramVersion();
    result.componentVersion = ComponentVersion(std::string(ProcessClassProgId));
    return unreadSettings;
}

int RunMain(const RunOptions& options, std::ostream& out, std::ostream& err) {
    RunResult result;
    result.file = options.file;
    result.sample = options.sample;
    result.selections = options.selections;

    // Whatever stands in the way of the outputs is found before the work, not after it.
    std::shared_ptr<RecordingUi> ui;
    try {
        CheckOutputFolder(options.outDir);
        ui = std::make_shared<RecordingUi>(ChooseUi(options.ui));
    } catch (...) {
        return ReportFailure(std::current_exception(), Raiser::Host, RunVoice, err);
    }
    const UiBackendScope uiScope(ui);

    // The run's own settings, on a private copy of the store, before any work starts.
    std::optional<PrivateStore> privateStore;
    if (!options.settings.empty()) {
        try {
            privateStore.emplace();
            EnsureComponentRegistered(out);
            ApplySettings(options.settings);
        } catch (...) {
            return ReportFailure(std::current_exception(), Raiser::Component, RunVoice, err);
        }
    }

    // From here to the end an interrupt stops the run, or the writing, at the next point that can stop.
    interrupted = 0;
    const ScopedSignals interruptHandler(OnInterrupt);
    const bool showProgress = !options.quiet && IsTerminal(stderr);
    objects::HostSession session;
    platform::ClassRegistration engine = xic::RegisterFastXicClass();
    std::vector<std::string> notes;
    try {
        if (showProgress) DrawStep("Reading " + options.file, 0);
        ExperimentChoice choice = ChooseSourceExperiment(options);
        result.experiment = choice.number;
        result.experimentName = choice.name;
        notes = std::move(choice.notes);
        session.OpenSourcePane(options.file, options.sample, result.experiment, options.selections,
                               objects::TicSums::WhenRead);
        if (showProgress) ClearProgress();
    } catch (...) {
        if (showProgress) ClearProgress();
        return ReportFailure(std::current_exception(), Raiser::Host, RunVoice, err);
    }
    if (interrupted) {
        err << "Interrupted before the run started.\n";
        return exit_code::Interrupted;
    }
    // Before the component starts, so a run that will find nothing says why first.
    for (const std::string& note : notes) err << data::ShownLines(note) << "\n";
    if (showProgress) session.SetProgressListener(DrawProgress);

    std::exception_ptr componentFailure;
    bool created = false;
    // The component pumps between its steps; only the XIC engine posts to this thread while it runs.
    platform::WaitOnlyForExpectedPosts(true);
    try {
        PickScriptMenuItem(options.ctrl, options.shift, out, &created);
    } catch (const platform::ScriptError& e) {
        result.error = RunError{e.Number(), e.Description()};
        componentFailure = std::current_exception();
    }
    platform::WaitOnlyForExpectedPosts(false);
    const bool interruptedRun = interrupted != 0;
    // A run refused for its size fails by that cause, whatever the component made of the refusal.
    const std::optional<std::string> memoryRefused = objects::TakeMemoryRefusal();
    session.SetProgressListener(nullptr);
    objects::ClearInterrupt();

    const std::optional<platform::ScriptError> unreadSettings = RecordRunContext(result);

    result.shown = ui->Shown();
    try {
        result.workspace = session.Snapshot(objects::PointsInRecord::Shared);
    } catch (const platform::ScriptError& e) {
        // The source pane's TIC, summed only now that it is shown, meets a spectrum it cannot read: nothing
        // of the run can be shown without it, as when a pane cannot be opened.
        err << "halvorin run: " << data::ShownLines(e.Description()) << "\n";
        return exit_code::Usage;
    }
    if (!result.error && result.workspace.panes.size() < 2) result.endedQuietly = true;

    int code = exit_code::Ok;
    if (memoryRefused)
        code =
            ReportFailure(std::make_exception_ptr(objects::MemoryRefused(*memoryRefused)), Raiser::Host, RunVoice, err);
    else if (componentFailure)
        code = ReportComponentFailure(componentFailure, created, RunVoice, err);
    else if (interruptedRun)
        err << "Interrupted: the run ended without a result.\n";
    else if (result.endedQuietly)
        out << "The run ended without a result (cancelled or aborted).\n";
    if (unreadSettings && !result.error)
        err << "halvorin run: cannot read the settings back: error " << unreadSettings->Number() << ": "
            << unreadSettings->Description() << "\n";

    // An interrupt while the outputs are written ends the writing after the file at hand; the record says
    // which files were not written. An interrupted run writes only its record.
    try {
        auto progress = [&](const std::string& message, double percent) {
            if (showProgress) DrawStep(message, percent);
        };
        const OutputsReport report = WriteRunOutputs(
            result, options, interruptedRun, [] { return interrupted != 0; }, progress);
        if (showProgress) ClearProgress();
        for (const OutputFate& fate : report.files) {
            if (fate.written && !options.quiet) out << "wrote " << fate.path << "\n";
            if (!fate.written && !report.interrupted)
                err << "halvorin run: " << fate.name << " was not written: " << fate.reason << "\n";
        }
        if (report.interrupted && !interruptedRun) err << "Interrupted while writing the outputs.\n";
        if (!report.AllWritten()) code = FirstFailure(code, exit_code::Usage);
    } catch (...) {
        if (showProgress) ClearProgress();
        code = FirstFailure(code, ReportFailure(std::current_exception(), Raiser::Host,
                                                std::string(RunVoice) + ": cannot write the results", err));
    }
    if (interrupted) code = exit_code::Interrupted;
    return code;
}

int RequestMain(HostRequest request, const std::string& uiChoice, std::ostream& out, std::ostream& err) {
    std::shared_ptr<RecordingUi> ui;
    try {
        std::shared_ptr<platform::UiBackend> chosen = ChooseUi(uiChoice);
        if (chosen) ui = std::make_shared<RecordingUi>(std::move(chosen));
    } catch (...) {
        return ReportFailure(std::current_exception(), Raiser::Host, ProgramVoice, err);
    }
    const UiBackendScope uiScope(ui);
    // A scripted showing is seen by nobody: the message boxes it met are printed, before any error.
    const bool scripted = uiChoice.rfind("script:", 0) == 0;
    auto printBoxes = [&] {
        if (!ui || !scripted) return;
        for (const platform::UiEvent& e : ui->Shown())
            if (e.messageBox) err << "[" << e.messageBox->caption << "] " << e.messageBox->text << "\n";
    };
    bool created = false;
    try {
        EnsureComponentRegistered(out);
        platform::Ref<platform::Dispatch> script = CreateProcessClass();
        created = true;
        platform::InvokeByName(*script, request == HostRequest::ShowPrefs ? "ShowPrefs" : "ShowDesc",
                               platform::InvokeKind::Method);
        printBoxes();
    } catch (...) {
        printBoxes();
        return ReportComponentFailure(std::current_exception(), created, ProgramVoice, err);
    }
    return exit_code::Ok;
}

}  // namespace halvorin::cli
