/*
 * Rewrites an uncompressed indexed mzML file with numpress arrays in one pass over its lines.
 * Lines are copied through, except that a spectrum's binary arrays are held back, decoded to
 * doubles, encoded by one of the two codecs and written with a new length and compression term.
 * Output counts and hashes the bytes as they leave, which yields the offsets for the new index and
 * the checksum near the end of the file.
 */
#include "bench/perf/NumpressTranscoder.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "halvorin/data/Base64.h"
#include "halvorin/demo/BinaryArray.h"
#include "halvorin/demo/Sha1.h"

namespace perf {
namespace {

void PutFixedPoint(double fixedPoint, std::vector<uint8_t>& out) {
    const auto bits = std::bit_cast<uint64_t>(fixedPoint);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void PutLe32(uint32_t v, std::vector<uint8_t>& out) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Half-byte integers: a head nibble, then the value's significant nibbles, least significant first.
class NibbleWriter {
public:
    explicit NibbleWriter(std::vector<uint8_t>& out) : out_(out) {}
    // The head tells how many leading nibbles were left out: 0 to 8 zeros for x >= 0, or 8 plus
    // the number of Fs for x < 0, at most seven. So 0x123 is written as 5, 3, 2, 1, zero as the
    // single nibble 8, and -2 (FFFFFFFE) as F, E.
    void PutInt(int32_t x) {
        const auto u = static_cast<uint32_t>(x);
        uint32_t leading = 0;
        if (x >= 0) {
            while (leading < 8 && (u >> (28 - 4 * leading) & 0xF) == 0) ++leading;
            Nibble(leading);
        } else {
            while (leading < 7 && (u >> (28 - 4 * leading) & 0xF) == 0xF) ++leading;
            Nibble(8 + leading);
        }
        for (uint32_t i = 0; i < 8 - leading; ++i) Nibble(u >> (4 * i) & 0xF);
    }
    // Call after the last integer: an odd number of nibbles leaves one pending, which would
    // otherwise be lost. It becomes the high half of a last byte whose low half is zero.
    void Finish() {
        if (half_) out_.push_back(static_cast<uint8_t>(pending_ << 4));
        half_ = false;
    }

private:
    void Nibble(uint32_t n) {
        if (half_) {
            out_.push_back(static_cast<uint8_t>(pending_ << 4 | n));
            half_ = false;
        } else {
            pending_ = n;
            half_ = true;
        }
    }
    std::vector<uint8_t>& out_;
    uint32_t pending_ = 0;
    bool half_ = false;
};

}  // namespace

void EncodeNumpressLinear(std::span<const double> values, std::vector<uint8_t>& out) {
    // The values must fit 32-bit integers, and the residuals 29 bits: a negative residual needs a leading
    // all-ones nibble, or its head nibble would read as a zero.
    double largestValue = 1, largestResidual = 1;
    for (size_t i = 0; i < values.size(); ++i) {
        largestValue = std::max(largestValue, std::abs(values[i]));
        // The prediction extends the line through the two previous values, so residuals start at
        // the third. The extra 1 makes room for rounding, which can move a scaled residual by up
        // to 2 units.
        if (i >= 2)
            largestResidual = std::max(largestResidual, std::abs(values[i] - (2 * values[i - 1] - values[i - 2])) + 1);
    }
    // The tighter bound wins. For 500, 501, 503 the value bound is 0x7FFFFFFF / 503, about
    // 4269351.2, and the residual bound 0x0FFFFFFF / 2 is far larger, so the scale is 4269351 and
    // the residual of 1 is stored as 4269351. Both maxima start at 1, so empty or all-zero input
    // cannot divide by zero.
    const double fixedPoint = std::floor(std::min(0x7FFFFFFF / largestValue, 0x0FFFFFFF / largestResidual));
    PutFixedPoint(fixedPoint, out);
    if (values.empty()) return;
    auto scaled = [&](size_t i) { return static_cast<int64_t>(std::llround(values[i] * fixedPoint)); };
    int64_t previous = scaled(0);
    PutLe32(static_cast<uint32_t>(previous), out);
    if (values.size() == 1) return;
    int64_t current = scaled(1);
    PutLe32(static_cast<uint32_t>(current), out);
    NibbleWriter nibbles(out);
    for (size_t i = 2; i < values.size(); ++i) {
        const int64_t next = scaled(i);
        // Computed in 64 bits, so that an oversized residual reaches the range check below instead
        // of wrapping.
        const int64_t residual = next - (2 * current - previous);
        if (residual > INT32_MAX || residual < INT32_MIN)
            throw std::runtime_error("numpress linear: residual overflow");
        nibbles.PutInt(static_cast<int32_t>(residual));
        previous = current;
        current = next;
    }
    nibbles.Finish();
}

void EncodeNumpressSlof(std::span<const double> values, std::vector<uint8_t>& out) {
    double largest = 0;
    // With 0.0 as its first argument, std::max turns NaN as well as negative values into 0.
    for (double v : values) largest = std::max(largest, std::log1p(std::max(0.0, v)));
    // Rounding the scale down keeps the largest logarithm within 16 bits. For a maximum of 100000,
    // log1p is about 11.513 and the scale 5692, so that value is stored as 65532. Without a
    // positive value the scale is 1, which avoids dividing by zero.
    const double fixedPoint = largest > 0 ? std::floor(0xFFFF / largest) : 1;
    PutFixedPoint(fixedPoint, out);
    for (double v : values) {
        const auto x = static_cast<uint16_t>(std::lround(std::log1p(std::max(0.0, v)) * fixedPoint));
        out.push_back(static_cast<uint8_t>(x));
        out.push_back(static_cast<uint8_t>(x >> 8));
    }
}

namespace {

constexpr std::string_view kNoCompression =
    R"(<cvParam cvRef="MS" accession="MS:1000576" name="no compression" value=""/>)";
constexpr std::string_view kLinear =
    R"(<cvParam cvRef="MS" accession="MS:1002312" name="MS-Numpress linear prediction compression" value=""/>)";
constexpr std::string_view kSlof =
    R"(<cvParam cvRef="MS" accession="MS:1002314" name="MS-Numpress short logged float compression" value=""/>)";

[[noreturn]] void Bad(const std::string& what) {
    throw std::runtime_error("numpress transcoding: " + what);
}

// The output, its byte count and the digest of everything written.
class Output {
public:
    explicit Output(const std::string& path) : file_(path, std::ios::binary), path_(path) {
        if (!file_) Bad("cannot create " + path);
    }
    // All output has to pass through here, or offsets and digest would no longer match the file. A
    // failed write is not reported here; the stream stays in its failed state until Close checks
    // it.
    void Put(std::string_view text) {
        file_.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (hashing_) sha1_.Update(text);
        offset_ += text.size();
    }
    uint64_t Offset() const { return offset_; }
    std::string FinishDigest() {
        hashing_ = false;
        return sha1_.FinishHex();
    }
    void Close() {
        file_.close();
        if (!file_) Bad("cannot write " + path_);
    }

private:
    std::ofstream file_;
    std::string path_;
    halvorin::demo::Sha1 sha1_;
    uint64_t offset_ = 0;
    bool hashing_ = true;
};

// The result points into the string behind line, so it is valid only while that string lives
// unchanged. If either mark is missing, Bad throws.
std::string_view Between(std::string_view line, std::string_view open, std::string_view close) {
    const size_t a = line.find(open);
    const size_t b = a == std::string_view::npos ? a : line.find(close, a + open.size());
    if (b == std::string_view::npos) Bad("expected " + std::string(open) + "..." + std::string(close));
    return line.substr(a + open.size(), b - a - open.size());
}

}  // namespace

void TranscodeToNumpress(const std::string& plainPath, const std::string& outPath) {
    std::ifstream in(plainPath, std::ios::binary);
    if (!in) Bad("cannot read " + plainPath);
    Output out(outPath);
    std::vector<std::pair<std::string, uint64_t>> spectra, chromatograms;
    std::vector<std::string> array;  // the lines of one binary data array
    std::vector<uint8_t> raw, encoded;
    std::vector<double> values;
    std::string text;
    bool inSpectrum = false;
    for (std::string line; std::getline(in, line);) {
        const std::string_view view = line;
        const size_t lt = view.find_first_not_of(' ');
        const std::string_view tag = lt == std::string_view::npos ? std::string_view{} : view.substr(lt);
        // The old index and checksum are dropped, because re-encoded arrays change the offsets of
        // what follows them.
        if (tag.starts_with("<indexList")) break;
        if (tag.starts_with("<spectrum ")) {
            inSpectrum = true;
            // The index must point at the tag itself. The line is not written yet, so Offset() is
            // its start and lt skips the indentation: a line at byte 1000 with six leading spaces
            // is recorded as 1006.
            spectra.emplace_back(std::string(Between(view, "id=\"", "\"")), out.Offset() + lt);
        } else if (tag.starts_with("</spectrum>")) {
            inSpectrum = false;
        } else if (tag.starts_with("<chromatogram ")) {
            chromatograms.emplace_back(std::string(Between(view, "id=\"", "\"")), out.Offset() + lt);
        }
        // The space after the tag name keeps the enclosing list element out. Lines are gathered
        // because the opening tag carries the encoded length, known only once the data further
        // down is encoded.
        if (inSpectrum && (tag.starts_with("<binaryDataArray ") || !array.empty())) {
            array.push_back(line);
            if (!tag.starts_with("</binaryDataArray>")) continue;
            // The whole array: its encoding, its kind and its numbers.
            bool is64 = false, isMz = false, plain = false;
            std::string_view binary;
            for (const std::string& l : array) {
                is64 |= l.find("MS:1000523") != std::string::npos;
                isMz |= l.find("MS:1000514") != std::string::npos;
                plain |= l.find("MS:1000576") != std::string::npos;
                if (l.find("<binary>") != std::string::npos) binary = Between(l, "<binary>", "</binary>");
            }
            if (!plain) Bad("spectrum " + spectra.back().first + " has a compressed array; give an uncompressed file");
            // The view points into the gathered lines, so it has to be decoded before the loop
            // below edits them.
            halvorin::data::DecodeBase64(binary, raw);
            const size_t width = is64 ? 8 : 4;
            values.resize(raw.size() / width);
            for (size_t i = 0; i < values.size(); ++i) {
                if (is64) {
                    std::memcpy(&values[i], raw.data() + 8 * i, 8);
                } else {
                    float f;
                    std::memcpy(&f, raw.data() + 4 * i, 4);
                    values[i] = f;
                }
            }
            encoded.clear();
            if (isMz)
                EncodeNumpressLinear(values, encoded);
            else
                EncodeNumpressSlof(values, encoded);
            text.clear();
            halvorin::demo::AppendBase64(encoded.data(), encoded.size(), text);
            for (std::string& l : array) {
                // A line gets at most one of the three edits, which relies on opening tag,
                // compression term and data standing on separate lines.
                if (l.find("<binaryDataArray ") != std::string::npos) {
                    const size_t at = l.find("encodedLength=\"") + std::strlen("encodedLength=\"");
                    l.replace(at, l.find('"', at) - at, std::to_string(text.size()));
                } else if (const size_t at = l.find(kNoCompression); at != std::string::npos) {
                    l.replace(at, kNoCompression.size(), isMz ? kLinear : kSlof);
                } else if (const size_t b = l.find("<binary>"); b != std::string::npos) {
                    const size_t from = b + std::strlen("<binary>");
                    l.replace(from, l.find("</binary>") - from, text);
                }
                out.Put(l);
                out.Put("\n");
            }
            array.clear();
            continue;
        }
        out.Put(line);
        out.Put("\n");
    }
    if (spectra.empty()) Bad(plainPath + " holds no spectrum");
    const uint64_t indexOffset = out.Offset();
    std::string index = "<indexList count=\"2\">\n  <index name=\"spectrum\">\n";
    for (const auto& [id, offset] : spectra)
        index += "    <offset idRef=\"" + id + "\">" + std::to_string(offset) + "</offset>\n";
    index += "  </index>\n  <index name=\"chromatogram\">\n";
    for (const auto& [id, offset] : chromatograms)
        index += "    <offset idRef=\"" + id + "\">" + std::to_string(offset) + "</offset>\n";
    index += "  </index>\n</indexList>\n<indexListOffset>" + std::to_string(indexOffset) +
             "</indexListOffset>\n<fileChecksum>";
    out.Put(index);
    // The digest covers everything up to and including the opening checksum tag. It has to be
    // finished before its own text is put, which is still counted but no longer hashed.
    const std::string digest = out.FinishDigest();
    out.Put(digest + "</fileChecksum>\n</indexedmzML>\n");
    out.Close();
}

}  // namespace perf
