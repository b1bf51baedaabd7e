/*
 * Carries text between the runtime and Windows calls, with null pointers read as empty text and
 * Bstr freeing its string at scope end.
 */
#pragma once
// UTF-8 (the runtime's strings) to UTF-16 (the platform's) and back.
#include <string>
#include <string_view>
#include <utility>

#include "platform/win32/Win32.h"

namespace platform::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
inline std::string Narrow(const wchar_t* utf16) {
    return utf16 ? Narrow(std::wstring_view(utf16)) : std::string();
}
inline std::string NarrowBstr(BSTR text) {
    // SysStringLen gives the stored length, so embedded nulls survive.
    return text ? Narrow(std::wstring_view(text, SysStringLen(text))) : std::string();
}

// A BSTR owned by this object.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::string_view utf8);
    ~Bstr() { SysFreeString(text_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR Get() const { return text_; }
    // Frees the held string first, because the callee overwrites the pointer without freeing it.
    BSTR* Out() {
        SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    // The caller must then free the string.
    BSTR Detach() { return std::exchange(text_, nullptr); }

private:
    BSTR text_ = nullptr;
};

}  // namespace platform::win32
