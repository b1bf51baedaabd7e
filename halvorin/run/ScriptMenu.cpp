/*
 * Reaches the component through its registered ProgID and reports how that went.
 * PickScriptMenuItem registers it if needed, creates the script object and invokes it by name,
 * letting errors propagate. RecordRunContext then fills the result, and ReportComponentFailure
 * turns a caught exception into messages and an exit code.
 */
#include "halvorin/run/ScriptMenu.h"

#include <ostream>
#include <string>

#include "halvorin/automation/Registrar.h"
#include "halvorin/run/ComponentVersion.h"
#include "halvorin/run/ExitCodes.h"
#include "halvorin/run/RunRecord.h"
#include "halvorin/run/RunSettings.h"
#include "halvorin/util/Utf8Text.h"
#include "platform/Creation.h"
#include "platform/ErrorDetail.h"
#include "platform/KeyState.h"

namespace halvorin::run {

void EnsureComponentRegistered(std::ostream& out) {
    try {
        // Only whether the lookup throws matters; the class id itself is dropped.
        platform::ClassIdFromProgId(ProcessClassProgId);
    } catch (const platform::ScriptError&) {
        const std::string library = automation::DefaultLibraryPath();
        out << "The component is not registered yet; registering " << library << "\n";
        automation::Register(library, out);
    }
}

platform::Ref<platform::Dispatch> CreateProcessClass() {
    return platform::CreateObject(ProcessClassProgId).As<platform::Dispatch>();
}

void PickScriptMenuItem(bool ctrl, bool shift, std::ostream& out, bool* created) {
    EnsureComponentRegistered(out);
    platform::Ref<platform::Dispatch> script = CreateProcessClass();
    // Set before the invocation, so a later throw still tells the caller that creation had
    // succeeded.
    if (created) *created = true;
    // The modifier keys are held for the menu pick, as the host dispatches it.
    std::optional<platform::HeldKey> control, shiftKey;
    // The optionals live until the function returns or throws, which spans the whole call below.
    // With ctrl alone, shiftKey stays empty.
    if (ctrl) control.emplace(platform::VirtualKeyControl);
    if (shift) shiftKey.emplace(platform::VirtualKeyShift);
    platform::InvokeByName(*script, "ProcessActive", platform::InvokeKind::Method);
}

std::optional<platform::ScriptError> RecordRunContext(RunResult& result) {
    std::optional<platform::ScriptError> unreadSettings;
    try {
        // If this throws, the assignment never happens and the versions below are still recorded.
        result.settings = ReadSettings();
    } catch (const platform::ScriptError& e) {
        unreadSettings = e;
    }
    result.programVersion = ProgramVersion();
    result.componentVersion = ComponentVersion(std::string(ProcessClassProgId));
    return unreadSettings;
}

int ReportComponentFailure(std::exception_ptr caught, bool created, std::string_view who, std::ostream& err) {
    const Failure failure = DescribeFailure(caught, Raiser::Component, who);
    err << util::ShownLines(failure.message) << "\n";
    // Failures with another exit code stop here, since the hint and the detail concern component
    // errors only.
    if (failure.exitCode != exit_code::Component) return failure.exitCode;
    const int32_t number = platform::ToErrorInfo(caught).number;
    // Once the script object existed, advice on creating it would mislead.
    if (!created)
        if (const std::string hint = automation::CreationHint(std::string(ProcessClassProgId), number); !hint.empty())
            err << hint << "\n";
    if (auto detail = platform::TakeErrorDetail(number)) err << "halvorin: " << *detail << "\n";
    return failure.exitCode;
}

}  // namespace halvorin::run
