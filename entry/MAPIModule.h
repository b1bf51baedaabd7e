#pragma once
// Key state for the message being handled.
#include <cstdint>

namespace pelmorix {

// Whether the virtual key was down when the calling thread's current message was dispatched.
bool IsKeyDown(int32_t key);

}  // namespace pelmorix
