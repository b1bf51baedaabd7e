#include "platform/MessageQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/ScriptError.h"

namespace platform {

MessageQueue::~MessageQueue() = default;

namespace {

class ThreadQueue final : public MessageQueue {
public:
    void Post(std::function<void()> work) override {
        if (!work) RaiseStandard(errors::InvalidArgument, "no work given to post to the message queue");
        {
            std::lock_guard lock(mutex_);
            if (ownerEnded_) return;  // `work` is destroyed here, outside the lock
            items_.push_back(std::move(work));
        }
        ready_.notify_one();
    }

    void Pump() {
        size_t count = 0;
        {
            std::unique_lock lock(mutex_);
            if (items_.empty()) ready_.wait_for(lock, std::chrono::milliseconds(1), [&] { return !items_.empty(); });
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

    void OwnerEnded() noexcept {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            ownerEnded_ = true;
            dropped.swap(items_);
        }
        // Destroyed outside the lock: a destructor that posts again is dropped rather than deadlocking.
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> items_;
    bool ownerEnded_ = false;
};

struct ThreadQueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~ThreadQueueHolder() {
        if (queue) queue->OwnerEnded();
    }
};

ThreadQueue& OwnQueue(std::shared_ptr<ThreadQueue>* shared = nullptr) {
    thread_local ThreadQueueHolder holder;
    if (!holder.queue) holder.queue = std::make_shared<ThreadQueue>();
    if (shared) *shared = holder.queue;
    return *holder.queue;
}

}  // namespace

std::shared_ptr<MessageQueue> CurrentThreadQueue() {
    std::shared_ptr<ThreadQueue> queue;
    OwnQueue(&queue);
    return queue;
}

void PumpMessages() {
    OwnQueue().Pump();
}

}  // namespace platform
