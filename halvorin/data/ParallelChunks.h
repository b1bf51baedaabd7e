#pragma once
// Work over [0, count) in chunks, on a few threads of which the caller is one.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace halvorin::data {

// Each thread makes its own worker with makeWorker() (so it may keep scratch buffers) and calls it as
// worker(begin, end) for chunks of `chunk` items, taken in ascending order. A chunk that throws stops the
// chunks above it; those below still run, so the error rethrown is that of the lowest failing chunk, whatever
// the timing.
template <class MakeWorker>
void ForEachChunk(size_t count, size_t chunk, size_t threads, MakeWorker makeWorker) {
    std::atomic<size_t> next{0};
    std::atomic<size_t> failedChunk{SIZE_MAX};
    std::exception_ptr error;
    std::mutex errorMutex;
    auto run = [&] {
        auto worker = makeWorker();
        for (;;) {
            const size_t begin = next.fetch_add(chunk);
            if (begin >= count || begin > failedChunk.load()) return;
            try {
                worker(begin, std::min(count, begin + chunk));
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (begin < failedChunk.load()) {
                    error = std::current_exception();
                    failedChunk = begin;
                }
                return;
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        for (size_t t = 1; t < threads; ++t) workers.emplace_back(run);
        run();
    }  // joined here
    if (error) std::rethrow_exception(error);
}

}  // namespace halvorin::data
