#pragma once
// The few file operations whose form differs between the operating systems, for the host's own writers.
// Paths are UTF-8 everywhere; on Windows they are widened for the system.
#include <cstdio>
#include <filesystem>
#include <string>

namespace halvorin::util::os {

// std::fopen with a UTF-8 path.
std::FILE* OpenFile(const std::string& path, const char* mode);
// Flushes the C library's buffer and the system's to the disk; false with errno set on failure.
bool SyncFile(std::FILE* file);
// Replaces `to` by `from` in one step; false with a reason in `error` on failure.
bool MoveOver(const std::string& from, const std::string& to, std::string& error);
int ProcessId();
// A std::filesystem path from UTF-8 and back: on Windows the library takes narrow strings in the ANSI code
// page, which would turn other characters into different ones.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

#ifdef _WIN32
std::wstring WidePath(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
// The text of GetLastError().
std::string LastErrorText();
#endif

}  // namespace halvorin::util::os
