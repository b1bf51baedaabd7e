#include "halvorin/data/CopyBuffer.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace halvorin::data {
namespace {

struct Kept {
    std::mutex mutex;
    std::vector<std::string> buffers;
    size_t bytes = 0;
};

Kept& Buffers() {
    static Kept kept;
    return kept;
}

}  // namespace

CopyBuffer::CopyBuffer(size_t bytes) {
    Kept& kept = Buffers();
    {
        std::lock_guard lock(kept.mutex);
        // The largest: it is the likeliest to hold the copy without growing.
        const auto largest =
            std::max_element(kept.buffers.begin(), kept.buffers.end(),
                             [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        if (largest != kept.buffers.end()) {
            bytes_ = std::move(*largest);
            kept.buffers.erase(largest);
            kept.bytes -= bytes_.size();
        }
    }
    if (bytes_.size() < bytes) bytes_.resize(bytes);
}

CopyBuffer::~CopyBuffer() {
    Kept& kept = Buffers();
    std::lock_guard lock(kept.mutex);
    if (kept.bytes + bytes_.size() > MaxKeptBytes) return;  // freed with this buffer
    kept.bytes += bytes_.size();
    kept.buffers.push_back(std::move(bytes_));
}

size_t CopyBuffer::KeptBytes() {
    Kept& kept = Buffers();
    std::lock_guard lock(kept.mutex);
    return kept.bytes;
}

}  // namespace halvorin::data
