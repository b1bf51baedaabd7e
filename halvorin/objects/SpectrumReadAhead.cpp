#include "halvorin/objects/SpectrumReadAhead.h"

#include <algorithm>
#include <system_error>

namespace halvorin::objects {

SpectrumReadAhead::SpectrumReadAhead(std::vector<size_t> order, Loader load, size_t windowBytes, unsigned threads)
    : order_(std::move(order)),
      load_(std::move(load)),
      windowBytes_(windowBytes),
      // Room for several scans per worker keeps each busy while the caller takes half the window.
      maxScans_(8 * std::max(1u, threads)) {
    indexOf_.reserve(order_.size());
    for (size_t i = 0; i < order_.size(); ++i) indexOf_.emplace(order_[i], i);
    try {
        for (unsigned t = 0; t < std::max(1u, threads); ++t)
            workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
    } catch (const std::system_error&) {
        // Fewer workers than asked for read ahead less; with none, every scan is loaded by the caller.
    }
}

SpectrumReadAhead::~SpectrumReadAhead() {
    for (auto& worker : workers_) worker.request_stop();
    queued_.notify_all();
}

size_t SpectrumReadAhead::Hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

size_t SpectrumReadAhead::WindowScans() const {
    if (workers_.empty()) return 0;
    if (lastBytes_ == 0) return 1;  // until a scan's size is known
    return std::clamp<size_t>(windowBytes_ / lastBytes_, 1, maxScans_);
}

void SpectrumReadAhead::MoveWindow(size_t index) {
    const size_t first = index + 1;
    const size_t window = WindowScans();
    const size_t end = std::min(order_.size(), first + window);
    // Workers still loading a dropped slot finish into their own copy of it, which then goes.
    std::erase_if(slots_, [&](const auto& entry) { return entry.first < first || entry.first >= end; });
    std::erase_if(queue_, [&](size_t i) { return i < first || i >= end; });
    // Refilled only once half the window is gone (or the next scan is missing): a worker woken for each
    // scan taken costs the caller a wake-up per scan.
    const bool nextHeld = !slots_.empty() && slots_.begin()->first == first;
    if (nextHeld && 2 * slots_.size() > window) return;
    size_t added = 0;
    for (size_t i = first; i < end; ++i)
        if (slots_.emplace(i, std::make_shared<Slot>()).second) {
            queue_.push_back(i);
            ++added;
        }
    if (added == 0) return;
    std::sort(queue_.begin(), queue_.end());
    // As many workers as there are new scans: waking more would cost switches for nothing.
    if (added >= workers_.size())
        queued_.notify_all();
    else
        for (size_t i = 0; i < added; ++i) queued_.notify_one();
}

LoadedSpectrum SpectrumReadAhead::Take(size_t scanPosition) {
    std::unique_lock lock(mutex_);
    const auto found = indexOf_.find(scanPosition);
    if (found == indexOf_.end()) {
        lock.unlock();
        return load_(scanPosition);
    }
    const size_t index = found->second;
    std::shared_ptr<Slot> slot;
    if (auto it = slots_.find(index); it != slots_.end() && it->second->state != Slot::State::Queued) {
        slot = it->second;
        slots_.erase(it);
    }
    MoveWindow(index);
    if (!slot) {
        lock.unlock();
        LoadedSpectrum loaded = load_(scanPosition);
        lock.lock();
        lastBytes_ = std::max<size_t>(loaded.points.X().size() * 2 * sizeof(double), 1);
        return loaded;
    }
    ready_.wait(lock, [&] { return slot->state == Slot::State::Ready; });
    ++hits_;
    if (slot->error) std::rethrow_exception(slot->error);
    return std::move(slot->loaded);
}

void SpectrumReadAhead::Work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queued_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
        const size_t index = queue_.front();
        queue_.pop_front();
        const auto it = slots_.find(index);
        if (it == slots_.end() || it->second->state != Slot::State::Queued) continue;
        std::shared_ptr<Slot> slot = it->second;
        slot->state = Slot::State::Loading;
        lock.unlock();
        LoadedSpectrum loaded;
        std::exception_ptr error;
        try {
            loaded = load_(order_[index]);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (!error) lastBytes_ = std::max<size_t>(loaded.points.X().size() * 2 * sizeof(double), 1);
        slot->loaded = std::move(loaded);
        slot->error = std::move(error);
        slot->state = Slot::State::Ready;
        ready_.notify_all();
    }
}

}  // namespace halvorin::objects
