/*
 * Builds numbered errors and turns caught exceptions back into a number and a text. StandardError
 * joins a standard text with a detail, and RaiseStandard throws the result. In the other direction
 * ToErrorInfo sorts an exception by its type, and ToScriptError wraps that answer.
 */
#include "platform/ScriptError.h"

namespace platform {

// The base is initialised first and copies the text; only then may the member take it by move.
ScriptError::ScriptError(int32_t number, std::string description)
    : std::runtime_error(description), number_(number), description_(std::move(description)) {}

ScriptError::~ScriptError() = default;

const char* StandardErrorText(int32_t number) noexcept {
    switch (number) {
        case errors::InvalidArgument: return "Invalid procedure call or argument";
        case errors::Overflow: return "Overflow";
        case errors::OutOfMemory: return "Out of memory";
        case errors::SubscriptOutOfRange: return "Subscript out of range";
        case errors::DivisionByZero: return "Division by zero";
        case errors::TypeMismatch: return "Type mismatch";
        case errors::FileAccess: return "Path/File access error";
        case errors::ObjectNotSet: return "Object variable not set";
        case errors::CannotCreateObject: return "Component can't create object";
        case errors::NoSuchMember: return "Object doesn't support this property or method";
        case errors::WrongArgumentCount: return "Wrong number of arguments or invalid property assignment";
        case errors::Abort: return "Operation aborted";
        default: return "";
    }
}

ScriptError StandardError(int32_t number, const std::string& detail) {
    std::string text = StandardErrorText(number);
    // Number 6 with detail "x" gives "Overflow: x"; a number without a standard text gives just
    // "x", with no stray colon.
    if (!detail.empty()) text += text.empty() ? detail : ": " + detail;
    return ScriptError(number, std::move(text));
}

void RaiseStandard(int32_t number, const std::string& detail) {
    throw StandardError(number, detail);
}

ErrorNumberAndText ToErrorInfo(std::exception_ptr caught) noexcept {
    ErrorNumberAndText out;
    // An exception thrown inside a handler skips its sibling handlers, so only this outer try can
    // catch a failed text copy. Each handler sets the number before the text for that reason.
    try {
        try {
            // `caught` must not be null. ScriptError and bad_alloc derive from std::exception, so
            // their handlers have to precede the general one.
            std::rethrow_exception(caught);
        } catch (const ScriptError& e) {
            out.number = e.Number();
            out.description = e.Description();
        } catch (const std::bad_alloc&) {
            out.number = errors::OutOfMemory;
            out.description = StandardErrorText(errors::OutOfMemory);
        } catch (const std::exception& e) {
            out.number = errors::Fail;
            out.description = e.what();
        } catch (...) {
            out.number = errors::Fail;
            out.description = "Unexpected failure";
        }
    } catch (...) {
        // Copying the text ran out of memory: the number is still right.
        out.description.clear();
    }
    return out;
}

// Unlike ToErrorInfo this may throw, since constructing the ScriptError copies the text.
ScriptError ToScriptError(std::exception_ptr caught) {
    ErrorNumberAndText info = ToErrorInfo(std::move(caught));
    return ScriptError(info.number, std::move(info.description));
}

}  // namespace platform
