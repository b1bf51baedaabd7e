// The Windows form of AtomicFile's system calls: the file flushed to the disk, then moved over the target in
// one step (MoveFileEx with replace).
#include "halvorin/util/NativeFile.h"

#include <windows.h>

#include <algorithm>

#include "halvorin/util/AtomicFile.h"
#include "halvorin/util/OsFiles.h"

namespace halvorin::util::native {

namespace {

// `what` names the step and the file; the reason is the system's last error.
[[noreturn]] void Fail(const std::string& what) {
    throw ExportError(what + ": " + util::os::LastErrorText());
}

HANDLE Native(File file) {
    return reinterpret_cast<HANDLE>(file);
}

}  // namespace

const File NoFile = reinterpret_cast<File>(INVALID_HANDLE_VALUE);

File CreateNew(const std::string& path) {
    HANDLE file = CreateFileW(util::os::WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail("cannot create " + path);
    return reinterpret_cast<File>(file);
}

void WriteAll(File file, std::string_view bytes, const std::string& path) {
    for (size_t done = 0; done < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(Native(file), bytes.data() + done, chunk, &written, nullptr) || written == 0)
            Fail("cannot write " + path);
        done += written;
    }
}

void SyncAndClose(File file, const std::string& path) {
    if (!FlushFileBuffers(Native(file))) {
        const DWORD error = GetLastError();
        CloseHandle(Native(file));
        SetLastError(error);
        Fail("cannot sync " + path);
    }
    if (!CloseHandle(Native(file))) Fail("cannot close " + path);
}

void CloseQuietly(File file) noexcept {
    CloseHandle(Native(file));
}

void RemoveQuietly(const std::string& path) noexcept {
    try {
        DeleteFileW(util::os::WidePath(path).c_str());
    } catch (...) {
        // A path that cannot be widened was never created.
    }
}

unsigned long ProcessId() noexcept {
    return GetCurrentProcessId();
}

void MoveOver(const std::string& from, const std::string& to) {
    if (!MoveFileExW(util::os::WidePath(from).c_str(), util::os::WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Fail("cannot rename " + from + " to " + to);
}

}  // namespace halvorin::util::native
