#include "halvorin/cli/RunCommand.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "halvorin/automation/Registrar.h"
#include "halvorin/cli/ExperimentChoice.h"
#include "halvorin/cli/RecordingUi.h"
#include "halvorin/cli/RunOutputs.h"
#include "halvorin/data/DataFile.h"
#include "halvorin/objects/HostSession.h"
#include "halvorin/objects/Interrupt.h"
#include "halvorin/xic/FastXicEngine.h"
#include "platform/Creation.h"
#include "platform/ErrorDetail.h"
#include "platform/KeyState.h"
#include "platform/TerminalUi.h"

namespace halvorin::cli {

namespace {

// The component is found only through the registry, never linked in.
constexpr std::string_view ProcessClassProgId = "Pelmorix.ProcessClass";

#ifdef _WIN32
// The console's Ctrl-C handler runs on a thread of its own.
std::atomic<int> interrupted{0};

BOOL WINAPI OnInterrupt(DWORD event) noexcept {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    interrupted = 1;
    objects::RequestInterrupt();
    return TRUE;
}

// Ctrl-C is the user's interrupt for as long as the run works.
class InterruptHandler {
public:
    InterruptHandler() {
        interrupted = 0;
        SetConsoleCtrlHandler(OnInterrupt, TRUE);
    }
    ~InterruptHandler() { SetConsoleCtrlHandler(OnInterrupt, FALSE); }
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;
};

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}
#else
volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int) {
    interrupted = 1;
    objects::RequestInterrupt();
}

// Ctrl-C is the user's interrupt for as long as the run works.
class InterruptHandler {
public:
    InterruptHandler() {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptHandler() { sigaction(SIGINT, &previous_, nullptr); }
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

private:
    struct sigaction previous_ {};
};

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
        if (!options.selections.empty())
            if (auto warning = SelectionWarning(sample, choice.number, options.selections.front()))
                choice.notes.push_back(*warning);
        return choice;
    }
    return {request.number == 0 ? 1 : request.number, {}, {}};
}

platform::Ref<platform::Dispatch> CreateProcessClass() {
    return platform::CreateObject(ProcessClassProgId).As<platform::Dispatch>();
}

// The component's error keeps the platform's text; what it left beside it (a stored setting that does not
// convert: which, where, what) tells the user what to correct.
void PrintErrorDetail(int32_t number, std::ostream& err) {
    if (auto detail = platform::TakeErrorDetail(number)) err << "halvorin: " << *detail << "\n";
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

int RunMain(const RunOptions& options, std::ostream& out, std::ostream& err) {
    RunResult result;
    result.file = options.file;
    result.sample = options.sample;
    result.selections = options.selections;

    std::shared_ptr<RecordingUi> ui;
    try {
        ui = std::make_shared<RecordingUi>(ChooseUi(options.ui));
    } catch (const std::exception& e) {
        err << "halvorin run: " << e.what() << "\n";
        return exit_code::Usage;
    }
    platform::SetUiBackend(ui);

    objects::HostSession session;
    platform::ClassRegistration engine = xic::RegisterFastXicClass();
    std::vector<std::string> notes;
    try {
        ExperimentChoice choice = ChooseSourceExperiment(options);
        result.experiment = choice.number;
        result.experimentName = choice.name;
        notes = std::move(choice.notes);
        session.OpenSourcePane(options.file, options.sample, result.experiment, options.selections);
    } catch (const platform::ScriptError& e) {
        err << "halvorin run: " << e.Description() << "\n";
        platform::SetUiBackend(nullptr);
        return exit_code::Usage;
    } catch (const std::exception& e) {
        err << "halvorin run: " << e.what() << "\n";
        platform::SetUiBackend(nullptr);
        return exit_code::Usage;
    }
    // Before the component starts, so a run that will find nothing says why first.
    for (const std::string& note : notes) err << note << "\n";
    if (!options.quiet && IsTerminal(stderr)) session.SetProgressListener(DrawProgress);

    int code = exit_code::Ok;
    std::string hint;
    {
        InterruptHandler interruptHandler;
        bool created = false;
        try {
            PickScriptMenuItem(options.ctrl, options.shift, out, &created);
        } catch (const platform::ScriptError& e) {
            result.error = RunError{e.Number(), e.Description()};
            code = exit_code::Component;
            if (!created) hint = automation::CreationHint(std::string(ProcessClassProgId), e.Number());
        }
        if (interrupted) code = exit_code::Interrupted;
    }
    session.SetProgressListener(nullptr);
    objects::ClearInterrupt();

    result.shown = ui->Shown();
    result.workspace = session.Snapshot();
    if (!result.error && result.workspace.panes.size() < 2) result.endedQuietly = true;

    if (result.error) {
        err << "error " << result.error->number << ": " << result.error->description << "\n";
        if (!hint.empty()) err << hint << "\n";
        PrintErrorDetail(result.error->number, err);
    } else if (code == exit_code::Interrupted)
        err << "Interrupted: the run ended without a result.\n";
    else if (result.endedQuietly)
        out << "The run ended without a result (cancelled or aborted).\n";

    {
        // Ctrl-C while the outputs are written ends the writing after the file at hand: killed there, a
        // temporary file would stay behind. An interrupted run records only what happened, in result.json.
        const bool interruptedRun = code == exit_code::Interrupted;
        InterruptHandler writingHandler;
        try {
            for (const std::string& path :
                 WriteRunOutputs(result, options, [&] { return interruptedRun || interrupted != 0; }))
                if (!options.quiet) out << "wrote " << path << "\n";
        } catch (const std::exception& e) {
            err << "halvorin run: cannot write the results: " << e.what() << "\n";
            if (code == exit_code::Ok) code = exit_code::Usage;
        }
        if (interrupted) code = exit_code::Interrupted;
    }
    platform::SetUiBackend(nullptr);
    return code;
}

int RequestMain(HostRequest request, const std::string& uiChoice, std::ostream& out, std::ostream& err) {
    bool created = false;
    std::shared_ptr<RecordingUi> ui;
    // A scripted showing is seen by nobody: the message boxes it met are printed, before any error.
    const bool scripted = uiChoice.rfind("script:", 0) == 0;
    auto printBoxes = [&] {
        if (!ui || !scripted) return;
        for (const platform::UiEvent& e : ui->Shown())
            if (e.messageBox) err << "[" << e.messageBox->caption << "] " << e.messageBox->text << "\n";
    };
    try {
        std::shared_ptr<platform::UiBackend> chosen = ChooseUi(uiChoice);
        if (chosen) ui = std::make_shared<RecordingUi>(std::move(chosen));
        platform::SetUiBackend(ui);
        EnsureComponentRegistered(out);
        platform::Ref<platform::Dispatch> script = CreateProcessClass();
        created = true;
        platform::InvokeByName(*script, request == HostRequest::ShowPrefs ? "ShowPrefs" : "ShowDesc",
                               platform::InvokeKind::Method);
        printBoxes();
    } catch (const platform::ScriptError& e) {
        printBoxes();
        err << "error " << e.Number() << ": " << e.Description() << "\n";
        if (!created) {
            const std::string hint = automation::CreationHint(std::string(ProcessClassProgId), e.Number());
            if (!hint.empty()) err << hint << "\n";
        }
        PrintErrorDetail(e.Number(), err);
        platform::SetUiBackend(nullptr);
        return exit_code::Component;
    } catch (const std::exception& e) {
        err << "halvorin: " << e.what() << "\n";
        platform::SetUiBackend(nullptr);
        return exit_code::Usage;
    }
    platform::SetUiBackend(nullptr);
    return exit_code::Ok;
}

}  // namespace halvorin::cli
