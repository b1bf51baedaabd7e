// The thread's queue of work, served by the thread's own message loop: posting wakes the thread with a
// message to a message-only window of this runtime, and pumping dispatches the window messages waiting for
// it (dialogs, the host's windows, those wake-ups) before it runs the queued work. Because the wake-up is a
// window message, any loop that pumps the thread runs this queue's work, also the loop of another copy of
// the runtime in the same process (the component's inside the host).
#include <exception>
#include <utility>

#include "platform/ThreadQueue.h"
#include "platform/win32/Win32.h"

namespace platform {

namespace {

constexpr UINT WakeMessage = WM_APP + 0x2A1;
constexpr wchar_t WindowClass[] = L"PlatformThreadQueue";

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

class Win32ThreadQueue final : public ThreadQueue {
public:
    Win32ThreadQueue() : owner_(GetCurrentThreadId()) {
        // A thread has a message queue only once it has asked for messages.
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        static const bool registered = [] {
            WNDCLASSEXW c{};
            c.cbSize = sizeof c;
            c.lpfnWndProc = WindowProc;
            c.hInstance = ThisModule();
            c.lpszClassName = WindowClass;
            return RegisterClassExW(&c) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        }();
        if (registered)
            window_ = CreateWindowExW(0, WindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
        if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~Win32ThreadQueue() override {
        if (!window_) return;
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        // Only the owner may destroy it; otherwise it goes with the thread.
        if (GetCurrentThreadId() == owner_) DestroyWindow(window_);
    }

private:
    void Wake() override {
        if (!window_ || !PostMessageW(window_, WakeMessage, 0, 0)) PostThreadMessageW(owner_, WakeMessage, 0, 0);
    }

    void AwaitWork(std::unique_lock<std::mutex>& lock, bool mayWait) override {
        if (runningFromWindow_) return;  // the pump of a wake-up runs what is queued, nothing more
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        // Window messages are dispatched without the lock: their handlers may post.
        lock.unlock();
        bool handled = DispatchWaiting();
        lock.lock();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        if (handled || HasWork() || !mayWait) return;
        lock.unlock();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        DispatchWaiting();
        lock.lock();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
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

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) noexcept {
        if (message != WakeMessage) return DefWindowProcW(window, message, w, l);
        auto* queue = reinterpret_cast<Win32ThreadQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (!queue || queue->runningFromWindow_) return 0;
        queue->runningFromWindow_ = true;
        try {
            queue->Pump();
        } catch (...) {
            // Nothing unwinds through a window procedure: the failure surfaces at this runtime's next pump.
            if (!queue->failure_) queue->failure_ = std::current_exception();
        }
        queue->runningFromWindow_ = false;
        return 0;
    }

    DWORD owner_;
    HWND window_ = nullptr;
    bool runningFromWindow_ = false;  // owner thread only
    std::exception_ptr failure_;      // owner thread only
};

}  // namespace

std::shared_ptr<ThreadQueue> MakeThreadQueue() {
    return std::make_shared<Win32ThreadQueue>();
}

}  // namespace platform
