#pragma once
// The server-sent events of a viewer: a short history of numbered events that each stream reads from
// where it stands, waiting when it has read everything.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace halvorin::view {

struct Event {
    uint64_t id = 0;
    std::string type;  // "progress" or "workspace"
    std::string data;  // one line of JSON
};

class EventFeed {
public:
    void Publish(std::string type, std::string data);
    // The first event after `lastId`, waiting up to `wait` for one; nothing on timeout or once closed. A
    // reader that fell behind the kept history gets a "workspace" event, which makes the page read it whole.
    std::optional<Event> Next(uint64_t lastId, std::chrono::milliseconds wait);
    uint64_t LastId() const;
    void Close();
    bool Closed() const;

private:
    static constexpr size_t Kept = 256;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> events_;
    uint64_t lastId_ = 0;
    bool closed_ = false;
};

}  // namespace halvorin::view
