/*
 * Hands numbered events from publishers to waiting readers under one mutex. Publish and Close wake
 * the waiters; Next returns the event after lastId, or nothing on timeout or once closed.
 */
#include "halvorin/view/EventFeed.h"

namespace halvorin::view {

void EventFeed::Publish(std::string type, std::string data) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({++lastId_, std::move(type), std::move(data)});
        if (events_.size() > Kept) events_.pop_front();
    }
    changed_.notify_all();
}

std::optional<Event> EventFeed::Next(uint64_t lastId, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return closed_ || lastId_ > lastId; });
    if (closed_ || lastId_ <= lastId) return std::nullopt;
    // The next event was already dropped, so one workspace event with the newest id replaces all
    // that were missed.
    if (events_.empty() || events_.front().id > lastId + 1) return Event{lastId_, "workspace", "{}"};
    // Ids are consecutive: front 4 and lastId 5 give index 2, id 6.
    return events_[static_cast<size_t>(lastId + 1 - events_.front().id)];
}

uint64_t EventFeed::LastId() const {
    std::lock_guard lock(mutex_);
    return lastId_;
}

void EventFeed::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool EventFeed::Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace halvorin::view
