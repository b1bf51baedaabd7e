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

// Whether a buffer of `a` bytes serves a copy of `bytes` better than one of `b`: the smallest that holds it, so
// that large buffers stay for large copies; else the largest, which grows least.
bool Better(size_t a, size_t b, size_t bytes) {
    const bool aHolds = a >= bytes, bHolds = b >= bytes;
    if (aHolds != bHolds) return aHolds;
    return aHolds ? a < b : a > b;
}

}  // namespace

CopyBuffer::CopyBuffer(size_t bytes) {
    Kept& kept = Buffers();
    {
        std::lock_guard lock(kept.mutex);
        const auto chosen = std::min_element(
            kept.buffers.begin(), kept.buffers.end(),
            [&](const std::string& a, const std::string& b) { return Better(a.size(), b.size(), bytes); });
        if (chosen != kept.buffers.end()) {
            bytes_ = std::move(*chosen);
            kept.buffers.erase(chosen);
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
