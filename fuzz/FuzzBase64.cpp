// Base64 text of any bytes: decoded or refused with a FormatError; a decoded block never exceeds
// three bytes per four characters.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "halvorin/data/Base64.h"
#include "halvorin/data/FormatError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    try {
        halvorin::data::DecodeBase64({reinterpret_cast<const char*>(data), size}, out);
        if (out.size() > (size + 3) / 4 * 3) __builtin_trap();
    } catch (const halvorin::data::FormatError&) {
    }
    return 0;
}
