/*
 * Keeps a per-thread set of virtual keys marked as down, which GetKeyState reads and a HeldKey
 * changes for its lifetime.
 */
#include "platform/KeyState.h"

#include <bitset>
#include <string>

#include "platform/ScriptError.h"

namespace platform {

namespace {

constexpr int32_t VirtualKeyCount = 256;
constexpr int16_t KeyDown = static_cast<int16_t>(0xFF80);

std::bitset<VirtualKeyCount>& DownKeys() {
    thread_local std::bitset<VirtualKeyCount> down;
    return down;
}

bool InRange(int32_t virtualKey) {
    return virtualKey >= 0 && virtualKey < VirtualKeyCount;
}

}  // namespace

int16_t GetKeyState(int32_t virtualKey) {
    if (!InRange(virtualKey)) return 0;
    return DownKeys().test(static_cast<size_t>(virtualKey)) ? KeyDown : 0;
}

HeldKey::HeldKey(int32_t virtualKey) : key_(virtualKey), wasDown_(false) {
    if (!InRange(virtualKey))
        RaiseStandard(errors::InvalidArgument, "virtual key " + std::to_string(virtualKey) + " is out of range");
    auto& down = DownKeys();
    // The earlier state is saved before the bit is set, so with nested HeldKeys for one key the
    // inner destructor leaves it down and the outer one clears it.
    wasDown_ = down.test(static_cast<size_t>(key_));
    down.set(static_cast<size_t>(key_));
}

HeldKey::~HeldKey() {
    DownKeys().set(static_cast<size_t>(key_), wasDown_);
}

}  // namespace platform
