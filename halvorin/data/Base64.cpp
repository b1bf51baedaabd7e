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

[[noreturn]] void Bad(const std::string& what, size_t position) {
    throw FormatError("invalid base64: " + what + " at character " + std::to_string(position));
}

}  // namespace

void DecodeBase64(std::string_view text, std::vector<uint8_t>& out) {
    out.resize(text.size() / 4 * 3 + 3);
    uint8_t* o = out.data();
    uint32_t group = 0;
    int inGroup = 0;
    size_t padding = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < text.size(); ++i) {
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
    out.resize(static_cast<size_t>(o - out.data()));
}

}  // namespace halvorin::data
