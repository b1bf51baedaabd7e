#pragma once
// Paths between UTF-8 and the operating system's own form, for the host's files.
// Paths are UTF-8 everywhere; on Windows they are widened for the system.
#include <filesystem>
#include <string>

namespace halvorin::util::os {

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
