/*
 * Starts the worker threads, then makes the calling thread a supervisor that alternates between
 * sleeping on a condition variable and calling poll. While threads run, one mutex guards the count
 * of running workers and the first exception, and a shared stop source is set by a failure or by a
 * poll that returns false. The outcome is decided after the join, where a recorded failure wins
 * over a stop by the caller.
 */
#include "halvorin/xic/WorkerPool.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "halvorin/xic/XicExtractor.h"

namespace halvorin::xic {

namespace {
constexpr auto PollInterval = std::chrono::milliseconds(10);
}  // namespace

void RunWorkers(size_t workers, const std::function<void(const std::stop_token&)>& work,
                const std::function<bool()>& poll) {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable finished;
    size_t running = 0;
    std::exception_ptr failure;
    auto fail = [&](std::exception_ptr error) {
        if (!failure) failure = std::move(error);
        stop.request_stop();
    };

    bool stoppedByCaller = false;
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        try {
            for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i) {
                {
                    // Counted before the thread starts: a count taken inside it could still be 0
                    // when the loop below looks, ending the wait early.
                    std::lock_guard lock(mutex);
                    ++running;
                }
                threads.emplace_back([&] {
                    try {
                        work(stop.get_token());
                    } catch (...) {
                        std::lock_guard lock(mutex);
                        fail(std::current_exception());
                    }
                    std::lock_guard lock(mutex);
                    --running;
                    finished.notify_all();
                });
            }
        } catch (...) {
            // The thread that could not start never ran: take its count back, stop the rest, report once.
            std::lock_guard lock(mutex);
            --running;
            fail(std::current_exception());
        }
        std::unique_lock lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, PollInterval, [&] { return running == 0; });
            // Once a stop is requested poll is not called again; the loop only waits for the count
            // to reach 0.
            if (running == 0 || stop.stop_requested()) continue;
            // Released around poll so that a slow one does not keep ending workers from lowering
            // the count.
            lock.unlock();
            bool keepGoing = false;
            std::exception_ptr pollFailure;
            try {
                keepGoing = poll();
            } catch (...) {
                pollFailure = std::current_exception();
            }
            lock.lock();
            if (pollFailure && !failure) failure = pollFailure;
            if (!keepGoing) {
                stoppedByCaller = !pollFailure;
                stop.request_stop();
            }
        }
    }  // the workers are joined here
    if (failure) std::rethrow_exception(failure);
    if (stoppedByCaller) throw ExtractionStopped("the extraction was stopped");
}

}  // namespace halvorin::xic
