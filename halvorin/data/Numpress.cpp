#include "halvorin/data/Numpress.h"

#include <bit>
#include <cmath>
#include <string>

#include "halvorin/data/FormatError.h"

namespace halvorin::data {
namespace {

// The fixed point is an IEEE double stored most significant byte first.
double ReadFixedPoint(std::span<const uint8_t> bytes, const char* codec) {
    if (bytes.size() < 8) throw FormatError(std::string("numpress ") + codec + ": fewer than 8 bytes of header");
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | bytes[i];
    double fixedPoint = std::bit_cast<double>(bits);
    if (!std::isfinite(fixedPoint) || fixedPoint <= 0)
        throw FormatError(std::string("numpress ") + codec + ": bad fixed point " + std::to_string(fixedPoint));
    return fixedPoint;
}

std::string HexNibble(unsigned nibble) {
    return std::string("0x") + "0123456789ABCDEF"[nibble & 0x0Fu];
}

// Reads integers stored as half-bytes: a head nibble n <= 8 means 8 - n value nibbles follow with the
// top n nibbles zero; n > 8 means 16 - n nibbles with the top n - 8 nibbles all ones (negative). Value
// nibbles come least significant first; bytes are read high nibble first.
class NibbleReader {
public:
    explicit NibbleReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t Remaining() const { return bytes_.size() * 2 - position_; }
    // True when only the final low nibble is left and it is the encoder's zero padding. The only value that
    // fits there is a zero (the lone head 8); any other nibble is a damaged byte, refused.
    bool AtPadding(const char* codec) const {
        if (Remaining() != 1) return false;
        const unsigned last = bytes_.back() & 0x0Fu;
        if (last == 0) return true;
        if (last == 0x8) return false;
        throw FormatError(std::string("numpress ") + codec + ": the last half-byte " + HexNibble(last) +
                          " is neither the encoder's zero padding nor a value");
    }
    int32_t ReadInt(const char* codec) {
        uint32_t head = Nibble();
        uint32_t value = 0;
        uint32_t n = head;
        if (head > 8) {
            n = head - 8;
            for (uint32_t i = 0; i < n; ++i) value |= 0xF0000000u >> (4 * i);
        }
        if (n == 8) return static_cast<int32_t>(value);
        if (Remaining() < 8 - n) throw FormatError(std::string("numpress ") + codec + ": data end inside a value");
        for (uint32_t i = n; i < 8; ++i) value |= Nibble() << ((i - n) * 4);
        return static_cast<int32_t>(value);
    }

private:
    uint32_t Nibble() {
        uint8_t byte = bytes_[position_ / 2];
        uint32_t nibble = (position_ % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
        ++position_;
        return nibble;
    }
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

uint32_t ReadLe32(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

void DecodeNumpressLinear(std::span<const uint8_t> bytes, std::vector<double>& out) {
    out.clear();
    double fixedPoint = ReadFixedPoint(bytes, "linear");
    if (bytes.size() == 8) return;
    if (bytes.size() < 12) throw FormatError("numpress linear: data end inside the first value");
    int64_t previous = ReadLe32(bytes, 8);
    out.push_back(static_cast<double>(previous) / fixedPoint);
    if (bytes.size() == 12) return;
    if (bytes.size() < 16) throw FormatError("numpress linear: data end inside the second value");
    int64_t current = ReadLe32(bytes, 12);
    out.push_back(static_cast<double>(current) / fixedPoint);
    NibbleReader reader(bytes.subspan(16));
    while (reader.Remaining() > 0 && !reader.AtPadding("linear")) {
        int64_t next = 2 * current - previous + reader.ReadInt("linear");
        out.push_back(static_cast<double>(next) / fixedPoint);
        previous = current;
        current = next;
    }
}

void DecodeNumpressPic(std::span<const uint8_t> bytes, std::vector<double>& out) {
    out.clear();
    NibbleReader reader(bytes);
    while (reader.Remaining() > 0 && !reader.AtPadding("pic")) out.push_back(reader.ReadInt("pic"));
}

void DecodeNumpressSlof(std::span<const uint8_t> bytes, std::vector<double>& out) {
    out.clear();
    double fixedPoint = ReadFixedPoint(bytes, "slof");
    if ((bytes.size() - 8) % 2 != 0) throw FormatError("numpress slof: odd number of value bytes");
    out.reserve((bytes.size() - 8) / 2);
    for (size_t i = 8; i < bytes.size(); i += 2) {
        unsigned x = bytes[i] | (static_cast<unsigned>(bytes[i + 1]) << 8);
        out.push_back(std::exp(x / fixedPoint) - 1);
    }
}

}  // namespace halvorin::data
