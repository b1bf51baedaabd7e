#pragma once
// Reading ahead for a caller that asks for the scans of one experiment one by one, in time order: while it
// works on one scan, worker threads load the next few. What the caller gets never depends on the read-ahead:
// a scan is either taken from the window or loaded on the caller's thread, with the same points or the
// same error either way.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "halvorin/objects/MinMaxMemo.h"
#include "halvorin/objects/SeriesPoints.h"

namespace halvorin::objects {

// One scan's points, and what the loader found on them ahead of the caller's search.
struct LoadedSpectrum {
    SeriesPoints points;
    std::optional<MinMaxMemo> minMax;
};

class SpectrumReadAhead {
public:
    // Loads one scan (a position in the sample's scan table); called on worker threads, so it must touch
    // nothing but what it owns or what is safe to share. It throws what the caller would see.
    using Loader = std::function<LoadedSpectrum(size_t scanPosition)>;

    // `order`: the experiment's scan positions in time order, the order the caller is expected to follow.
    // At most `windowBytes` of loaded points (and at least one scan) are held ahead, on `threads` workers.
    // The window is refilled once half of it has been taken, so workers that caught up are woken for many
    // scans at a time rather than one by one.
    SpectrumReadAhead(std::vector<size_t> order, Loader load, size_t windowBytes, unsigned threads);
    ~SpectrumReadAhead();
    SpectrumReadAhead(const SpectrumReadAhead&) = delete;
    SpectrumReadAhead& operator=(const SpectrumReadAhead&) = delete;

    // The points of `scanPosition`, from the window when it holds them (waiting while a worker loads
    // them), else loaded here; rethrows the loader's error. Then moves the window to the scans after it,
    // dropping what lies outside.
    LoadedSpectrum Take(size_t scanPosition);

    // Scans Take found in the window (for tests and benchmarks).
    size_t Hits() const;

private:
    struct Slot {
        enum class State { Queued, Loading, Ready } state = State::Queued;
        LoadedSpectrum loaded;
        std::exception_ptr error;
    };

    void Work(std::stop_token stop);
    void MoveWindow(size_t index);  // with mutex_ held
    size_t WindowScans() const;     // with mutex_ held

    const std::vector<size_t> order_;
    std::unordered_map<size_t, size_t> indexOf_;  // scan position -> index in order_
    const Loader load_;
    const size_t windowBytes_;
    const size_t maxScans_;

    mutable std::mutex mutex_;
    std::condition_variable_any queued_;
    std::condition_variable ready_;
    std::map<size_t, std::shared_ptr<Slot>> slots_;  // by index in order_
    std::deque<size_t> queue_;                       // indices to load, nearest first
    size_t lastBytes_ = 0;                           // of the last scan loaded
    size_t hits_ = 0;
    // Last, so the workers stop and are joined before the state they use goes.
    std::vector<std::jthread> workers_;
};

}  // namespace halvorin::objects
