// The Windows form: the apartment, the console and the wide command line.
#include "halvorin/cli/ProgramSystem.h"

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

#include "halvorin/util/OsFiles.h"

namespace halvorin::cli {

// Prepares the process for COM and a UTF-8 console while a ProgramEnvironment lives, then restores
// what Saved's initializers recorded, so Saved must be built before the console is changed.
struct ProgramEnvironment::Saved {
    UINT codePage = GetConsoleOutputCP();
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // False when standard error is not a console. This initializer fills mode, which must
    // therefore be declared earlier.
    bool hasMode = GetConsoleMode(error, &mode) != 0;
};

ProgramEnvironment::ProgramEnvironment() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    saved_ = std::make_unique<Saved>();
    SetConsoleOutputCP(CP_UTF8);
    if (saved_->hasMode) SetConsoleMode(saved_->error, saved_->mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

ProgramEnvironment::~ProgramEnvironment() {
    SetConsoleOutputCP(saved_->codePage);
    if (saved_->hasMode) SetConsoleMode(saved_->error, saved_->mode);
    CoUninitialize();
}

// Ignores the argv it is given, whose narrow form can lose characters outside the process's code
// page.
std::vector<std::string> ProgramArguments(int, char**) {
    int count = 0;
    std::unique_ptr<wchar_t*, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(util::os::Utf8(wide.get()[i]));
    return arguments;
}

}  // namespace halvorin::cli
