#pragma once
// The user's interrupt, handled by the program for a while: Ctrl-C, and on POSIX systems also a terminal
// hang-up (SIGHUP) and a polite kill (SIGTERM).

namespace halvorin::run {

class ScopedSignals {
public:
    // Called with the signal's number (SIGINT for Ctrl-C) in a signal handler, or on a thread of the
    // console's: it may only set lock-free atomics and call async-signal-safe functions. It returns false
    // to let the signal end the program as it would have without the handler.
    using Handler = bool (*)(int signal);

    // Installs `handler` until the object goes; then the previous handling comes back. One at a time in a
    // process: a second one while the first lives is a std::logic_error.
    explicit ScopedSignals(Handler handler);
    ~ScopedSignals();
    ScopedSignals(const ScopedSignals&) = delete;
    ScopedSignals& operator=(const ScopedSignals&) = delete;
};

}  // namespace halvorin::run
