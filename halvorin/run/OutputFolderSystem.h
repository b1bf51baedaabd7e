#pragma once
// The system calls behind OutputFolder, in one form per system (win32/OutputFolderSystem.cpp on Windows).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "halvorin/util/AtomicFile.h"

namespace halvorin::run::system {

// How long a lock is waited for, and what the waiter hears meanwhile.
struct LockWait {
    std::chrono::milliseconds limit{0};
    // Asked while waiting; true ends the wait (the user's Ctrl-C).
    std::function<bool()> stop;
    // Told once, when the wait begins, who holds the lock ("halvorin run, process 12 of user ana, since …").
    std::function<void(const std::string& holder)> waiting;
};

// The lock was held by another process for longer than the wait allowed.
class FolderBusy : public util::ExportError {
public:
    using util::ExportError::ExportError;
};

// The wait for the lock was ended by LockWait::stop.
class LockWaitStopped : public util::ExportError {
public:
    using util::ExportError::ExportError;
};

// An exclusive lock on a folder against other runs and batches, released when it goes (also when the process
// dies). It is a file inside the folder (".halvorin.lock") that only those who may write the folder can open,
// so a user who may only read it cannot hold it; it names its holder while held and is removed when let go.
class FolderLock {
public:
    // `holder` names this program for whoever waits ("halvorin run"). Throws FolderBusy naming the folder and
    // the holder, LockWaitStopped, or util::ExportError when the lock file cannot be opened.
    FolderLock(const std::string& folder, const LockWait& wait, const std::string& holder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    intptr_t handle_;
    std::string path_;  // of the lock file
};

constexpr const char* FolderLockName = ".halvorin.lock";

// False only when no process of that id runs: a stale temporary file's owner is gone.
bool ProcessMayBeAlive(unsigned long pid) noexcept;

// Holds back the interrupt signals (Ctrl-C, TERM, HUP) while it lives, so a second interrupt cannot end the
// program half way through moving a run's outputs in; they are delivered when it goes.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;  // the previous signal mask
};

}  // namespace halvorin::run::system
