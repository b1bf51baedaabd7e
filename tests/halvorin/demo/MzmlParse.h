/*
 * Turns the base64 text of binaryDataArray elements back into doubles, so that tests compare
 * numbers and not text. ArrayOf picks an array by accession and takes the number of values from
 * its holder; DecodeArray then decodes the base64, inflates the bytes if the array is marked as
 * compressed, and assembles the values. A length that does not fit at one of these steps throws,
 * which ends the calling test as failed.
 */
#pragma once
// Reads back what the writer wrote with independent tools: pugixml for the markup, zlib for inflating.
#include <zlib.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvorin::demo::testing {

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Collects 6 bits per character and emits 3 bytes for each group of 4. Padding ends the loop, and
// the tail is rebuilt from the characters left over: "TQ==" leaves 19 and 16, so bits is 1232, and
// 1232 >> 4 is 77, the letter M.
inline std::string DecodeBase64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        int v = value(c);
        if (v < 0) throw std::runtime_error("not base64");
        bits = bits << 6 | uint32_t(v);
        if (++count == 4) {
            // The conversion to char keeps the low 8 bits, so the higher bits need no mask.
            out += char(bits >> 16);
            out += char(bits >> 8);
            out += char(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) out += char(bits >> 4);
    if (count == 3) {
        out += char(bits >> 10);
        out += char(bits >> 2);
    }
    return out;
}

inline std::string Inflate(const std::string& compressed, size_t expectedSize) {
    std::string out(expectedSize, '\0');
    uLongf size = expectedSize;
    // On entry size is the room in out, on return the bytes written. Too much data gives an error
    // status; too little shows up in the comparison of sizes.
    int status = uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                            reinterpret_cast<const Bytef*>(compressed.data()), compressed.size());
    if (status != Z_OK || size != expectedSize) throw std::runtime_error("inflate failed");
    return out;
}

inline bool HasParam(pugi::xml_node node, const char* accession) {
    return bool(node.find_child_by_attribute("cvParam", "accession", accession));
}

inline pugi::xml_node Param(pugi::xml_node node, const char* accession) {
    return node.find_child_by_attribute("cvParam", "accession", accession);
}

// Decodes one binaryDataArray of `count` values into doubles.
inline std::vector<double> DecodeArray(pugi::xml_node array, size_t count) {
    std::string text = array.child("binary").text().get();
    if (std::stoul(array.attribute("encodedLength").value()) != text.size())
        throw std::runtime_error("encodedLength differs from the text");
    bool is64 = HasParam(array, "MS:1000523");
    size_t size = count * (is64 ? 8 : 4);
    std::string bytes = DecodeBase64(text);
    if (HasParam(array, "MS:1000574")) bytes = Inflate(bytes, size);
    // For an uncompressed array this is the check that ties the data to the announced count.
    if (bytes.size() != size) throw std::runtime_error("array of the wrong size");
    std::vector<double> values(count);
    for (size_t i = 0; i < count; ++i) {
        if (is64) {
            uint64_t bits = 0;
            // The file stores the low byte first, so reading from the last byte down gives the
            // same value on any host. The cast to uint8_t stops a negative char from setting the
            // higher bits.
            for (int b = 7; b >= 0; --b) bits = bits << 8 | uint8_t(bytes[i * 8 + b]);
            values[i] = std::bit_cast<double>(bits);
        } else {
            uint32_t bits = 0;
            for (int b = 3; b >= 0; --b) bits = bits << 8 | uint8_t(bytes[i * 4 + b]);
            // Widening to double is exact, so callers can compare with double(float(x)).
            values[i] = std::bit_cast<float>(bits);
        }
    }
    return values;
}

// The array of a spectrum or chromatogram whose cvParams include `accession` (m/z, intensity, time array).
inline std::vector<double> ArrayOf(pugi::xml_node holder, const char* accession) {
    size_t count = std::stoul(holder.attribute("defaultArrayLength").value());
    for (auto array : holder.child("binaryDataArrayList").children("binaryDataArray"))
        if (HasParam(array, accession)) return DecodeArray(array, count);
    throw std::runtime_error(std::string("no array ") + accession);
}

}  // namespace halvorin::demo::testing
