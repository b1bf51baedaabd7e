// A store file of any bytes: reading a value either works or raises the store's file error (75) naming
// the file; it never crashes and never rewrites the file it could not parse.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ScriptError.h"
#include "platform/Store.h"

namespace {

std::vector<char> Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/fuzz-store-" + std::to_string(::getpid()) + ".ini";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    platform::UserStore store(path);
    bool readable = true;
    try {
        store.Read("Software/Pelmorix Nilo/Script Settings", "Start Mass");
        store.SubKeys("Software");
    } catch (const platform::ScriptError& e) {
        if (e.Number() != platform::errors::FileAccess) __builtin_trap();
        readable = false;
    }
    if (!readable) {
        try {
            store.Write("Software/Pelmorix Nilo/Script Settings", "Start Mass", "100");
        } catch (const platform::ScriptError&) {
        }
        std::vector<char> after = Contents(path);
        if (after.size() != size || !std::equal(after.begin(), after.end(), reinterpret_cast<const char*>(data)))
            __builtin_trap();
    }
    return 0;
}
