// The thread's queue of work, served by the thread's own message loop: posting wakes the thread with a
// thread message, and pumping dispatches the window messages waiting for it (dialogs, the host's windows)
// before it runs the queued work.
#include "platform/ThreadQueue.h"
#include "platform/win32/Win32.h"

namespace platform {

namespace {

constexpr UINT WakeMessage = WM_APP + 0x2A1;

class Win32ThreadQueue final : public ThreadQueue {
public:
    Win32ThreadQueue() : owner_(GetCurrentThreadId()) {
        // A thread has a message queue only once it has asked for messages.
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    }

private:
    void Wake() override { PostThreadMessageW(owner_, WakeMessage, 0, 0); }

    void AwaitWork(std::unique_lock<std::mutex>& lock) override {
        // Window messages are dispatched without the lock: their handlers may post.
        lock.unlock();
        bool handled = DispatchWaiting();
        lock.lock();
        if (handled || HasWork()) return;
        lock.unlock();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        DispatchWaiting();
        lock.lock();
    }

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
};

}  // namespace

std::shared_ptr<ThreadQueue> MakeThreadQueue() {
    return std::make_shared<Win32ThreadQueue>();
}

}  // namespace platform
