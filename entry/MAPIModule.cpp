#include "entry/MAPIModule.h"

#include "platform/KeyState.h"

namespace pelmorix {

// The key is down exactly when bit 15 of the state is set, so the signed value is negative.
bool IsKeyDown(int32_t key) {
    return platform::GetKeyState(key) < 0;
}

}  // namespace pelmorix
