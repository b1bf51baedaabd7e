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

// Held on a thread while someone will post to that thread's queue before long (an extraction working for
// it). Once a thread has asked for it with WaitOnlyForExpectedPosts, its idle pumps wait only while one is
// held: the pumps a component makes between its steps then cost nothing, and a loop waiting for a report
// still does not spin.
class PLATFORM_API PostsExpected {
public:
    PostsExpected();  // for the calling thread's queue
    ~PostsExpected();
    PostsExpected(const PostsExpected&) = delete;
    PostsExpected& operator=(const PostsExpected&) = delete;

private:
    std::shared_ptr<MessageQueue> queue_;
};

// For the calling thread: idle pumps wait only while a PostsExpected is held (true) or always (false, the
// default).
PLATFORM_API void WaitOnlyForExpectedPosts(bool on);

}  // namespace platform
