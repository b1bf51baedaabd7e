/*
 * Holds the flag in thread-local storage: it starts as False16, and other threads never see a
 * write.
 */
#include "settings/PrefsCancelled.h"

namespace pelmorix {

namespace {

thread_local platform::Bool16 prefsCancelled = platform::False16;

}  // namespace

platform::Bool16 PrefsCancelled() noexcept {
    return prefsCancelled;
}

void SetPrefsCancelled(platform::Bool16 value) noexcept {
    prefsCancelled = value;
}

}  // namespace pelmorix
