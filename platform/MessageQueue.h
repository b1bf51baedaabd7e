#pragma once
// One message queue per thread: any thread posts work to it, only its owner runs that work, inside a pump.
#include <functional>
#include <memory>

#include "platform/Export.h"

namespace platform {

class PLATFORM_API MessageQueue {
public:
    virtual ~MessageQueue();
    // Queues `work` to run on the owning thread at its next pump. Safe from any thread, also after the
    // owner has ended (the work is then dropped).
    virtual void Post(std::function<void()> work) = 0;
};

// The calling thread's queue; hold the pointer to post to this thread from elsewhere.
PLATFORM_API std::shared_ptr<MessageQueue> CurrentThreadQueue();

// Runs everything queued for the calling thread, in order. When nothing is queued it waits for a message
// for at most about a millisecond, so a waiting loop does not spin. An exception thrown by a piece of work
// propagates out of the pump; the work queued after it stays queued for the next pump.
PLATFORM_API void PumpMessages();

}  // namespace platform
