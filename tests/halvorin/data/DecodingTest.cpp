// The decoding helpers on their own: base64, MS-Numpress, exact-size inflate, xs:duration.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <tuple>

#include "halvorin/data/Base64.h"
#include "halvorin/data/FormatError.h"
#include "halvorin/data/Inflate.h"
#include "halvorin/data/MzxmlFile.h"
#include "halvorin/data/Numpress.h"

namespace halvorin::data {
namespace {

// Copies by iterators, so a zero byte counts as content and does not end the string.
std::string Text(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(Base64, DecodesPaddedUnpaddedAndWrappedText) {
    // Oracle: python3 -c "import base64; print(base64.b64encode(b'...'))"
    struct Case {
        const char* text;
        const char* bytes;
    } cases[] = {{"", ""},           {"TQ==", "M"},      {"TWE=", "Ma"},
                 {"TWFu", "Man"},    {"TWFuTQ", "ManM"}, {"TW\nFu\r\nTWE=", "ManMa"},
                 {"  TWFu  ", "Man"}};
    // One buffer serves all cases, so a decoder that appended instead of replacing would fail at
    // the third with MMa in place of Ma.
    std::vector<uint8_t> out;
    for (const Case& c : cases) {
        DecodeBase64(c.text, out);
        EXPECT_EQ(Text(out), c.bytes) << c.text;
    }
}

TEST(Base64, RejectsBadTextAndSaysWhere) {
    struct Case {
        const char* text;
        // A part of the expected message, or empty where the text must be accepted. Positions
        // count from 0, so the '!' in TW!u is character 2.
        const char* message;
    } cases[] = {{"TW!u", "invalid base64: character '!' at character 2"},
                 {"TWFuT", "a single trailing character"},
                 {"TQ==TWFu", "data after padding at character 4"},
                 {"T===", "misplaced '='"},
                 {"TWE", ""},  // unpadded tail of 3 is accepted
                 {"TW\x01u", "character byte 1 at character 2"}};
    std::vector<uint8_t> out;
    for (const Case& c : cases) {
        if (!*c.message) {
            EXPECT_NO_THROW(DecodeBase64(c.text, out));
            continue;
        }
        try {
            DecodeBase64(c.text, out);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// The group-at-a-time decoder against the character-at-a-time one, and against the bytes encoded, on
// random text: clean, with blanks, with padding cut or doubled, with a character broken. Both must give the
// same bytes or the same message.
TEST(Base64, FastPathAgreesWithTheSimpleDecoderOnRandomText) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Packs up to three bytes into the top of a 24-bit group and writes it as four 6-bit
    // characters. The single byte M, 0x4D, gives the group 0x4D0000, whose first two sixes are 19
    // and 16, T and Q; held is 1, so the other two places become '=' and the text is TQ==.
    auto encode = [&](const std::vector<uint8_t>& bytes) {
        std::string text;
        for (size_t i = 0; i < bytes.size(); i += 3) {
            uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
            if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
            if (i + 2 < bytes.size()) group |= bytes[i + 2];
            const size_t held = std::min<size_t>(3, bytes.size() - i);  // n bytes take n + 1 characters
            for (size_t k = 0; k < 4; ++k) text += k <= held ? alphabet[group >> (18 - 6 * k) & 63] : '=';
        }
        return text;
    };
    // Folds bytes and error message into one string, so a single comparison covers both.
    // Exceptions other than FormatError pass through and fail the test.
    auto outcome = [](void (*decode)(std::string_view, std::vector<uint8_t>&), const std::string& text) {
        std::vector<uint8_t> out;
        try {
            decode(text, out);
        } catch (const FormatError& e) {
            return std::string("error: ") + e.what();
        }
        return Text(out);
    };
    // The fixed seed gives the same sequence of numbers in every run, so a disagreement can be
    // repeated.
    std::mt19937_64 random(2024);
    // The order matters: the two blanks come first because the round that inserts blanks draws
    // only from the first two. '\x80' is negative where char is signed, which a decoder's table
    // lookup must cope with, and 'A' is valid and changes only the value.
    const char damage[] = {' ', '\n', '=', '!', '\x80', 'A'};
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes(random() % 64);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        std::string text = encode(bytes);
        const int kind = round % 4;
        // Only undamaged text can be held against the bytes it was made from; for the other kinds
        // the simple decoder is the sole reference.
        if (kind == 0) {
            SCOPED_TRACE(text);
            EXPECT_EQ(outcome(&DecodeBase64, text), Text(bytes));
        } else if (kind == 1 && !text.empty()) {
            // The + 1 lets a blank land behind the last character as well as before or between the
            // others.
            for (int k = 0; k < 3; ++k) text.insert(random() % (text.size() + 1), 1, damage[random() % 2]);
        } else if (kind == 2 && !text.empty()) {
            // Text that ends in padding loses one '=', so TQ== becomes TQ=, while text of whole
            // groups gains one or two it should not have.
            if (text.back() == '=')
                text.pop_back();
            else
                text += random() % 2 ? "=" : "==";
        } else if (!text.empty()) {
            text[random() % text.size()] = damage[random() % std::size(damage)];
        }
        SCOPED_TRACE(text);
        EXPECT_EQ(outcome(&DecodeBase64, text), outcome(&DecodeBase64Simple, text));
    }
}

// Hand-assembled streams. Linear: fixed point 1000 (big-endian double 0x408F400000000000), values 1.000 and
// 2.000 as little-endian ints, then the residual 0 of the prediction 3.000 as the single nibble 8, padded.
TEST(Numpress, DecodesHandAssembledStreams) {
    const uint8_t linear[] = {0x40, 0x8F, 0x40, 0, 0, 0, 0, 0, 0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0, 0x80};
    std::vector<double> out;
    // The ints are 0x3E8 = 1000 and 0x7D0 = 2000. The next value is predicted on the line through
    // them, 2 * 2000 - 1000 = 3000, and dividing by the fixed point gives 1, 2 and 3.
    DecodeNumpressLinear(linear, out);
    EXPECT_EQ(out, (std::vector<double>{1.0, 2.0, 3.0}));
    // Pic: 5 is head 7 + nibble 5; 300 (0x12C) is head 5 + nibbles C, 2, 1; padded with a zero nibble.
    const uint8_t pic[] = {0x75, 0x5C, 0x21};
    // A head of up to 8 counts the leading zero nibbles of a 32-bit value, and the remaining 8 -
    // head follow, lowest first. Head 5 thus leaves three: 0xC + 2 * 16 + 1 * 256 = 300.
    DecodeNumpressPic(pic, out);
    EXPECT_EQ(out, (std::vector<double>{5, 300}));
    // A zero is the lone head nibble 8; in the last low nibble it is a value, a 0 there is padding.
    const uint8_t zeroThenPadding[] = {0x75, 0x80};
    DecodeNumpressPic(zeroThenPadding, out);
    EXPECT_EQ(out, (std::vector<double>{5, 0}));
    const uint8_t zeroLast[] = {0x75, 0x88};
    // The nibbles are 7, 5, 8, 8: the last one is a head of its own, so a second zero comes out
    // where the stream before ended in padding.
    DecodeNumpressPic(zeroLast, out);
    EXPECT_EQ(out, (std::vector<double>{5, 0, 0}));
}

// The final low half-byte of an odd count is the encoder's padding, 0, or the lone head 8 of a zero; any other
// value there is a damaged byte. The linear stream is the hand-assembled one above with its last byte replaced.
TEST(Numpress, RefusesADamagedLastHalfByte) {
    struct Case {
        uint8_t last;
        const char* error;  // nullptr: decodes
    } cases[] = {
        {0x80, nullptr},
        {0x88, nullptr},
        {0x83, "the last half-byte 0x3 is neither the encoder's zero padding nor a value"},
        {0x8F, "the last half-byte 0xF is neither the encoder's zero padding nor a value"},
        {0x89, "the last half-byte 0x9 is neither the encoder's zero padding nor a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.last));
        const uint8_t linear[] = {0x40, 0x8F, 0x40, 0, 0, 0, 0, 0, 0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0, c.last};
        const uint8_t pic[] = {0x75, c.last};
        std::vector<double> out;
        for (const auto& [codec, decode, bytes] :
             {std::tuple{"linear", &DecodeNumpressLinear, std::span<const uint8_t>(linear)},
              std::tuple{"pic", &DecodeNumpressPic, std::span<const uint8_t>(pic)}}) {
            SCOPED_TRACE(codec);
            if (!c.error) {
                EXPECT_NO_THROW(decode(bytes, out));
                continue;
            }
            try {
                decode(bytes, out);
                ADD_FAILURE() << "decoded";
            } catch (const FormatError& e) {
                EXPECT_EQ(e.Fault().reason, std::string("numpress ") + codec + ": " + c.error);
            }
        }
    }
}

TEST(Numpress, RejectsCutOffData) {
    std::vector<double> out;
    // Three bytes of the eight that the fixed point takes.
    const uint8_t shortHeader[] = {0x40, 0x8F, 0x40};
    EXPECT_THROW(DecodeNumpressLinear(shortHeader, out), FormatError);
    // The fixed point is whole, but only two of the first value's four bytes follow.
    const uint8_t cutValue[] = {0x40, 0x8F, 0x40, 0, 0, 0, 0, 0, 0xE8, 0x03};
    EXPECT_THROW(DecodeNumpressLinear(cutValue, out), FormatError);
    const uint8_t picCut[] = {0x11};  // head 1 needs 7 more nibbles
    EXPECT_THROW(DecodeNumpressPic(picCut, out), FormatError);
    // Slof values take two bytes each, so one byte behind the fixed point is half a value.
    const uint8_t slofOdd[] = {0x40, 0x8F, 0x40, 0, 0, 0, 0, 0, 0x01};
    EXPECT_THROW(DecodeNumpressSlof(slofOdd, out), FormatError);
    // Decoding divides by the fixed point, so zero must be refused although the data has a valid
    // length.
    const uint8_t slofZeroFixedPoint[] = {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02};
    EXPECT_THROW(DecodeNumpressSlof(slofZeroFixedPoint, out), FormatError);
}

std::vector<uint8_t> Compress(const std::string& text) {
    // compressBound gives the largest size the result can have; compress then overwrites size with
    // the real one, to which the buffer is cut.
    uLongf size = compressBound(text.size());
    std::vector<uint8_t> out(size);
    compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(size);
    return out;
}

// Both inflate back ends must agree on exact, short, long and damaged streams.
TEST(Inflate, ExactSizeIsEnforcedByBothLibraries) {
    std::vector<uint8_t> stream = Compress("0123456789abcdef");
    std::vector<uint8_t> damaged = stream;
    // The flipped middle byte damages the compressed data and the flipped last byte the Adler-32
    // checksum that ends a zlib stream, so the stream is faulty even if the data still inflates to
    // 16 bytes.
    damaged[damaged.size() / 2] ^= 0xFF;
    damaged.back() ^= 0xFF;
    for (auto inflate : {&InflateZlibExact, &InflateZlibExactWithZlib}) {
        // The size of the output buffer is the size the stream must have: 16 fits, 10 is too small
        // and 20 is not filled. Both misfits are errors, told apart by their message.
        std::vector<uint8_t> exact(16), shorter(10), longer(20);
        inflate(stream, exact);
        EXPECT_EQ(Text(exact), "0123456789abcdef");
        try {
            inflate(stream, shorter);
            ADD_FAILURE() << "a 16-byte stream fitted 10 bytes";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find("zlib data long"), std::string::npos) << e.what();
        }
        try {
            inflate(stream, longer);
            ADD_FAILURE() << "a 16-byte stream filled 20 bytes";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find("zlib data short"), std::string::npos) << e.what();
        }
        std::vector<uint8_t> cut(stream.begin(), stream.begin() + stream.size() / 2);
        EXPECT_THROW(inflate(cut, exact), FormatError);
        EXPECT_THROW(inflate(damaged, exact), FormatError);
    }
}

TEST(Inflate, GzipMembersAndTruncation) {
    // Oracle: python3 -c "import gzip,sys; sys.stdout.buffer.write(gzip.compress(b'ab', mtime=0) * 2)"
    const uint8_t member[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3, 0x4b, 0x4c, 2, 0, 0x6d, 0x48, 0x83, 0x9e, 2, 0, 0, 0};
    std::vector<uint8_t> two(member, member + sizeof member);
    // A gzip file may consist of several members in a row, and their contents join. A reader that
    // stopped after the first would return ab.
    two.insert(two.end(), member, member + sizeof member);
    const InflatedSizeLimit limit = GzipLimit(two.size(), uint64_t{1} << 30);
    EXPECT_EQ(Text(InflateGzip(two, limit)), "abab");
    // A member ends with four bytes of checksum and four of length, so cutting five removes the
    // length and the last checksum byte while the compressed data stays whole.
    EXPECT_THROW(InflateGzip(std::span(member, sizeof member - 5), limit), FormatError);
}

// A gzip file of `size` zero bytes, compressed by zlib as the oracle.
std::vector<uint8_t> GzipOfZeros(size_t size) {
    // compressBound allows for the zlib wrapper; the extra 32 bytes leave room for the larger gzip
    // header and trailer.
    std::vector<uint8_t> zeros(size), out(compressBound(size) + 32);
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH with enough output room completes the stream in one call; any other result would
    // mean the buffer was too small.
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(Inflate, GzipStopsAtItsLimitAndShowsItsStartFirst) {
    const std::vector<uint8_t> eightMebibytes = GzipOfZeros(8 << 20);  // about 8 KB compressed
    // The bound that applies is the one named in the error.
    struct Case {
        uint64_t memory;
        std::optional<uint64_t> userCap;
        const char* says;
    } cases[] = {{uint64_t{1} << 40, std::nullopt, "(256 times its compressed size)"},
                 {2 << 20, std::nullopt, "(half of this machine's memory)"},
                 {uint64_t{1} << 40, 1 << 20, "(HALVORIN_MEMORY_LIMIT=1 MB)"}};
    for (const Case& c : cases) {
        const InflatedSizeLimit limit = GzipLimit(eightMebibytes.size(), c.memory, c.userCap);
        EXPECT_LT(limit.bytes, size_t{8} << 20);
        try {
            InflateGzip(eightMebibytes, limit);
            ADD_FAILURE() << "inflated past " << limit.bytes;
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(InflateGzip(eightMebibytes, GzipLimit(eightMebibytes.size() * 8, uint64_t{1} << 40)).size(),
              size_t{8} << 20);

    // The check sees the first kGzipStartBytes once, or a shorter content whole, and refuses before the
    // rest is inflated.
    std::vector<size_t> seen;
    auto refuse = [&](std::span<const uint8_t> start) {
        seen.push_back(start.size());
        throw FormatError("refused");
    };
    EXPECT_THROW(InflateGzip(eightMebibytes, GzipLimit(eightMebibytes.size() * 8, uint64_t{1} << 40), refuse),
                 FormatError);
    EXPECT_THROW(InflateGzip(GzipOfZeros(100), GzipLimit(100, uint64_t{1} << 40), refuse), FormatError);
    EXPECT_EQ(seen, (std::vector<size_t>{kGzipStartBytes, 100}));
}

#ifndef PELMORIX_SANITIZED
// Inflates with room for what the content needs, far less than 256 times the compressed size; exits 0 when
// the truncation is what stopped it.
[[noreturn]] void InflateWithLittleRoom(const std::vector<uint8_t>& packed) {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    const rlim_t room = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + (96 << 20);
    const rlimit limit{room, room};
    ::setrlimit(RLIMIT_AS, &limit);
    try {
        InflateGzip(packed, GzipLimit(packed.size(), uint64_t{1} << 40, std::nullopt));
    } catch (const FormatError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::exit(std::string(e.what()).find("truncated") != std::string::npos ? 0 : 1);
    }
    std::exit(2);
}

// A truncated file ends in whatever bytes were there: its "trailer" may claim gigabytes. The first buffer is
// sized from the compressed bytes, so a process with little room left still finds the truncation. (The
// sanitizers reserve more address space than any limit here allows.)
TEST(InflateDeathTest, ATruncatedGzipIsNotSizedFromItsLastFourBytes) {
    std::vector<uint8_t> noise(2 << 20);
    uint32_t state = 1;
    for (uint8_t& b : noise) b = static_cast<uint8_t>((state = state * 1664525 + 1013904223) >> 24);
    std::vector<uint8_t> packed(compressBound(noise.size()) + 32);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = noise.data();
    z.avail_in = static_cast<uInt>(noise.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out / 2);
    deflateEnd(&z);
    std::fill(packed.end() - 4, packed.end(), 0xFF);  // "4 GB"
    EXPECT_EXIT(InflateWithLittleRoom(packed), ::testing::ExitedWithCode(0), "gzip file truncated");
}
#endif

TEST(Duration, ParsesTheFormsFilesUse) {
    struct Case {
        const char* text;
        double seconds;
        // False for a bare number, a PT with nothing after it, a part without digits, and a year,
        // which has no fixed length in seconds. The day in P1DT1S counts 86400, hence 86401.
        bool ok;
    } cases[] = {{"PT12.5S", 12.5, true}, {"PT1M2.5S", 62.5, true}, {"PT1H", 3600, true},
                 {"P1DT1S", 86401, true}, {"PT0S", 0, true},        {"12.5", 0, false},
                 {"PT", 0, false},        {"PTxS", 0, false},       {"P1Y", 0, false}};
    for (const Case& c : cases) {
        // No case expects -1, so a parser that accepted a text without setting the value fails,
        // even for PT0S.
        double seconds = -1;
        EXPECT_EQ(ParseDurationSeconds(c.text, seconds), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
        }
    }
}

}  // namespace
}  // namespace halvorin::data
