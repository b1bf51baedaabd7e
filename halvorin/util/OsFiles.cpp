/*
 * Converts paths between UTF-8 and the system's form and words the last Windows error. On Windows
 * the std::filesystem conversions go through WidePath and Utf8; elsewhere the path's bytes are
 * taken over unchanged.
 */
#include "halvorin/util/OsFiles.h"

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

namespace halvorin::util::os {

#ifdef _WIN32

std::wstring WidePath(const std::string& utf8) {
    // Both Windows conversions fail on a length of zero, so empty text is answered here and in
    // Utf8 beforehand.
    if (utf8.empty()) return {};
    // The first call only measures and the second fills. As the length is given, no terminating
    // zero is counted: the two bytes of "é" give n = 1.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

std::string LastErrorText() {
    // Read first, because the calls below can replace the thread's error code.
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // When the system has no text for the code, `text` stays null and n is 0, and the result is
    // "system error" with the number.
    std::wstring message(text ? text : L"", n);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return (message.empty() ? std::string("system error") : Utf8(message)) + " (" + std::to_string(code) + ")";
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(WidePath(utf8));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return Utf8(path.wstring());
}

#else

std::filesystem::path PathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(utf8);
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return path.string();
}

#endif

}  // namespace halvorin::util::os
