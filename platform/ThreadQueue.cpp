#include "platform/ThreadQueue.h"

#include "platform/ScriptError.h"

namespace platform {

MessageQueue::~MessageQueue() = default;

void ThreadQueue::Post(std::function<void()> work) {
    if (!work) RaiseStandard(errors::InvalidArgument, "no work given to post to the message queue");
    {
        std::lock_guard lock(mutex_);
        if (ownerEnded_) return;  // `work` is destroyed here, outside the lock
        items_.push_back(std::move(work));
    }
    Wake();
}

void ThreadQueue::Pump() {
    size_t count = 0;
    {
        std::unique_lock lock(mutex_);
        AwaitWork(lock, !waitOnlyForExpected_ || expected_ > 0);
        // Only what was queued when the pump began, so work that posts again cannot keep it running.
        count = items_.size();
    }
    for (size_t i = 0; i < count; ++i) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (items_.empty()) return;  // a nested pump inside earlier work ran the rest
            work = std::move(items_.front());
            items_.pop_front();
        }
        work();
    }
}

void ThreadQueue::OwnerEnded() noexcept {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        ownerEnded_ = true;
        dropped.swap(items_);
    }
    // Destroyed outside the lock: a destructor that posts again is dropped rather than deadlocking.
}

namespace {

struct ThreadQueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~ThreadQueueHolder() {
        if (queue) queue->OwnerEnded();
    }
};

std::shared_ptr<ThreadQueue>& OwnQueue() {
    thread_local ThreadQueueHolder holder;
    if (!holder.queue) holder.queue = MakeThreadQueue();
    return holder.queue;
}

}  // namespace

std::shared_ptr<MessageQueue> CurrentThreadQueue() {
    return OwnQueue();
}

void PumpMessages() {
    OwnQueue()->Pump();
}

PostsExpected::PostsExpected() : queue_(OwnQueue()) {
    std::static_pointer_cast<ThreadQueue>(queue_)->ExpectPosts(1);
}

PostsExpected::~PostsExpected() {
    std::static_pointer_cast<ThreadQueue>(queue_)->ExpectPosts(-1);
}

void WaitOnlyForExpectedPosts(bool on) {
    OwnQueue()->WaitOnlyForExpected(on);
}

}  // namespace platform
