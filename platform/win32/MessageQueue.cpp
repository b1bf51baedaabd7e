// The thread's queue of work, served by the thread's own message loop: posting wakes the thread with a
// thread message, and pumping dispatches the window messages waiting for it (dialogs, the host's windows)
// before it runs the queued work.
#include "platform/MessageQueue.h"

#include <deque>
#include <mutex>

#include "platform/ScriptError.h"
#include "platform/win32/Win32.h"

namespace platform {

MessageQueue::~MessageQueue() = default;

namespace {

constexpr UINT WakeMessage = WM_APP + 0x2A1;

class ThreadQueue final : public MessageQueue {
public:
    ThreadQueue() : owner_(GetCurrentThreadId()) {
        // A thread has a message queue only once it has asked for messages.
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    }

    void Post(std::function<void()> work) override {
        if (!work) RaiseStandard(errors::InvalidArgument, "no work given to post to the message queue");
        {
            std::lock_guard lock(mutex_);
            if (ownerEnded_) return;
            items_.push_back(std::move(work));
        }
        PostThreadMessageW(owner_, WakeMessage, 0, 0);
    }

    void Pump() {
        bool handled = DispatchWaiting();
        size_t count = 0;
        {
            std::lock_guard lock(mutex_);
            count = items_.size();
        }
        if (!handled && count == 0) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
            DispatchWaiting();
            std::lock_guard lock(mutex_);
            count = items_.size();
        }
        // Only what was queued when the pump began, so work that posts again cannot keep it running.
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
        std::lock_guard lock(mutex_);
        ownerEnded_ = true;
        dropped.swap(items_);
    }

private:
    // True when any message was waiting.
    static bool DispatchWaiting() {
        bool any = false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            any = true;
            if (msg.hwnd == nullptr && msg.message == WakeMessage) continue;
            if (msg.message == WM_QUIT) {
                // The quit belongs to the thread's outer message loop: put it back and stop here.
                PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        return any;
    }

    DWORD owner_;
    std::mutex mutex_;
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
