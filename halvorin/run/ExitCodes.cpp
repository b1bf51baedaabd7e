/*
 * Turns a caught exception into an exit code and a message, and keeps the table of codes that the
 * help text prints. ReportFailure gets both from DescribeFailure, writes the message and hands
 * back the code for the process to end with. Who raised the error decides as much as its type: the
 * same ScriptError is a component error or a usage error depending on `raiser`.
 */
#include "halvorin/run/ExitCodes.h"

#include <algorithm>
#include <ostream>

#include "halvorin/objects/MemoryBudget.h"
#include "halvorin/util/Utf8Text.h"
#include "platform/ScriptError.h"

namespace halvorin::run {

namespace {

Failure Describe(std::exception_ptr caught, Raiser raiser, std::string_view who) {
    const std::string voice = std::string(who) + ": ";
    try {
        // Rethrowing lets the handlers sort the exception by type. Their order matters:
        // std::exception would also take a bad_alloc if it stood before it.
        std::rethrow_exception(caught);
    } catch (const objects::MemoryRefused& e) {
        return {exit_code::Usage, voice + e.what()};
    } catch (const platform::ScriptError& e) {
        // The runtime carries the component's bad_alloc as 7: a machine too small is no error of the component.
        if (raiser == Raiser::Component && e.Number() == platform::errors::OutOfMemory)
            return {exit_code::Usage, voice + "out of memory while the component ran"};
        // Only this case leaves out the `who` prefix, giving the "error NUMBER: DESCRIPTION" form
        // that the table promises.
        if (raiser == Raiser::Component)
            return {exit_code::Component, "error " + std::to_string(e.Number()) + ": " + e.Description()};
        // The host's own numbers (a library not found, a sample that does not exist) tell a user nothing more.
        return {exit_code::Usage, voice + e.Description()};
    } catch (const std::bad_alloc& e) {
        return {exit_code::Usage, voice + "out of memory (" + e.what() + ")"};
    } catch (const std::exception& e) {
        return {exit_code::Usage, voice + e.what()};
    } catch (...) {
        return {exit_code::Usage, voice + "an unexpected failure"};
    }
}

}  // namespace

Failure DescribeFailure(std::exception_ptr caught, Raiser raiser, std::string_view who) noexcept {
    try {
        return Describe(std::move(caught), raiser, who);
    } catch (...) {
        // Composing the text ran out of memory: the code still tells.
        return {exit_code::Usage, {}};
    }
}

int ReportFailure(std::exception_ptr caught, Raiser raiser, std::string_view who, std::ostream& err) {
    const Failure failure = DescribeFailure(std::move(caught), raiser, who);
    err << util::ShownLines(failure.message) << "\n";
    return failure.exitCode;
}

std::span<const ExitCodeMeaning> ExitCodeMeanings() {
    static constexpr ExitCodeMeaning meanings[] = {
        {exit_code::Ok, "done"},
        {exit_code::Usage, "bad usage, an unreadable file, an output not written, or too little memory"},
        {exit_code::Component, "an error the component raised, printed as error NUMBER: DESCRIPTION"},
        {exit_code::Interrupted, "interrupted (Ctrl-C)"},
    };
    return meanings;
}

std::string ExitCodesHelp(std::initializer_list<int> codes) {
    std::string text = "Exit codes:\n";
    for (const ExitCodeMeaning& m : ExitCodeMeanings()) {
        // An empty list selects the whole table. Lines keep the table's order, and a requested
        // code without an entry is left out.
        if (codes.size() && std::find(codes.begin(), codes.end(), m.code) == codes.end()) continue;
        const std::string code = std::to_string(m.code);
        // Pads the code to five columns: "2" gets four spaces. A code longer than five characters
        // would make the unsigned count wrap.
        text += "  " + code + std::string(5 - code.size(), ' ') + std::string(m.meaning) + "\n";
    }
    return text;
}

}  // namespace halvorin::run
