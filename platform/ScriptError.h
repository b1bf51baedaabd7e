#pragma once
// The one error type of the system: a signed 32-bit number and a description.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "platform/Export.h"

namespace platform {

class PLATFORM_API ScriptError : public std::runtime_error {
public:
    ScriptError(int32_t number, std::string description);
    ~ScriptError() override;  // out of line: one typeinfo for every library of the process

    int32_t Number() const noexcept { return number_; }
    const std::string& Description() const noexcept { return description_; }

private:
    int32_t number_;
    std::string description_;
};

// The platform's standard numbers.
namespace errors {
constexpr int32_t InvalidArgument = 5;
constexpr int32_t Overflow = 6;
constexpr int32_t OutOfMemory = 7;
constexpr int32_t SubscriptOutOfRange = 9;
constexpr int32_t DivisionByZero = 11;
constexpr int32_t TypeMismatch = 13;
constexpr int32_t FileAccess = 75;  // the settings store or the registry cannot be read or written
constexpr int32_t ObjectNotSet = 91;
constexpr int32_t CannotCreateObject = 429;
constexpr int32_t NoSuchMember = 438;
constexpr int32_t WrongArgumentCount = 450;
constexpr int32_t Abort = static_cast<int32_t>(0x80004004u);  // E_ABORT, -2147467260
constexpr int32_t Fail = static_cast<int32_t>(0x80004005u);   // E_FAIL: a failure with no number of its own
}  // namespace errors

// The standard text of a standard number; an empty string for any other number.
PLATFORM_API const char* StandardErrorText(int32_t number) noexcept;

// A ScriptError with the standard text, optionally followed by ": detail".
PLATFORM_API ScriptError StandardError(int32_t number, const std::string& detail = {});

[[noreturn]] PLATFORM_API void RaiseStandard(int32_t number, const std::string& detail = {});

// A caught failure as a caller sees it. Every boundary that turns an exception into a number and a text uses
// this one translation: a ScriptError keeps its own, running out of memory is 7 "Out of memory", any other
// exception is E_FAIL with its message.
struct ErrorNumberAndText {
    int32_t number = 0;
    std::string description;
};

// Never throws: when even the description cannot be copied, the number stands alone.
PLATFORM_API ErrorNumberAndText ToErrorInfo(std::exception_ptr caught) noexcept;

// The same translation as a ScriptError, for boundaries that pass failures on.
PLATFORM_API ScriptError ToScriptError(std::exception_ptr caught);

}  // namespace platform
