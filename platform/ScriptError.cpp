#include "platform/ScriptError.h"

namespace platform {

ScriptError::ScriptError(int32_t number, std::string description)
    : std::runtime_error(description), number_(number), description_(std::move(description)) {}

ScriptError::~ScriptError() = default;

const char* StandardErrorText(int32_t number) noexcept {
    switch (number) {
        case errors::InvalidArgument: return "Invalid procedure call or argument";
        case errors::Overflow: return "Overflow";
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
    if (!detail.empty()) text += text.empty() ? detail : ": " + detail;
    return ScriptError(number, std::move(text));
}

void RaiseStandard(int32_t number, const std::string& detail) { throw StandardError(number, detail); }

}  // namespace platform
