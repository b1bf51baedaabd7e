// The POSIX thread queue: an idle pump waits on a condition variable that a post signals.
#include <chrono>
#include <condition_variable>

#include "platform/ThreadQueue.h"

namespace platform {

namespace {

class PosixThreadQueue final : public ThreadQueue {
private:
    void Wake() override { ready_.notify_one(); }

    void AwaitWork(std::unique_lock<std::mutex>& lock, bool mayWait) override {
        if (mayWait && !HasWork()) ready_.wait_for(lock, std::chrono::milliseconds(1), [&] { return HasWork(); });
    }

    std::condition_variable ready_;
};

}  // namespace

std::shared_ptr<ThreadQueue> MakeThreadQueue() {
    return std::make_shared<PosixThreadQueue>();
}

}  // namespace platform
