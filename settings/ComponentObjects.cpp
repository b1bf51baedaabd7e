#include "settings/ComponentObjects.h"

#include <atomic>

namespace pelmorix {

namespace {

// Objects live on their creating threads, but the unload question may be asked from any thread.
std::atomic<int64_t> liveObjects{0};

}  // namespace

int64_t LiveComponentObjects() noexcept {
    return liveObjects.load();
}

void ComponentObjectCreated() noexcept {
    ++liveObjects;
}

void ComponentObjectDestroyed() noexcept {
    --liveObjects;
}

}  // namespace pelmorix
