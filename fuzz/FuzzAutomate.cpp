// One line of the late-bound client's script: a command, nothing, or errors::InvalidArgument.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "halvorin/automation/AutomateCommand.h"
#include "platform/ScriptError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        halvorin::automation::ParseAutomateLine({reinterpret_cast<const char*>(data), size});
    } catch (const platform::ScriptError& e) {
        if (e.Number() != platform::errors::InvalidArgument) __builtin_trap();
    }
    return 0;
}
