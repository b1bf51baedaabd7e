#pragma once
// Incremental SHA-1, for the indexed mzML file checksum (the digest of every byte before it).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvorin::demo {

class Sha1 {
public:
    Sha1();
    void Update(const void* data, size_t size);
    void Update(std::string_view text) { Update(text.data(), text.size()); }
    // Ends the digest; the object must not be updated afterwards.
    std::array<uint8_t, 20> Finish();
    // Ends the digest as 40 lower-case hex digits.
    std::string FinishHex();

private:
    void Block(const uint8_t* block);
    std::array<uint32_t, 5> state_;
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
    uint64_t totalBytes_ = 0;
};

}  // namespace halvorin::demo
