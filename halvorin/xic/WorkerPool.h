#pragma once
// The engine's way of running a pass on worker threads while the calling thread polls its caller.
#include <cstddef>
#include <functional>
#include <stop_token>

namespace halvorin::xic {

// Runs `work(stop)` on `workers` threads (at least one) and waits for them, calling `poll()` on this thread
// every few milliseconds. When poll returns false the workers are asked to stop and ExtractionStopped is
// thrown once they have ended. The first failure of a worker (or of poll) stops the others and is rethrown.
// A thread that cannot be started is a failure like any other.
void RunWorkers(size_t workers, const std::function<void(const std::stop_token&)>& work,
                const std::function<bool()>& poll);

}  // namespace halvorin::xic
