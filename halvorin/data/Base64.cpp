#include "halvorin/data/Base64.h"

#include <array>
#include <string>

#include "halvorin/data/FormatError.h"

namespace halvorin::data {
namespace {

constexpr uint8_t kInvalid = 0xFF, kSpace = 0xFE, kPad = 0xFD;

constexpr std::array<uint8_t, 256> MakeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(alphabet[i])] = i;
    table[' '] = table['\n'] = table['\r'] = table['\t'] = kSpace;
    table['='] = kPad;
    return table;
}
constexpr std::array<uint8_t, 256> kTable = MakeTable();

// For the fast path: per position in a group of four, each character's six bits already shifted into
// place, and bit 31 for anything outside the alphabet (blanks and '=' included), so one OR of four
// look-ups decodes a group and says whether it needs the careful path.
constexpr uint32_t kNotAlphabet = 0x80000000u;
constexpr std::array<std::array<uint32_t, 256>, 4> MakeShiftedTables() {
    std::array<std::array<uint32_t, 256>, 4> tables{};
    for (int position = 0; position < 4; ++position)
        for (int c = 0; c < 256; ++c) {
            const uint8_t v = kTable[static_cast<size_t>(c)];
            tables[static_cast<size_t>(position)][static_cast<size_t>(c)] =
                v < 64 ? static_cast<uint32_t>(v) << (18 - 6 * position) : kNotAlphabet;
        }
    return tables;
}
constexpr std::array<std::array<uint32_t, 256>, 4> kShifted = MakeShiftedTables();

[[noreturn]] void Bad(const std::string& what, size_t position) {
    throw FormatError("invalid base64: " + what + " at character " + std::to_string(position));
}

// The character-by-character decoder from `start` (a group boundary) on, appending at `o`: blanks,
// padding, unpadded tails and every error.
uint8_t* DecodeCarefully(std::string_view text, size_t start, uint8_t* o) {
    uint32_t group = 0;
    int inGroup = 0;
    size_t padding = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = start; i < text.size(); ++i) {
        uint8_t v = kTable[p[i]];
        if (v < 64) {
            if (padding) Bad("data after padding", i);
            group = (group << 6) | v;
            if (++inGroup == 4) {
                *o++ = static_cast<uint8_t>(group >> 16);
                *o++ = static_cast<uint8_t>(group >> 8);
                *o++ = static_cast<uint8_t>(group);
                inGroup = 0;
                group = 0;
            }
        } else if (v == kSpace) {
            continue;
        } else if (v == kPad) {
            // Padding completes a group of 2 or 3 characters.
            if (inGroup + static_cast<int>(padding) < 2) Bad("misplaced '='", i);
            ++padding;
            if (inGroup + static_cast<int>(padding) > 4) Bad("too much padding", i);
        } else {
            char c = static_cast<char>(p[i]);
            std::string shown = (c >= 0x21 && c < 0x7F) ? std::string("'") + c + "'" : "byte " + std::to_string(p[i]);
            Bad("character " + shown, i);
        }
    }
    if (padding) {
        if (inGroup + static_cast<int>(padding) != 4) Bad("incomplete padded group", text.size());
        if (inGroup == 2) {
            *o++ = static_cast<uint8_t>(group >> 4);
        } else {
            *o++ = static_cast<uint8_t>(group >> 10);
            *o++ = static_cast<uint8_t>(group >> 2);
        }
    } else if (inGroup == 1) {
        Bad("a single trailing character", text.size());
    } else if (inGroup == 2) {  // unpadded tail, accepted
        *o++ = static_cast<uint8_t>(group >> 4);
    } else if (inGroup == 3) {
        *o++ = static_cast<uint8_t>(group >> 10);
        *o++ = static_cast<uint8_t>(group >> 2);
    }
    return o;
}

}  // namespace

size_t DecodeBase64(std::string_view text, std::span<uint8_t> out) {
    if (out.size() < MaxBase64Bytes(text.size())) throw FormatError("base64 output buffer too small");
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    uint8_t* o = out.data();
    // Whole groups of four alphabet characters, the bulk of any array; the first group that holds
    // anything else (a blank, '=', a bad character) and everything after it go the careful way, which
    // starts in the state the groups before leave: at a group boundary, nothing pending.
    size_t i = 0;
    const size_t whole = text.size() & ~size_t{3};
    for (; i < whole; i += 4, o += 3) {
        const uint32_t v = kShifted[0][p[i]] | kShifted[1][p[i + 1]] | kShifted[2][p[i + 2]] | kShifted[3][p[i + 3]];
        if (v & kNotAlphabet) break;
        o[0] = static_cast<uint8_t>(v >> 16);
        o[1] = static_cast<uint8_t>(v >> 8);
        o[2] = static_cast<uint8_t>(v);
    }
    if (i < text.size()) o = DecodeCarefully(text, i, o);
    return static_cast<size_t>(o - out.data());
}

void DecodeBase64(std::string_view text, std::vector<uint8_t>& out) {
    out.resize(MaxBase64Bytes(text.size()));
    out.resize(DecodeBase64(text, std::span<uint8_t>(out)));
}

void DecodeBase64Simple(std::string_view text, std::vector<uint8_t>& out) {
    out.resize(MaxBase64Bytes(text.size()));
    out.resize(static_cast<size_t>(DecodeCarefully(text, 0, out.data()) - out.data()));
}

}  // namespace halvorin::data
