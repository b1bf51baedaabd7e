/*
 * Keeps the output in the order of the calls while worker threads make the pieces out of order.
 * Later queues a future and hands its task to Workers; Text queues behind it, or writes at once
 * when nothing is waiting. Only the calling thread touches the stream and pieces_, and Write takes
 * pieces from the front alone. Finish has to be called at the end, since the destructor writes
 * nothing.
 */
#include "halvorin/util/OrderedText.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace halvorin::util {

// Threads that make pieces, taken in the order they were asked for.
class OrderedText::Workers {
public:
    explicit Workers(unsigned count) {
        try {
            for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this](std::stop_token stop) { Work(stop); });
        } catch (const std::system_error&) {
            // Fewer threads make the same pieces; with none, the caller makes them (Run).
        }
    }
    ~Workers() {
        for (auto& thread : threads_) thread.request_stop();
        queued_.notify_all();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    size_t Count() const noexcept { return threads_.size(); }

    std::future<std::string> Run(std::function<std::string()> make) {
        std::packaged_task<std::string()> task(std::move(make));
        std::future<std::string> made = task.get_future();
        if (threads_.empty()) {
            // The task keeps what `make` throws in the future, so a failure surfaces in Write just
            // as one from a worker does.
            task();
            return made;
        }
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        queued_.notify_one();
        return made;
    }

private:
    void Work(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        // After a stop request the wait still returns true while tasks remain, so the threads
        // empty the queue before they end, and destruction waits for that.
        while (queued_.wait(lock, stop, [&] { return !tasks_.empty(); })) {
            std::packaged_task<std::string()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            // Run without the lock, so that other workers can take tasks and the caller can queue
            // more meanwhile.
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any queued_;
    std::deque<std::packaged_task<std::string()>> tasks_;
    std::vector<std::jthread> threads_;  // last: stopped and joined before the queue goes
};

OrderedText::OrderedText(std::ostream& out, unsigned workers) : out_(out), workerCount_(workers) {}

OrderedText::~OrderedText() = default;

void OrderedText::Text(std::string text) {
    if (pieces_.empty()) {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
    }
    pieces_.push_back({std::move(text), {}});
    // With the present count as the limit, this writes what is ready and never waits.
    Write(making_);
}

void OrderedText::Later(std::function<std::string()> make) {
    if (workerCount_ == 0) {
        Text(make());
        return;
    }
    if (!workers_) workers_ = std::make_unique<Workers>(workerCount_);
    pieces_.push_back({{}, workers_->Run(std::move(make))});
    ++making_;
    // Pieces made but not yet written are held in memory: a few per worker keep every worker busy.
    const size_t ahead = 2 * std::max<size_t>(1, workers_->Count());
    // With 4 workers up to 8 pieces may be pending; a ninth makes the call wait for the front
    // piece. Below the limit it only writes what is ready.
    Write(making_ > ahead ? ahead : making_);
}

void OrderedText::Write(size_t keepWaiting) {
    while (!pieces_.empty()) {
        Piece& piece = pieces_.front();
        if (piece.made.valid()) {
            if (making_ <= keepWaiting && piece.made.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return;
            // The piece is counted off and removed before get(), which may throw; the queue and
            // making_ then still agree, and a later call goes on with the next piece.
            --making_;
            std::future<std::string> made = std::move(piece.made);
            pieces_.pop_front();
            const std::string text = made.get();  // rethrows the worker's failure
            out_.write(text.data(), static_cast<std::streamsize>(text.size()));
            continue;
        }
        out_.write(piece.text.data(), static_cast<std::streamsize>(piece.text.size()));
        pieces_.pop_front();
    }
}

void OrderedText::Finish() {
    Write(0);
}

}  // namespace halvorin::util
