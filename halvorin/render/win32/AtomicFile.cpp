// The Windows form of WriteFileAtomically: the same temporary file beside the target, flushed to the disk,
// then moved over the target in one step (MoveFileEx with replace).
#include "halvorin/render/AtomicFile.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "halvorin/data/OsFiles.h"

namespace halvorin::render {

namespace {

// `what` names the step and the file; the reason is the system's last error.
[[noreturn]] void Fail(const std::string& what) {
    throw ExportError(what + ": " + data::os::LastErrorText());
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    const std::string temp = path + ".tmp-" + std::to_string(data::os::ProcessId()) + "-" + std::to_string(counter++);
    const std::wstring wideTemp = data::os::WidePath(temp);
    HANDLE file = CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail("cannot create " + temp);
    auto discard = [&](const std::string& what) {
        const DWORD error = GetLastError();
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        DeleteFileW(wideTemp.c_str());
        SetLastError(error);
        Fail(what);
    };
    for (size_t done = 0; done < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            discard("cannot write " + temp);
        done += written;
    }
    if (!FlushFileBuffers(file)) discard("cannot sync " + temp);
    if (!CloseHandle(std::exchange(file, INVALID_HANDLE_VALUE))) discard("cannot close " + temp);
    if (!MoveFileExW(wideTemp.c_str(), data::os::WidePath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        discard("cannot rename " + temp + " to " + path);
}

}  // namespace halvorin::render
