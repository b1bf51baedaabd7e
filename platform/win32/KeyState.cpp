// The key state of the message being handled is the platform's own: user32 keeps it per thread.
#include "platform/KeyState.h"

#include <string>

#include "platform/ScriptError.h"
#include "platform/win32/Win32.h"

namespace platform {

int16_t GetKeyState(int32_t virtualKey) {
    if (virtualKey < 0 || virtualKey > 255) return 0;
    return static_cast<int16_t>(::GetKeyState(virtualKey));
}

// Sets the thread's keyboard state, as a host would see it while dispatching a pick made with the key held.
HeldKey::HeldKey(int32_t virtualKey) : key_(virtualKey), wasDown_(false) {
    if (virtualKey < 0 || virtualKey > 255)
        RaiseStandard(errors::InvalidArgument, "virtual key " + std::to_string(virtualKey) + " is out of range");
    BYTE state[256]{};
    if (!GetKeyboardState(state)) RaiseStandard(errors::InvalidArgument, "the keyboard state cannot be read");
    wasDown_ = (state[key_] & 0x80) != 0;
    state[key_] |= 0x80;
    SetKeyboardState(state);
}

HeldKey::~HeldKey() {
    BYTE state[256]{};
    if (!GetKeyboardState(state)) return;
    state[key_] = static_cast<BYTE>(wasDown_ ? (state[key_] | 0x80) : (state[key_] & ~0x80));
    SetKeyboardState(state);
}

}  // namespace platform
