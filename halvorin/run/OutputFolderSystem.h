#pragma once
// The system calls behind OutputFolder, in one form per system (win32/OutputFolderSystem.cpp on Windows).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace halvorin::run::system {

// An exclusive lock on a folder against other runs, released when it goes (also when the process dies).
class FolderLock {
public:
    // Waits at most `wait` while another process holds it. Throws util::ExportError naming the folder.
    FolderLock(const std::string& folder, std::chrono::milliseconds wait);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    intptr_t handle_;
};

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
