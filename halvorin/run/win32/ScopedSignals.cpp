// The Windows form: the console's Ctrl-C and Ctrl-Break, whose handler runs on a thread of its own.
#include "halvorin/run/ScopedSignals.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <stdexcept>

namespace halvorin::run {

namespace {

std::atomic<ScopedSignals::Handler> current{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) noexcept {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    const ScopedSignals::Handler handler = current.load();
    // FALSE passes the event on to the next handler, in the end the system's, which ends the program.
    return handler && handler(SIGINT) ? TRUE : FALSE;
}

}  // namespace

ScopedSignals::ScopedSignals(Handler handler) {
    Handler none = nullptr;
    if (!current.compare_exchange_strong(none, handler))
        throw std::logic_error("the interrupt already has a handler in this process");
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

ScopedSignals::~ScopedSignals() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    current = nullptr;
}

}  // namespace halvorin::run
