// XIC index files of any bytes. The hashes would turn away nearly every mutation at the door, so the harness
// first seals what it was given (the header's, the directory's and each block's hash made to match) and then
// reads every block and a few windows: the reader must stay within its bytes whatever the directory says.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "halvorin/index/IndexFormat.h"
#include "halvorin/index/IndexReader.h"

namespace {

namespace ix = halvorin::index;

// The block entries close the directory, after their count.
size_t BlockEntriesAt(const std::vector<unsigned char>& directory, uint64_t& count) {
    for (count = 0; 8 + count * sizeof(ix::BlockEntry) <= directory.size(); ++count) {
        const size_t at = directory.size() - 8 - count * sizeof(ix::BlockEntry);
        uint64_t stored = 0;
        std::memcpy(&stored, directory.data() + at, 8);
        if (stored == count) return at + 8;
    }
    return 0;
}

void Seal(std::vector<unsigned char>& bytes) {
    ix::Header header;
    if (bytes.size() < sizeof header) return;
    std::memcpy(&header, bytes.data(), sizeof header);
    const uint64_t offset = header.directoryOffset, stored = header.directoryStored;
    if (offset > bytes.size() || stored > bytes.size() - offset || header.directoryRaw > (1u << 20)) return;
    std::vector<unsigned char> directory(header.directoryRaw);
    try {
        ix::Decompress({bytes.data() + offset, stored}, directory);
    } catch (const ix::IndexError&) {
        return;
    }
    uint64_t count = 0;
    if (const size_t entries = BlockEntriesAt(directory, count); entries > 0)
        for (uint64_t i = 0; i < count; ++i) {
            ix::BlockEntry entry;
            std::memcpy(&entry, directory.data() + entries + i * sizeof entry, sizeof entry);
            if (entry.offset <= offset && entry.stored <= offset - entry.offset)
                entry.hash = ix::Hash({bytes.data() + entry.offset, entry.stored});
            std::memcpy(directory.data() + entries + i * sizeof entry, &entry, sizeof entry);
        }
    const std::vector<unsigned char> sealed = ix::Compress(directory);
    bytes.resize(offset);
    bytes.insert(bytes.end(), sealed.begin(), sealed.end());
    header.directoryStored = sealed.size();
    header.directoryHash = ix::Hash(sealed);
    header.headerHash = ix::Hash({reinterpret_cast<const unsigned char*>(&header), offsetof(ix::Header, headerHash)});
    std::memcpy(bytes.data(), &header, sizeof header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    Seal(bytes);
    try {
        const auto reader = ix::IndexReader::FromBytes(std::move(bytes));
        ix::DecodedBlock block;
        for (size_t b = 0; b < reader->Blocks().size() && b < 64; ++b) {
            try {
                reader->Read(b, block);
            } catch (const ix::IndexError&) {
            }
        }
        constexpr double Inf = std::numeric_limits<double>::infinity();
        for (size_t sample = 0; sample < reader->Scans().size() && sample < 4; ++sample)
            for (auto [lo, hi] : {std::pair{-Inf, Inf}, std::pair{100.0, 100.5}, std::pair{5e12, -5e12}}) {
                const auto [first, last] = reader->TilesOver(lo, hi);
                const auto [begin, end] = reader->BlocksOf(sample, first, last);
                if (begin > end || end > reader->Blocks().size()) __builtin_trap();
            }
    } catch (const ix::IndexError&) {
    }
    return 0;
}
