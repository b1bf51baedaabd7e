// perf_floor: the decoding floor of a file, the least work any reader must do to get at its numbers:
// find each <binary> element, base64-decode it and inflate it (libdeflate, or zlib with --zlib). No XML
// parsing, no checks beyond the libraries' own. With --threads N the file is cut into N byte ranges
// and each thread takes the arrays that start in its range. With --ms1-intensities only the intensity
// arrays of MS1 spectra are decoded: the floor of an MS1 experiment's TIC.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Four tables, each giving a character's six bits already in place, with bit 31 set for a character
// outside the alphabet: one OR of four look-ups decodes a group and flags any bad character.
struct Tables {
    std::array<std::array<uint32_t, 256>, 4> t{};
    Tables() {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (auto& table : t) table.fill(0x80000000u);
        for (uint32_t v = 0; v < 64; ++v) {
            const auto c = static_cast<uint8_t>(alphabet[v]);
            t[0][c] = v << 18, t[1][c] = v << 12, t[2][c] = v << 6, t[3][c] = v;
        }
    }
};
const Tables kTables;

// Decodes padded base64 without blanks (as writers write it); returns the byte count or SIZE_MAX.
size_t Base64(const char* in, size_t n, uint8_t* out) {
    if (n % 4 != 0) return SIZE_MAX;
    size_t pad = n >= 2 ? (in[n - 1] == '=') + (in[n - 2] == '=') : 0;
    const auto* p = reinterpret_cast<const uint8_t*>(in);
    const size_t groups = n / 4 - (pad ? 1 : 0);
    uint8_t* o = out;
    const auto& t = kTables.t;
    for (size_t g = 0; g < groups; ++g, p += 4, o += 3) {
        const uint32_t v = t[0][p[0]] | t[1][p[1]] | t[2][p[2]] | t[3][p[3]];
        if (v & 0x80000000u) return SIZE_MAX;
        o[0] = static_cast<uint8_t>(v >> 16), o[1] = static_cast<uint8_t>(v >> 8), o[2] = static_cast<uint8_t>(v);
    }
    if (pad) {
        const uint32_t v = t[0][p[0]] | t[1][p[1]] | (pad == 1 ? t[2][p[2]] : 0);
        if (v & 0x80000000u) return SIZE_MAX;
        *o++ = static_cast<uint8_t>(v >> 16);
        if (pad == 1) *o++ = static_cast<uint8_t>(v >> 8);
    }
    return static_cast<size_t>(o - out);
}

struct Totals {
    uint64_t arrays = 0, decodedBytes = 0, inflatedBytes = 0, failures = 0;
};

// The ms level a <spectrum ...> header at the start of `header` names (its "ms level" cvParam), or -1.
int MsLevel(std::string_view header) {
    const size_t param = header.find("MS:1000511");
    if (param == std::string_view::npos) return -1;
    const size_t value = header.find("value=\"", param);
    return value == std::string_view::npos ? -1 : std::atoi(header.data() + value + 7);
}

void DecodeRange(std::string_view text, size_t begin, size_t end, bool useZlib, bool ms1Intensities, Totals& totals) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<uint8_t> raw, inflated(1 << 20);
    constexpr std::string_view open = "<binary>", close = "</binary>";
    size_t at = begin;
    // The level of the spectrum the range starts in; then that of each spectrum met between two arrays.
    int level = -1;
    if (ms1Intensities)
        if (const size_t s = text.rfind("<spectrum ", begin); s != std::string_view::npos)
            level = MsLevel(text.substr(s, 4096));
    for (;;) {
        const void* hit = memmem(text.data() + at, text.size() - at, open.data(), open.size());
        if (!hit) break;
        const size_t start = static_cast<size_t>(static_cast<const char*>(hit) - text.data()) + open.size();
        if (start - open.size() >= end) break;
        const void* stop = std::memchr(text.data() + start, '<', text.size() - start);
        if (!stop) break;
        const size_t length = static_cast<size_t>(static_cast<const char*>(stop) - text.data()) - start;
        const std::string_view between = text.substr(at, start - at);
        at = start + length + close.size();
        // The array's own params, just before <binary>: its kind and its compression.
        const size_t from = start - open.size() > 2048 ? start - open.size() - 2048 : 0;
        const std::string_view params = text.substr(from, start - open.size() - from);
        const size_t array = params.rfind("<binaryDataArray");
        if (ms1Intensities) {
            if (const size_t s = between.rfind("<spectrum "); s != std::string_view::npos)
                level = MsLevel(between.substr(s));
            if (between.find("<chromatogram ") != std::string_view::npos) level = -1;
            if (level != 1 || array == std::string_view::npos ||
                params.find("MS:1000515", array) == std::string_view::npos)
                continue;
        }
        if (raw.size() < length / 4 * 3 + 3) raw.resize(length / 4 * 3 + 3);
        const size_t bytes = Base64(text.data() + start, length, raw.data());
        if (bytes == SIZE_MAX) {
            ++totals.failures;
            continue;
        }
        ++totals.arrays;
        totals.decodedBytes += bytes;
        // Inflate when the params name zlib compression.
        if (array == std::string_view::npos || params.find("MS:1000574", array) == std::string_view::npos) continue;
        for (;;) {
            size_t actual = 0;
            bool ok;
            if (useZlib) {
                uLongf n = inflated.size();
                const int rc = uncompress(inflated.data(), &n, raw.data(), bytes);
                if (rc == Z_BUF_ERROR) {
                    inflated.resize(inflated.size() * 2);
                    continue;
                }
                ok = rc == Z_OK, actual = n;
            } else {
                const libdeflate_result r =
                    libdeflate_zlib_decompress(d, raw.data(), bytes, inflated.data(), inflated.size(), &actual);
                if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
                    inflated.resize(inflated.size() * 2);
                    continue;
                }
                ok = r == LIBDEFLATE_SUCCESS;
            }
            if (ok)
                totals.inflatedBytes += actual;
            else
                ++totals.failures;
            break;
        }
    }
    libdeflate_free_decompressor(d);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 1;
    bool useZlib = false;
    bool ms1Intensities = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc)
            threads = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--zlib")
            useZlib = true;
        else if (a == "--ms1-intensities")
            ms1Intensities = true;
        else
            path = argv[i];
    }
    if (!path || threads < 1) {
        std::fprintf(stderr, "usage: perf_floor FILE [--threads N] [--zlib] [--ms1-intensities]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path, O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
        std::perror(path);
        return 1;
    }
    const auto size = static_cast<size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    const std::string_view text(static_cast<const char*>(map), size);
    std::vector<Totals> totals(threads);
    {
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                DecodeRange(text, size * t / threads, size * (t + 1) / threads, useZlib, ms1Intensities, totals[t]);
            });
    }
    Totals sum;
    for (const Totals& t : totals) {
        sum.arrays += t.arrays, sum.decodedBytes += t.decodedBytes, sum.inflatedBytes += t.inflatedBytes;
        sum.failures += t.failures;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::munmap(map, size);
    std::printf("floor %s threads=%u inflate=%s%s seconds=%.4f arrays=%llu base64_bytes=%llu inflated_bytes=%llu\n",
                path, threads, useZlib ? "zlib" : "libdeflate", ms1Intensities ? " ms1-intensities" : "", seconds,
                static_cast<unsigned long long>(sum.arrays), static_cast<unsigned long long>(sum.decodedBytes),
                static_cast<unsigned long long>(sum.inflatedBytes));
    if (sum.failures) {
        std::fprintf(stderr, "perf_floor: %llu arrays could not be decoded\n",
                     static_cast<unsigned long long>(sum.failures));
        return 1;
    }
    return 0;
}
