/*
 * Computes a SHA-1 digest over input that may arrive in pieces of any size. Update cuts the stream
 * into 64-byte blocks and keeps the unfinished tail in buffer_, while Block folds each full block
 * into the five words of state_. Finish pads the tail by way of Update and then writes out state_,
 * so it changes the object and yields the digest only once.
 */
#include "halvorin/demo/Sha1.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace halvorin::demo {

Sha1::Sha1() : state_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void Sha1::Block(const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               uint32_t(block[4 * i + 3]);
    // Each later word mixes four earlier ones; w[16], for example, comes from w[13], w[8], w[2]
    // and w[0].
    for (int i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = t;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
}

void Sha1::Update(const void* data, size_t size) {
    auto* bytes = static_cast<const uint8_t*>(data);
    totalBytes_ += size;
    if (buffered_ > 0) {
        // With 60 bytes buffered and 10 arriving, take is 4: that completes the block, and the
        // other 6 become the new tail.
        size_t take = std::min(size, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, bytes, take);
        buffered_ += take;
        bytes += take;
        size -= take;
        // Returning here keeps a still partial buffer; going on would copy over its start and
        // reset buffered_.
        if (buffered_ < buffer_.size()) return;
        Block(buffer_.data());
        buffered_ = 0;
    }
    for (; size >= 64; size -= 64, bytes += 64) Block(bytes);
    std::memcpy(buffer_.data(), bytes, size);
    buffered_ = size;
}

std::array<uint8_t, 20> Sha1::Finish() {
    // Taken before the padding goes through Update, which adds to totalBytes_ as well.
    uint64_t bits = totalBytes_ * 8;
    uint8_t pad[72] = {0x80};
    // Leaves room for the 8 length bytes at the end of a block. With 3 bytes buffered the padding
    // is 53 (3 + 53 + 8 = 64); with 60 it is 60 and fills two blocks (128). The longest case, 56
    // buffered, needs 64 + 8 bytes, just the size of pad.
    size_t padSize = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; ++i) pad[padSize + i] = uint8_t(bits >> (56 - 8 * i));
    Update(pad, padSize + 8);
    std::array<uint8_t, 20> digest;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(state_[i] >> (24 - 8 * j));
    return digest;
}

std::string Sha1::FinishHex() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : Finish()) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

}  // namespace halvorin::demo
