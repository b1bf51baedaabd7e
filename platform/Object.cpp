/*
 * Holds one atomic count that Object's constructor raises and its destructor lowers.
 */
#include "platform/Object.h"

namespace platform {

namespace {
std::atomic<int64_t> liveObjects{0};
}

int64_t LiveObjectCount() noexcept {
    return liveObjects.load();
}
void NoteObjectCreated() noexcept {
    ++liveObjects;
}
void NoteObjectDestroyed() noexcept {
    --liveObjects;
}

}  // namespace platform
