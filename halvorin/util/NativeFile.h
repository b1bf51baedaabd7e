#pragma once
// The system calls behind AtomicFile, in one form per system (win32/NativeFile.cpp on Windows). Each failure
// throws ExportError naming the step, the file and the system's reason.
#include <cstdint>
#include <string>
#include <string_view>

namespace halvorin::util::native {

// A descriptor or handle; NoFile when there is none.
using File = intptr_t;
extern const File NoFile;

File CreateNew(const std::string& path);
void WriteAll(File file, std::string_view bytes, const std::string& path);
// Flushes the file to the disk and closes it; it is closed also when that fails.
void SyncAndClose(File file, const std::string& path);
void CloseQuietly(File file) noexcept;
void RemoveQuietly(const std::string& path) noexcept;
unsigned long ProcessId() noexcept;
// Replaces `to` by `from` in one step.
void MoveOver(const std::string& from, const std::string& to);

}  // namespace halvorin::util::native
