// The Windows form: a folder cannot be locked itself, so the lock is a hidden file inside it that only one
// process can hold open and that the system deletes when it is closed.
#include "halvorin/run/OutputFolderSystem.h"

#include <windows.h>

#include <thread>

#include "halvorin/util/AtomicFile.h"
#include "halvorin/util/OsFiles.h"

namespace halvorin::run::system {

FolderLock::FolderLock(const std::string& folder, const LockWait& wait, const std::string&)
    : path_(folder + "\\" + FolderLockName) {
    const std::wstring path = util::os::WidePath(folder + "\\" + FolderLockName);
    const auto deadline = std::chrono::steady_clock::now() + wait.limit;
    bool told = false;
    for (;;) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<intptr_t>(file);
            return;
        }
        const DWORD error = GetLastError();
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
        if (!held)
            throw util::ExportError("cannot lock the output folder " + folder + ": " + util::os::LastErrorText());
        // The file is open only to its holder, so nothing can be read of who that is.
        if (std::chrono::steady_clock::now() >= deadline || !wait.waiting)
            throw FolderBusy("the output folder " + folder + " is in use by another process" +
                             (wait.limit.count() > 0 ? "; waited " + std::to_string(wait.limit.count() / 1000) + " s"
                                                     : std::string()));
        if (!told) {
            wait.waiting("another process");
            told = true;
        }
        if (wait.stop && wait.stop())
            throw LockWaitStopped("the wait for the output folder " + folder + " was interrupted");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

FolderLock::~FolderLock() {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool ProcessMayBeAlive(unsigned long pid) noexcept {
    if (pid == 0) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

// The console's interrupts reach a handler that only sets a flag: nothing to hold back.
struct SignalsHeld::Saved {};
SignalsHeld::SignalsHeld() = default;
SignalsHeld::~SignalsHeld() = default;

}  // namespace halvorin::run::system
