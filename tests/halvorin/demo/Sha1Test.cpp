/*
 * Checks the digests of Sha1 against known values, hashing each input once per piece size with a
 * fresh object.
 */
#include <gtest/gtest.h>

#include "halvorin/demo/Sha1.h"

namespace halvorin::demo {
namespace {

// FIPS 180 test vectors, fed in pieces of every awkward size so the block buffering is exercised.
TEST(Sha1, MatchesTheStandardVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // SHA-1 works on 64-byte blocks. The 56-letter input leaves no room for the padding and length
    // in its block, and the 64-byte input fills one exactly; both need a second block.
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {std::string(64, 'x'), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
    };
    for (const auto& c : cases)
        for (size_t piece : {size_t(1), size_t(7), size_t(63), size_t(64), size_t(65), size_t(4096)}) {
            Sha1 sha1;
            // The empty input skips this loop, so FinishHex runs without an Update.
            for (size_t at = 0; at < c.input.size(); at += piece)
                sha1.Update(std::string_view(c.input).substr(at, piece));
            EXPECT_EQ(sha1.FinishHex(), c.digest) << "length " << c.input.size() << ", pieces of " << piece;
        }
}

}  // namespace
}  // namespace halvorin::demo
