/*
 * Routes three termination signals to one handler for the life of an object. The handler sits in a
 * process-wide atomic that OnSignal reads, and the earlier actions wait in a parallel array for
 * the destructor.
 */
#include "halvorin/run/ScopedSignals.h"

#include <signal.h>

#include <atomic>
#include <csignal>
#include <iterator>
#include <stdexcept>

namespace halvorin::run {

namespace {

constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<ScopedSignals::Handler> current{nullptr};
static_assert(std::atomic<ScopedSignals::Handler>::is_always_lock_free, "read in a signal handler");
struct sigaction previous[std::size(Signals)]{};

extern "C" void OnSignal(int signal) {
    const ScopedSignals::Handler handler = current.load();
    if (handler && handler(signal)) return;
    // Ends the program as the default action does, once this handler has returned and unblocked the signal.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

ScopedSignals::ScopedSignals(Handler handler) {
    Handler none = nullptr;
    // Null marks the slot as free. The handler is stored before any action is installed, so the
    // first signal already finds it.
    if (!current.compare_exchange_strong(none, handler))
        throw std::logic_error("the interrupt already has a handler in this process");
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(Signals); ++i) sigaction(Signals[i], &action, &previous[i]);
}

ScopedSignals::~ScopedSignals() {
    // Actions go back before the slot is cleared; otherwise a signal in between would find no
    // handler and end the program.
    for (size_t i = 0; i < std::size(Signals); ++i) sigaction(Signals[i], &previous[i], nullptr);
    current = nullptr;
}

}  // namespace halvorin::run
