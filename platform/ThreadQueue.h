#pragma once
// The part of a thread's message queue that both backends share: the queued work under one lock, posting,
// running what is queued, and each thread's own queue. A backend adds how a post wakes the owner and how a
// pump waits when nothing is queued.
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/MessageQueue.h"

namespace platform {

class ThreadQueue : public MessageQueue {
public:
    void Post(std::function<void()> work) final;

    // Runs the work queued once the backend has had its chance to wait for some (AwaitWork).
    void Pump();

    // The owning thread is ending: what is queued, and anything posted later, is dropped.
    void OwnerEnded() noexcept;

    // See PostsExpected and WaitOnlyForExpectedPosts.
    void ExpectPosts(int change) noexcept { expected_ += change; }
    void WaitOnlyForExpected(bool on) noexcept { waitOnlyForExpected_ = on; }

protected:
    // Work was just queued; called on the posting thread without the lock.
    virtual void Wake() = 0;
    // Called at the start of a pump with `lock` held; waits at most about a millisecond for a message when
    // nothing is queued and `mayWait`. It may release the lock meanwhile but must hold it again when it
    // returns.
    virtual void AwaitWork(std::unique_lock<std::mutex>& lock, bool mayWait) = 0;
    // Only with the lock held.
    bool HasWork() const { return !items_.empty(); }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> items_;
    bool ownerEnded_ = false;
    std::atomic<int> expected_{0};
    std::atomic<bool> waitOnlyForExpected_{false};
};

// The backend's queue for the calling thread, made on the thread's first use of its queue.
std::shared_ptr<ThreadQueue> MakeThreadQueue();

}  // namespace platform
