#pragma once
// The user's interrupt (Ctrl-C in the command line, a Cancel button later): a process-wide flag.
//
// Once requested, the next ShowProgress or UpdateProgress of a progress window fails with E_ABORT
// ("Operation aborted") and consumes the request, so one interrupt stops one run. CloseProgress never
// fails for it: a run's clean-up must still be able to close its window.
namespace halvorin::objects {

// Safe to call from a signal handler.
void RequestInterrupt() noexcept;
void ClearInterrupt() noexcept;
bool InterruptRequested() noexcept;
// True once for each request: clears the flag when it was set.
bool ConsumeInterrupt() noexcept;

}  // namespace halvorin::objects
