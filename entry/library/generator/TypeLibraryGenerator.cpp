// Writes the component's type library and version information, from the tables the classes dispatch with,
// for the build to embed in the library file.
#include <cstdio>
#include <fstream>
#include <string>

#include "entry/library/ComponentTypeLibrary.h"
#include "entry/library/ComponentVersionInfo.h"
#include "platform/ScriptError.h"

namespace {

bool WriteFile(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "pelmorix_typelib_generator: cannot write %s\n", path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TYPELIB.json VERSION.json\n", argv[0]);
        return 2;
    }
    try {
        platform::TypeLibrary library = pelmorix::library::ComponentTypeLibrary();
        platform::CheckTypeLibrary(library);
        if (!WriteFile(argv[1], platform::TypeLibraryToJson(library))) return 1;
        if (!WriteFile(argv[2], platform::VersionInfoToJson(pelmorix::library::ComponentVersionInfo()))) return 1;
    } catch (const platform::ScriptError& e) {
        std::fprintf(stderr, "pelmorix_typelib_generator: error %d: %s\n", e.Number(), e.Description().c_str());
        return 1;
    }
    return 0;
}
