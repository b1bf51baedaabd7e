#pragma once
// The keyboard state for the message being handled, as the host set it when it dispatched the message.
#include <cstdint>

#include "platform/Export.h"

namespace platform {

constexpr int32_t VirtualKeyShift = 16;
constexpr int32_t VirtualKeyControl = 17;

// High bit set (the value negative) when the key is down on the calling thread.
PLATFORM_API int16_t GetKeyState(int32_t virtualKey);

// Holds a key down on the calling thread for the lifetime of the object (the host, while it dispatches a
// menu pick made with that key held).
class PLATFORM_API HeldKey {
public:
    explicit HeldKey(int32_t virtualKey);
    ~HeldKey();
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;

private:
    int32_t key_;
    bool wasDown_;
};

}  // namespace platform
